#pragma once

// Real files for the planners: small photos with Exif tags written by exiv2, and empty files.

#include <filesystem>
#include <map>
#include <string>

#include <exiv2/exiv2.hpp>

#include "tests/fixtures/Fixtures.h"

namespace exportfixtures {

// Exif keys ("Exif.Photo.DateTimeOriginal", "Exif.Image.Software") to their text values.
using Tags = std::map<std::string, std::string>;

inline void writeTags(const std::filesystem::path& path, const Tags& tags) {
    if (tags.empty()) return;
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    auto& exif = image->exifData();
    for (const auto& [key, value] : tags) exif[key] = value;
    image->writeMetadata();
}

inline void writePhoto(const std::filesystem::path& path, const Tags& tags = {},
                       fixtures::BitmapFormat format = fixtures::BitmapFormat::jpeg) {
    fixtures::writeBitmap(path, fixtures::patchScene(32, 24), format, {});
    writeTags(path, tags);
}

inline void touch(const std::filesystem::path& path) { fixtures::writeFile(path, {}); }

} // namespace exportfixtures
