#pragma once

#include "Tessaly/render/DecodedImage.h"
#include "Tessaly/render/SourceCapabilities.h"

#include <filesystem>
#include <optional>

namespace veldra {
struct EditRecipe;
}

namespace tessaly {

struct NeutralWhiteBalance {
    double temperature = 0;
    double tint = 0;
    friend bool operator==(const NeutralWhiteBalance&, const NeutralWhiteBalance&) = default;
};

// A decoding engine. Operations that can fail throw RAWEngineError or the file-reading error
// (std::filesystem::filesystem_error). Every operation may run on any thread, several at once.
class RAWProcessing {
public:
    virtual ~RAWProcessing() = default;

    virtual SourceCapabilities capabilities(const std::filesystem::path& url) = 0;
    // A fresh decode of the file.
    virtual DecodedImage decode(const std::filesystem::path& url, const veldra::EditRecipe& recipe, double scale,
                                RenderQuality quality) = 0;
    // May reuse decoder state from earlier renders of the same file; by default a fresh decode.
    virtual DecodedImage decodeForPreview(const std::filesystem::path& url, const veldra::EditRecipe& recipe, double scale,
                                          RenderQuality quality) {
        return decode(url, recipe, scale, quality);
    }
    virtual bool canDecode(const std::filesystem::path& url) = 0;
    // The white balance that makes a point (normalised, origin at the top left) neutral;
    // nothing when the file is not RAW.
    virtual std::optional<NeutralWhiteBalance> neutralWhiteBalance(const std::filesystem::path& url,
                                                                   platform::image::Point point,
                                                                   const veldra::EditRecipe& recipe) = 0;
};

} // namespace tessaly
