/*
 * Checks the analysis overlays at two levels. Some checks apply an overlay and read the kernel's
 * name and arguments back from the resulting image graph, without rendering it. Others render a
 * one-row image through the shared context and compare the colours of its pixels. The last test
 * covers equality, where the kind, its flags and the thresholds all count.
 */
#include <gtest/gtest.h>

#include "GraphQueries.h"
#include "Tessaly/render/AnalysisOverlay.h"
#include "Tessaly/render/RenderContext.h"

using namespace tessaly;
using platform::image::Image;

namespace {

// One opaque pixel per value in a single row, so {1, 0, 0.5} becomes an image 3 wide and 1 high.
Image greys(const std::vector<float>& values) {
    std::vector<float> rgba;
    for (float v : values) rgba.insert(rgba.end(), {v, v, v, 1.0f});
    return Image::fromRGBAFloat(std::int64_t(values.size()), 1, std::move(rgba));
}

// The result is a flat list of RGBA floats, four per pixel: pixel i starts at index 4 * i.
std::vector<float> rendered(const Image& image) {
    auto e = image.extent();
    return RenderContext::shared()->context().renderFloat(image, {0, 0, std::int64_t(e.width), std::int64_t(e.height)});
}

}  // namespace

TEST(AnalysisOverlay, PassesClampedThresholdsAndFlags) {
    const Image image = greys({0.5f});
    using Kind = AnalysisOverlay::Kind;
    struct Case {
        AnalysisOverlay overlay;
        const char* kernel;
        std::vector<double> vector;  // empty: no vector argument
        double mode;
    };
    // The clipping thresholds are held within range: 1.2 becomes 0.999 and 0.0 becomes 0.001,
    // while 0.9 and 0.05 pass as they are. The two flags follow as 1 or 0. Zebra shares the kernel
    // but sends mode 1, and its lower threshold of 0.3 is replaced by 0.
    const std::vector<Case> cases = {
        {{Kind::clipping(true, true), 1.2, 0.0}, "vz_clipping_overlay", {0.999, 0.001, 1, 1}, 0},
        {{Kind::clipping(false, false), 0.9, 0.05}, "vz_clipping_overlay", {0.9, 0.05, 0, 0}, 0},
        {{Kind::clipping(false, true), 0.95, 0.02}, "vz_clipping_overlay", {0.95, 0.02, 0, 1}, 0},
        {{Kind::zebra(), 0.95, 0.3}, "vz_clipping_overlay", {0.95, 0, 1, 0}, 1},
        {{Kind::exposureHeatmap(), 0.95, 0.3}, "vz_exposure_heatmap", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kernel);
        auto calls = graphquery::kernelArguments(c.overlay.apply(image), c.kernel);
        ASSERT_EQ(calls.size(), 1u);
        // The heatmap's kernel takes the image alone, so its thresholds have no effect on the
        // call.
        if (c.vector.empty()) {
            EXPECT_EQ(calls[0].size(), 1u);
            continue;
        }
        ASSERT_EQ(calls[0].size(), 3u);
        auto vector = graphquery::numbers(calls[0][1]);
        ASSERT_EQ(vector.size(), 4u);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(vector[std::size_t(i)], c.vector[std::size_t(i)], 1e-6);
        EXPECT_EQ(graphquery::numbers(calls[0][2])[0], c.mode);
    }
    // With no overlay the input image itself comes back, without a kernel added.
    EXPECT_EQ(AnalysisOverlay(Kind::none(), 0.99, 0.01).apply(image), image);
}

TEST(AnalysisOverlay, MarksClippedPixels) {
    const Image image = greys({1.0f, 0.0f, 0.5f});
    auto pixels = rendered(AnalysisOverlay(AnalysisOverlay::Kind::clipping(true, true), 1.2, 0).apply(image));
    // White turns red, black turns blue and mid grey stays as it was. The ranges 0–2, 4–6 and 8–10
    // skip the alpha at 3, 7 and 11.
    EXPECT_EQ(std::vector<float>(pixels.begin(), pixels.begin() + 3), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(std::vector<float>(pixels.begin() + 4, pixels.begin() + 7), (std::vector<float>{0, 0.25f, 1}));
    EXPECT_EQ(std::vector<float>(pixels.begin() + 8, pixels.begin() + 11), (std::vector<float>{0.5f, 0.5f, 0.5f}));
}

TEST(AnalysisOverlay, EqualityComparesKindFlagsAndThresholds) {
    using Kind = AnalysisOverlay::Kind;
    // The comparisons below differ from `a` in one respect at a time, so a failure points to the
    // part that equality ignores.
    AnalysisOverlay a(Kind::clipping(true, false), 0.99, 0.01);
    EXPECT_EQ(a, AnalysisOverlay(Kind::clipping(true, false), 0.99, 0.01));
    EXPECT_NE(a, AnalysisOverlay(Kind::clipping(true, true), 0.99, 0.01));
    EXPECT_NE(a, AnalysisOverlay(Kind::clipping(true, false), 0.98, 0.01));
    EXPECT_NE(a, AnalysisOverlay(Kind::zebra(), 0.99, 0.01));
    EXPECT_NE(AnalysisOverlay(Kind::zebra(), 0.99, 0.01), AnalysisOverlay(Kind::exposureHeatmap(), 0.99, 0.01));
}
