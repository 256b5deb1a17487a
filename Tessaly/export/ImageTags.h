#pragma once

// The few tags the planners read from image files: the capture date texts and the software
// that wrote the file, as the metadata reader finds them. Only metadata is read, never pixels.

#include <filesystem>
#include <optional>
#include <string>

namespace tessaly {

struct ImageTags {
    // Each only when stored as text.
    std::optional<std::string> dateTimeOriginal; // Exif DateTimeOriginal
    std::optional<std::string> dateTime;         // TIFF DateTime
    std::optional<std::string> software;         // TIFF Software
};

// Once per process, before threads read: quiet logging, the XMP parser set up, and the ISO
// base media reader (CR3, HEIF) switched on. Everything here that opens exiv2 calls it first.
void prepareExiv2();

// Nothing when the path is not a regular file or exiv2 cannot read it as an image; never throws.
std::optional<ImageTags> readImageTags(const std::filesystem::path& path);

} // namespace tessaly
