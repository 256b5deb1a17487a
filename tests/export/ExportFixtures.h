#pragma once

// Real files for the planners: small photos with Exif tags written by exiv2, and empty files.

#include <filesystem>
#include <map>
#include <string>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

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

// A small HEIF whose primary image carries the tags as an Exif block, as cameras write them.
inline void writeHEIF(const std::filesystem::path& path, const Tags& tags) {
    Exiv2::ExifData exif;
    for (const auto& [key, value] : tags) exif[key] = value;
    Exiv2::Blob block;
    Exiv2::ExifParser::encode(block, Exiv2::littleEndian, exif);
    const auto check = [](heif_error error) {
        if (error.code != heif_error_Ok) throw std::runtime_error(error.message);
    };
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_image_handle* handle = nullptr;
    try {
        check(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder));
        // Not square: readers have confused width and height.
        check(heif_image_create(64, 48, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image));
        check(heif_image_add_plane(image, heif_channel_interleaved, 64, 48, 8));
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64 * 3; ++x) plane[y * stride + x] = static_cast<std::uint8_t>(x + y);
        check(heif_context_encode_image(context, image, encoder, nullptr, &handle));
        check(heif_context_add_exif_metadata(context, handle, block.data(), static_cast<int>(block.size())));
        check(heif_context_write_to_file(context, path.c_str()));
    } catch (...) {
        if (handle) heif_image_handle_release(handle);
        if (image) heif_image_release(image);
        if (encoder) heif_encoder_release(encoder);
        heif_context_free(context);
        throw;
    }
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
}

// exiftool's reading of a file, the tests' independent reader, as JSON (numbers as printed,
// -n; keys "Group:Tag", -G1).
inline nlohmann::json exiftool(const std::filesystem::path& path) {
    const std::string command = "exiftool -j -n -G1 '" + path.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    if (pipe) ::pclose(pipe);
    auto json = nlohmann::json::parse(text, nullptr, false);
    return json.is_array() && !json.empty() ? json[0] : nlohmann::json::object();
}

inline void touch(const std::filesystem::path& path) { fixtures::writeFile(path, {}); }

} // namespace exportfixtures
