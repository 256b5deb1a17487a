/*
 * Tests the denoiser in two ways. One test renders a noisy patch before and after and compares the
 * spread of its values; the others leave the pixels alone and either compare images for equality,
 * to show that no step was added, or search the described filter graph for the arguments a step
 * was given. The helpers above the tests build the inputs, measure noise and walk that graph.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <nlohmann/json.hpp>

#include "DenoiserFixtures.h"
#include "Tessaly/render/CoreImageDenoiser.h"

using namespace vodaz::testing;
using tessaly::CoreImageDenoiser;

namespace {

// A mid-grey patch with independent noise in each channel: luminance and colour noise at once.
Image noisyGreyPatch(int size, float sigma) {
    // The seed is fixed, so each run with the same standard library sees the same noise and the
    // thresholds do not flicker.
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0, sigma);
    std::vector<float> pixels;
    // Braced lists are evaluated left to right, so the three draws go to red, green and blue in
    // that order. Alpha stays at 1, free of noise.
    for (int i = 0; i < size * size; ++i) pixels.insert(pixels.end(), {0.2f + noise(random), 0.2f + noise(random), 0.2f + noise(random), 1});
    return Image::fromRGBAFloat(size, size, std::move(pixels));
}

// Spread of one measured quantity over all pixels, from the sum and the sum of squares. For the
// values 1 and 3: mean 2, squares 10 / 2 - 4 = 1, result 1.
double standardDeviation(const std::vector<float>& rgba, const std::function<double(const float*)>& measure) {
    double sum = 0, squares = 0;
    const std::size_t n = rgba.size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = measure(&rgba[4 * i]);
        sum += v;
        squares += v * v;
    }
    const double mean = sum / double(n);
    // Rounding can push the variance of a nearly uniform image just below zero, where the square
    // root would give NaN.
    return std::sqrt(std::max(0.0, squares / double(n) - mean * mean));
}

// The weights add up to 1, so a grey pixel measures as its own value.
double luminance(const float* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }
// Noise that moves red and green together cancels out, which leaves colour noise alone.
double redness(const float* p) { return p[0] - p[1]; }

// Every node of a described graph, depth first.
void visit(const nlohmann::json& node, const std::function<void(const nlohmann::json&)>& f) {
    // A node comes before its inputs, so a search that keeps its first match finds the one nearest
    // the output.
    f(node);
    for (const auto& input : node["inputs"]) visit(input, f);
}

// The argument list of the first node that runs the named kernel, or nothing if there is none. The
// object check comes first because value() throws on other JSON types.
std::optional<nlohmann::json> kernelArguments(const Image& image, const std::string& kernel) {
    std::optional<nlohmann::json> found;
    visit(image.describe(), [&](const nlohmann::json& node) {
        if (!found && node["arguments"].is_object() && node["arguments"].value("kernel", "") == kernel)
            found = node["arguments"]["arguments"];
    });
    return found;
}

// The named argument of the first node that has one.
std::optional<double> argument(const Image& image, const std::string& key) {
    // The walk goes on after a match, but the test on found keeps the first value. The argument
    // has to be a number, otherwise get throws.
    std::optional<double> found;
    visit(image.describe(), [&](const nlohmann::json& node) {
        if (!found && node["arguments"].is_object() && node["arguments"].contains(key))
            found = node["arguments"][key].get<double>();
    });
    return found;
}

// A grey image of a given size. The tests that use it inspect the graph without rendering, so even
// 6000 x 4000 costs little.
Image flat(int width, int height) {
    return Image::constantColor({0.5f, 0.5f, 0.5f, 1}).cropped({0, 0, double(width), double(height)});
}

} // namespace

TEST(CoreImageDenoiser, LowersLuminanceAndColourNoise) {
    const Image patch = noisyGreyPatch(96, 0.03f);
    const auto before = render(patch);
    const auto after = render(CoreImageDenoiser().denoise(patch, settings([](auto& s) {
        s.luminance = 80;
        s.color = 80;
    }), false));
    ASSERT_EQ(after.size(), before.size());
    // Luminance noise must fall by more than 30 percent and colour noise by more than half.
    EXPECT_LT(standardDeviation(after, luminance), 0.7 * standardDeviation(before, luminance));
    EXPECT_LT(standardDeviation(after, redness), 0.5 * standardDeviation(before, redness));
    EXPECT_EQ(CoreImageDenoiser().name(), "Tessaly");
}

TEST(CoreImageDenoiser, StepsThatDoNotRunLeaveTheImage) {
    const Image image = noisyGreyPatch(16, 0.03f);
    const std::pair<const char*, NoiseReduction> cases[] = {
        {"nothing asked", settings([](auto& s) { s.color = 0; })},
        {"decoder reduced noise: no luminance step", settings([](auto& s) { s.luminance = 80, s.color = 0; })},
        {"decoder reduced colour noise with these settings: no colour step", {}},
        {"nor with more smoothness", settings([](auto& s) { s.colorSmoothness = 100; })},
        {"colour strength 0.00675 is at most 0.01", settings([](auto& s) { s.color = 1; })},
    };
    for (const auto& [name, s] : cases) {
        SCOPED_TRACE(name);
        // Equality with the input means that the denoiser handed the image back without adding a
        // node. All of these cases run with the decoder's noise reduction reported as done.
        EXPECT_EQ(CoreImageDenoiser().denoise(image, s, true), image);
    }
    // Without decoder noise reduction, zero colour strength must still leave the image as it is,
    // so the default luminance setting adds no step either.
    EXPECT_EQ(CoreImageDenoiser().denoise(image, settings([](auto& s) { s.color = 0; }), false), image);
}

// The expected blur grows with the longer side: 6000 gives 13.5 and 1000 gives 2.25, a factor of
// 0.00225. At 400 that would be 0.9, so the floor of 1 applies. Smoothness 100 raises the factor
// to 0.00375, and 3000 gives 11.25. Colour detail lowers the strength from 0.225 at 0 to 0.1125 at
// 100; the default 0.16875 lies halfway.
TEST(CoreImageDenoiser, ColourStrengthAndBlurFollowTheSettings) {
    struct Case {
        const char* name;
        NoiseReduction settings;
        bool decoderReducedNoise;
        int width, height;
        double strength, sigma;
    };
    const Case cases[] = {
        {"defaults", {}, false, 6000, 4000, 0.16875, 13.5},
        {"below 445 pixels the blur floor holds", {}, false, 400, 300, 0.16875, 1},
        {"colour detail 0", settings([](auto& s) { s.colorDetail = 0; }), false, 1000, 10, 0.225, 2.25},
        {"colour detail 100 halves it", settings([](auto& s) { s.colorDetail = 100; }), false, 1000, 10, 0.1125, 2.25},
        {"smoothness 100", settings([](auto& s) { s.colorSmoothness = 100; }), false, 10, 3000, 0.16875, 11.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image result = CoreImageDenoiser().denoise(flat(c.width, c.height), c.settings, c.decoderReducedNoise);
        const auto arguments = kernelArguments(result, "vz_chroma_smooth");
        // Stops this test if the colour step is missing, since the next line reads from the
        // result.
        ASSERT_TRUE(arguments.has_value());
        // The strength is the kernel's third argument, so reordering the kernel's parameters
        // breaks this check.
        EXPECT_NEAR(arguments->at(2).get<double>(), c.strength, 1e-6);
        // A missing sigma becomes -1, which fails the comparison instead of reading an empty
        // optional.
        EXPECT_NEAR(argument(result, "sigma").value_or(-1), c.sigma, 1e-6);
    }
}

TEST(CoreImageDenoiser, LuminanceStepRunsOnlyWithoutDecoderNoiseReduction) {
    const Image image = flat(32, 32);
    // Colour is set to 0 so that the luminance step is the only one that can add nodes.
    const auto s = settings([](auto& s) { s.luminance = 50, s.luminanceDetail = 40, s.color = 0; });
    const Image result = CoreImageDenoiser().denoise(image, s, false);
    EXPECT_NEAR(argument(result, "noiseLevel").value_or(-1), 0.03, 1e-9);
    EXPECT_NEAR(argument(result, "sharpness").value_or(-1), 0.36, 1e-9);
    // The step must not grow or shrink the image at its edges.
    EXPECT_EQ(result.extent(), image.extent());
    // The same settings with decoder noise reduction reported add nothing, so the flag alone
    // switches the luminance step off.
    EXPECT_EQ(CoreImageDenoiser().denoise(image, s, true), image);
}
