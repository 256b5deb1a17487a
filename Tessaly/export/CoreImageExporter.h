#pragma once

// The image writer: turns a finished rendering (edited, sized and sharpened by the caller) into
// a JPEG, HEIF, PNG or 16-bit TIFF file, or into the same bytes in memory. It composites the
// run's watermark, renders through the shared context into 8- or 16-bit pixels in sRGB or
// Display P3 with that space's ICC profile, and carries the source's metadata as the policy
// allows, plus the system's own properties (software name, copyright, creator, resolution,
// orientation, pixel size). It does not resize, choose names or protect existing files.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "Tessaly/export/ExportSettings.h"
#include "Tessaly/export/ImageProperties.h"
#include "Tessaly/render/RenderContext.h"
#include "platform/image/Image.h"

namespace tessaly {

// How the processing facade holds its writer.
class ImageExporting {
public:
    virtual ~ImageExporting() = default;
    virtual void export_(const platform::image::Image& image, const std::filesystem::path& source,
                         const std::filesystem::path& destination, const ExportSettings& settings) const = 0;
};

class CoreImageExporter : public ImageExporting {
public:
    // What every output carries as its TIFF Software tag; own outputs are recognised by it.
    static constexpr const char* softwareName = "Vodaz";

    explicit CoreImageExporter(std::shared_ptr<RenderContext> renderContext = RenderContext::shared())
        : renderContext(std::move(renderContext)) {}

    // Writes one file at destination: first under a hidden temporary name beside it, then moved
    // into place, so a failure leaves neither a partial file nor a changed destination. Throws
    // ExportError (destinationCreationFailed when the temporary file cannot be made, renderFailed,
    // writeFailed) or the watermark's WatermarkError. The source is read for metadata only.
    void export_(const platform::image::Image& image, const std::filesystem::path& source,
                 const std::filesystem::path& destination, const ExportSettings& settings) const override;

    // The same encoding into memory: exactly the bytes export_ would write. Throws
    // ExportError::renderFailed or a WatermarkError.
    std::vector<std::uint8_t> encodedData(const platform::image::Image& image, const std::filesystem::path& source,
                                          const ExportSettings& settings) const;

    // The output's properties before the per-image additions (resolution, orientation, pixel
    // size, quality). The source is not opened under `none`.
    static ImageProperties imageProperties(const std::filesystem::path& source, const ExportSettings& settings);
    // Drops what the rendered image brings anew (pixel size, depth, profile, colour model,
    // orientation), sets orientation 1 and the software name, drops GPS when asked, and the DNG
    // and Apple maker data.
    static ImageProperties sanitizedProperties(ImageProperties properties, bool removingLocation);
    // Drops make, model, lens and serial data, the camera owner and every maker note.
    static void removeCameraIdentity(ImageProperties& properties);

    std::shared_ptr<RenderContext> renderContext;

private:
    // Watermark, render, properties, encode. Encoder failures throw EncodeFailure (private to the
    // implementation), which each caller reports in its own terms.
    std::vector<std::uint8_t> encode(const platform::image::Image& image, const std::filesystem::path& source,
                                     const ExportSettings& settings) const;
};

} // namespace tessaly
