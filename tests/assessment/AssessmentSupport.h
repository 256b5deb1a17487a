/*
 * Makes, loads and converts the RGBA buffers that the assessment tests measure: uniform and
 * readPhoto yield Pixels, and pictureOf turns Pixels into the float pictures that the fixtures
 * encode to files.
 */
#pragma once

#include "Tessaly/media/PhotoAssessment.h"
#include "tests/fixtures/Fixtures.h"

#include <filesystem>
#include <string>

namespace assessment_tests {

using tessaly::PhotoAssessment;

inline std::filesystem::path examplePath(const std::string& name) {
    return std::filesystem::path("/usr/share/doc/opencv-doc/examples/data") / name;
}

inline PhotoAssessment::Pixels uniform(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    PhotoAssessment::Pixels p{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
        p.bytes[i * 4] = r;
        p.bytes[i * 4 + 1] = g;
        p.bytes[i * 4 + 2] = b;
        p.bytes[i * 4 + 3] = 255;
    }
    return p;
}

// The photo as the assessment reads it, 8-bit sRGB.
inline PhotoAssessment::Pixels readPhoto(const std::filesystem::path& path) {
    // An unreadable file throws here, so the test that asked for it fails at once instead of going
    // on with empty pixels.
    auto loaded = PhotoAssessment::loadSourceImage(path);
    if (!loaded) throw std::runtime_error("cannot read " + path.string());
    return loaded->image;
}

// Drops alpha and scales each byte to 0..1, so 255 becomes 1.0 and 51 becomes 0.2.
inline fixtures::Picture pictureOf(const PhotoAssessment::Pixels& p) {
    fixtures::Picture picture;
    picture.width = p.width;
    picture.height = p.height;
    picture.rgb.resize(std::size_t(p.width) * p.height * 3);
    for (std::size_t i = 0; i < std::size_t(p.width) * p.height; ++i) {
        for (int c = 0; c < 3; ++c) picture.rgb[i * 3 + c] = p.bytes[i * 4 + c] / 255.0f;
    }
    return picture;
}

} // namespace assessment_tests
