/*
 * Test helpers that link a synthetic scene on disk to the pixels an image yields. A scene goes out
 * as a DNG file, a test decodes it with whatever engine it likes, and the decoded image comes back
 * as a flat float buffer that can be sampled patch by patch.
 */
#pragma once

#include "platform/image/Context.h"
#include "tests/fixtures/Fixtures.h"

#include <array>
#include <filesystem>
#include <vector>

// Writes test photos into a folder and reads decoded images back as pixels.
namespace decoding_support {

inline std::filesystem::path writeDNG(const fixtures::TemporaryFolder& folder, const std::string& name,
                                      const fixtures::DNGOptions& options = {}, int width = 240, int height = 180) {
    const auto path = folder / name;
    fixtures::writeFile(path, fixtures::makeDNG(fixtures::patchScene(width, height), options));
    return path;
}

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;

    // Mean of a 5 x 5 square around the centre of scene patch i.
    std::array<float, 3> patch(int i) const {
        // The centre is scaled to this image's own width and height, so it must lie at least 2
        // pixels inside each edge; the index below has no bounds check.
        const auto centre = fixtures::patchCentre(i, width, height);
        std::array<float, 3> sum{0, 0, 0};
        for (int y = centre[1] - 2; y <= centre[1] + 2; ++y) {
            for (int x = centre[0] - 2; x <= centre[0] + 2; ++x) {
                for (int k = 0; k < 3; ++k) {
                    // Four floats per pixel, row by row: in a 240 wide image, green at x 10, y 2
                    // is (2 * 240 + 10) * 4 + 1 = 1961. Dividing each of the 25 samples makes the
                    // sum the mean; alpha is skipped.
                    sum[k] += rgba[(static_cast<std::size_t>(y) * width + x) * 4 + k] / 25.0f;
                }
            }
        }
        return sum;
    }
};

inline Pixels render(const platform::image::Image& image) {
    const auto extent = image.extent();
    Pixels pixels;
    pixels.width = static_cast<int>(extent.width);
    pixels.height = static_cast<int>(extent.height);
    // One context serves all calls, created on the first.
    static const platform::image::Context context;
    // The extent's own origin is passed on, so an image that does not start at 0, 0 is still read
    // from its corner.
    pixels.rgba = context.renderFloat(image, {static_cast<std::int64_t>(extent.x), static_cast<std::int64_t>(extent.y),
                                              pixels.width, pixels.height});
    return pixels;
}

} // namespace decoding_support
