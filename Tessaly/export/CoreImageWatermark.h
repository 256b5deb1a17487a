#pragma once

// Drawing a watermark: a line of text (Pango on Cairo) or a picture, sized to a share of the
// image's short edge, kept inside the margins at one of nine anchors and faded by its opacity.
// A text mark never fails; a picture that cannot be loaded fails with WatermarkError.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Tessaly/export/Watermark.h"
#include "platform/image/Image.h"

namespace tessaly {

// Where a picture watermark's file is now, and whether the bookmark should be made again.
struct WatermarkImageLocation {
    std::filesystem::path path;
    bool isStale = false;
};

// The picture's file, or nothing for a text or a bookmark that resolves to no file.
std::optional<WatermarkImageLocation> imageLocation(const Watermark& watermark);
// Throws WatermarkError::imageUnavailable when the watermark is a picture that cannot be
// loaded; the loaded picture stays in the cache for the export that follows.
void validate(const Watermark& watermark);

class WatermarkProviding {
public:
    virtual ~WatermarkProviding() = default;
    virtual std::optional<platform::image::Image> watermark(const platform::image::Image& image) const = 0;
};

class CoreImageWatermark : public WatermarkProviding {
public:
    explicit CoreImageWatermark(Watermark watermark) : watermark_(std::move(watermark)) {}

    const Watermark& watermark() const { return watermark_; }

    // The positioned, faded mark in the image's coordinates; nothing when there is nothing to
    // draw (an image under one pixel, size or opacity 0 or less, a text that trims to nothing).
    std::optional<platform::image::Image> watermark(const platform::image::Image& image) const override;
    // The image with the mark over it, cropped to the image's extent.
    platform::image::Image apply(const platform::image::Image& image) const;

    // The text as one line (trimmed, line feeds as spaces), typeset at the size that makes its
    // longer side `target` within the box; its pixels start at (0, 0). Nothing when it cannot be.
    static std::optional<platform::image::Image> textMark(const std::string& text,
                                                          const std::optional<std::string>& fontFamily,
                                                          const Watermark::Color& color, double target,
                                                          double boxWidth, double boxHeight);
    // The picture scaled (Lanczos) to `target` along its longer side within the box, whole
    // pixels, at the origin.
    static platform::image::Image imageMark(const platform::image::Image& picture, double target, double boxWidth,
                                            double boxHeight);

private:
    Watermark watermark_;
};

// The decoded watermark pictures, shared by every export, check and preview of the process.
// At most eight are kept: a ninth distinct picture empties the cache first. A file that changes
// gets a new key by its modification time, so it is read again.
class WatermarkImages {
public:
    struct Key {
        std::string path;
        std::optional<std::int64_t> modified; // nanoseconds since the epoch
        friend auto operator<=>(const Key&, const Key&) = default;
    };

    static WatermarkImages& shared();

    // The picture for a picture watermark, decoded now (orientation not applied). Throws
    // WatermarkError::imageUnavailable.
    platform::image::Image image(const Watermark& watermark);

    // How many pictures are held, and whether one is (for tests and diagnostics).
    std::size_t count() const;
    bool contains(const Key& key) const;

private:
    mutable std::mutex lock;
    std::map<Key, platform::image::Image> images;
};

} // namespace tessaly
