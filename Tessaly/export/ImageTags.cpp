/*
 * Picks three texts out of the property dictionary that the metadata reader builds for an image
 * file, and passes the process-wide exiv2 setup on to the codecs layer. A file without a
 * dictionary gives nothing, while one that merely lacks the entries gives tags that are all empty.
 */
#include "Tessaly/export/ImageTags.h"

#include <mutex>

#include <exiv2/exiv2.hpp>

#include "Tessaly/export/MetadataReader.h"
#include "platform/codecs/Exiv2Setup.h"

namespace tessaly {

void prepareExiv2() { platform::codecs::prepareExiv2(); }

namespace {

// A missing group, a missing key and a value of another type all give the same empty result.
std::optional<std::string> textEntry(const PropertyDictionary& properties, const char* group, const char* key) {
    const auto found = properties.find(group);
    if (found == properties.end() || !found->is_object()) return std::nullopt;
    const auto value = found->find(key);
    if (value == found->end() || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

} // namespace

std::optional<ImageTags> readImageTags(const std::filesystem::path& path) {
    const auto properties = MetadataReader::properties(path);
    if (!properties) return std::nullopt;
    return ImageTags{textEntry(*properties, "{Exif}", "DateTimeOriginal"), textEntry(*properties, "{TIFF}", "DateTime"),
                     textEntry(*properties, "{TIFF}", "Software")};
}

} // namespace tessaly
