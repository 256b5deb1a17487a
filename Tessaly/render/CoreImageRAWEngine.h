#pragma once

#include "Tessaly/render/FileDataCache.h"
#include "Tessaly/render/RAWEngineError.h"
#include "Tessaly/render/RAWProcessing.h"
#include "Tessaly/render/ReusableRAWDecoder.h"

#include <memory>
#include <mutex>

namespace tessaly {

// The system's decoding engine. Camera RAW files go through the LibRaw decoder, which applies
// the recipe's decoder settings, exposure, white balance, lens correction and noise reduction;
// bitmaps are read as they are, scaled down when asked. Copies share both caches.
class CoreImageRAWEngine : public RAWProcessing {
public:
    // The file cache keeps `cacheLimit` files, at least 1.
    explicit CoreImageRAWEngine(int cacheLimit);

    static bool isRAW(const std::filesystem::path& url);

    bool canDecode(const std::filesystem::path& url) override;
    SourceCapabilities capabilities(const std::filesystem::path& url) override;
    DecodedImage decode(const std::filesystem::path& url, const veldra::EditRecipe& recipe, double scale,
                        RenderQuality quality) override;
    DecodedImage decodeForPreview(const std::filesystem::path& url, const veldra::EditRecipe& recipe, double scale,
                                  RenderQuality quality) override;
    std::optional<NeutralWhiteBalance> neutralWhiteBalance(const std::filesystem::path& url, platform::image::Point point,
                                                           const veldra::EditRecipe& recipe) override;

    const std::shared_ptr<FileDataCache>& cache() const { return cache_; }
    const std::shared_ptr<PreviewDecoderCache>& previewDecoders() const { return previewDecoders_; }

    // A decoder of the file's bytes (through the file cache); throws RAWEngineError.unsupportedCamera.
    std::unique_ptr<RAWFilter> makeRAWFilter(const std::filesystem::path& url);
    // Writes the recipe's decoder settings; with onlyChanged, only those that differ from the
    // decoder's current values, and optional amounts the recipe leaves out return to `defaults`.
    static void configure(RAWFilter& filter, const veldra::EditRecipe& recipe, RenderQuality quality,
                          const RAWDecoderDefaults& defaults, bool onlyChanged, double scale);

private:
    SourceCapabilities capabilitiesOf(const std::filesystem::path& url);
    // Also gives the bytes the decoder reads.
    std::unique_ptr<RAWFilter> makeRAWFilter(const std::filesystem::path& url, FileBytes& bytes);
    DecodedImage freshDecode(const std::filesystem::path& url, const veldra::EditRecipe& recipe, double scale,
                             RenderQuality quality);
    DecodedImage reusedDecode(const std::filesystem::path& url, const veldra::EditRecipe& recipe, double scale,
                              RenderQuality quality);

    // The decoder a capabilities query unpacked, kept for the decode that usually follows
    // (opening a photo asks for its size, then for its first preview) and handed out once.
    struct SpareDecoder {
        std::mutex lock;
        std::filesystem::path url;
        FileBytes bytes; // what it was made from: it serves only while the file cache returns these
        std::unique_ptr<RAWFilter> filter;
    };

    std::shared_ptr<FileDataCache> cache_;
    std::shared_ptr<PreviewDecoderCache> previewDecoders_;
    std::shared_ptr<SpareDecoder> spare_;
};

} // namespace tessaly
