// Writes the seed inputs of the photo readers' targets (small photos from the test fixtures:
// nothing binary is committed) into <folder>/fuzz_bitmap, fuzz_raw and fuzz_metadata. The
// metadata target's inputs start with the byte that picks the file name's extension.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fixtures/Fixtures.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Extensions in the metadata target's order: .jpg, .png, .tif, .heic, .dng.
enum Extension : std::uint8_t { jpg, png, tif, heic, dng };

void addMetadataSeed(const fs::path& folder, const std::string& name, Extension extension,
                     const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> seed{extension};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    fixtures::writeFile(folder / "fuzz_metadata" / name, seed);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    for (const char* target : {"fuzz_bitmap", "fuzz_raw", "fuzz_metadata"}) fs::create_directories(folder / target);
    const auto picture = fixtures::patchScene(24, 16);

    struct BitmapSeed {
        const char* name;
        fixtures::BitmapFormat format;
        fixtures::BitmapOptions options;
        Extension extension;
    };
    const BitmapSeed bitmaps[] = {
        {"plain.jpg", fixtures::BitmapFormat::jpeg, {}, jpg},
        {"rotated-p3.jpg", fixtures::BitmapFormat::jpeg, {.orientation = 6, .displayP3 = true}, jpg},
        {"cmyk.jpg", fixtures::BitmapFormat::jpeg, {.cmyk = true, .cmykProfile = true}, jpg},
        {"eight.png", fixtures::BitmapFormat::png8, {.orientation = 3}, png},
        {"sixteen-p3.png", fixtures::BitmapFormat::png16, {.displayP3 = true}, png},
        {"strips.tif", fixtures::BitmapFormat::tiff16, {.orientation = 8}, tif},
        {"tiles.tif", fixtures::BitmapFormat::tiff16, {.tiled = true}, tif},
        {"plain.heic", fixtures::BitmapFormat::heif, {}, heic},
    };
    for (const auto& seed : bitmaps) {
        const auto path = folder / "fuzz_bitmap" / seed.name;
        fixtures::writeBitmap(path, picture, seed.format, seed.options);
        addMetadataSeed(folder, seed.name, seed.extension, readFile(path));
    }

    // Floating-point TIFFs as an HDR merge writes them: half-float RGBA in strips, and single
    // floats in tiles through a profile. Values from below 0 to far above 1.
    std::vector<std::uint8_t> halves, singles;
    for (int i = 0; i < picture.width * picture.height * 4; ++i) {
        const auto half = static_cast<std::uint16_t>(0x2c00 + i * 29); // little-endian host order
        halves.insert(halves.end(), {static_cast<std::uint8_t>(half & 0xff), static_cast<std::uint8_t>(half >> 8)});
    }
    for (int i = 0; i < picture.width * picture.height * 3; ++i) {
        const float value = 0.05f * static_cast<float>(i % 97) - 0.5f;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        singles.insert(singles.end(), bytes, bytes + sizeof value);
    }
    fixtures::writeFloatTIFF(folder / "fuzz_bitmap" / "half.tif", picture.width, picture.height, halves, {});
    fixtures::writeFloatTIFF(folder / "fuzz_bitmap" / "float-p3.tif", picture.width, picture.height, singles,
                             {.bits = 32, .samples = 3, .tiled = true, .iccProfile = fixtures::displayP3Profile()});

    // The RAW decoder takes no sensor narrower or lower than 22 pixels.
    const auto sensor = fixtures::patchScene(64, 48);
    fixtures::DNGOptions exposed;
    exposed.lens = "Fixture 35mm";
    exposed.focalLength = 35;
    exposed.exposureTime = 1.0 / 125;
    exposed.fNumber = 5.6;
    exposed.iso = 400;
    exposed.orientation = 6;
    fixtures::DNGOptions linear;
    linear.linearRaw = true;
    fixtures::DNGOptions previewed;
    previewed.previewLongEdge = 16;
    previewed.colorMatrix2 = true;
    const std::pair<const char*, fixtures::DNGOptions> raws[] = {
        {"bayer.dng", exposed}, {"linear.dng", linear}, {"preview.dng", previewed}};
    for (const auto& [name, options] : raws) {
        const auto bytes = fixtures::makeDNG(sensor, options);
        fixtures::writeFile(folder / "fuzz_raw" / name, bytes);
        addMetadataSeed(folder, name, dng, bytes);
    }
    return 0;
}
