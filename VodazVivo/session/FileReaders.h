#pragma once

// The readers of a photo's embedded preview and metadata that a session uses by default.
// Until the library's metadata reader and thumbnails are part of this build, the defaults read
// nothing: a session then shows no embedded preview and no metadata, as for a file without them.

#include <filesystem>
#include <optional>

#include "Tessaly/processing/PhotoProcessor.h"
#include "platform/image/Bitmap.h"

#if __has_include("Tessaly/export/PhotoMetadata.h")
#include "Tessaly/export/MetadataReader.h"
#include "Tessaly/export/PhotoMetadata.h"
#define VODAZ_SESSION_READS_METADATA 1
#else
namespace tessaly {
struct PhotoMetadata {
    friend bool operator==(const PhotoMetadata&, const PhotoMetadata&) = default;
};
} // namespace tessaly
#endif

namespace vodaz {

inline std::optional<tessaly::PhotoMetadata> readPhotoMetadata([[maybe_unused]] const std::filesystem::path& url) {
#ifdef VODAZ_SESSION_READS_METADATA
    return tessaly::MetadataReader::read(url);
#else
    return std::nullopt;
#endif
}

template <typename Processor = tessaly::PhotoProcessor>
std::optional<platform::image::BitmapImage> readEmbeddedPreview([[maybe_unused]] const std::filesystem::path& url,
                                                                [[maybe_unused]] int maxPixelSize) {
    if constexpr (requires { Processor::thumbnail(url, maxPixelSize); })
        return Processor::thumbnail(url, maxPixelSize);
    else
        return std::nullopt;
}

} // namespace vodaz
