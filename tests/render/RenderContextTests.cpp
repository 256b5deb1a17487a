/*
 * Checks the layer that turns image graphs into pixels: the shared render context, the colour
 * spaces and their JSON names, and the renderer that reads images back as bitmaps or floats. Small
 * synthetic images go through a renderer built on the shared context, and sizes, formats and a few
 * known channel values are compared. The colour space objects are compared by address, which works
 * because each accessor hands out one lasting object. Failures inside a render are expected to
 * surface as RenderError whichever way the pixels are read.
 */
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <stdexcept>
#include <unordered_set>
#include <thread>

#include <nlohmann/json.hpp>

#include "Tessaly/render/ColorSpaces.h"
#include "Tessaly/render/CoreImageRenderer.h"
#include "Tessaly/render/RenderContext.h"
#include "platform/image/Filters.h"
#include "platform/image/Node.h"
#include "recipe/JSONCoding.h"

using namespace tessaly;
using platform::image::Image;
using platform::image::PixelFormat;
using platform::image::Rect;

TEST(RenderContext, SharedIsOneObjectForEveryThread) {
    std::vector<const RenderContext*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so no lock is needed. The index is captured by value
    // because the loop goes on changing it.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = RenderContext::shared().get(); });
    for (auto& t : threads) t.join();
    // A set of the eight pointers collapses to one element only if every thread got the same
    // object.
    EXPECT_EQ(std::set(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0], RenderContext::shared().get());

    RenderContext separate;
    EXPECT_NE(&separate, RenderContext::shared().get());
    EXPECT_EQ(separate.context().options().name, "Vodaz");
    EXPECT_EQ(separate.context().options().workingColorSpace, &ColorSpaces::working());
    // Renders run on the processor alone: there is no graphics device, and the context renders.
    EXPECT_FALSE(separate.device());
    EXPECT_FALSE(RenderContext::shared()->device());
    // The constant image has no edges, so the rectangle sets the size. Index 1 is the first
    // pixel's green, and 0.5 is exact in binary, so plain equality holds.
    const auto pixels = separate.context().renderFloat(Image::constantColor({0.25f, 0.5f, 1, 1}), {0, 0, 2, 2});
    EXPECT_EQ(pixels[1], 0.5f);
}

TEST(ColorSpaces, MadeOnceAndNamed) {
    EXPECT_EQ(&ColorSpaces::working(), &ColorSpaces::working());
    EXPECT_TRUE(ColorSpaces::working().isExtended());
    EXPECT_FALSE(ColorSpaces::sRGB().isExtended());
    EXPECT_TRUE(ColorSpaces::extendedDisplayP3().isDisplayP3Gamut());
    EXPECT_EQ(ColorSpaces::extendedLinearDisplayP3().transfer(), ColorSpace::Transfer::linear);
}

TEST(OutputColorSpace, RawValuesTitlesAndJSON) {
    EXPECT_EQ(veldra::allCases<OutputColorSpace>(), (std::array{OutputColorSpace::sRGB, OutputColorSpace::displayP3}));
    EXPECT_EQ(veldra::fromRawValue<OutputColorSpace>("displayP3"), OutputColorSpace::displayP3);
    EXPECT_EQ(veldra::fromRawValue<OutputColorSpace>("sRGB"), OutputColorSpace::sRGB);
    // Matching is exact: neither another case nor the display title is accepted as a raw value.
    for (auto text : {"DisplayP3", "Display P3", "srgb", ""}) EXPECT_FALSE(veldra::fromRawValue<OutputColorSpace>(text));
    EXPECT_EQ(title(OutputColorSpace::displayP3), "Display P3");
    EXPECT_EQ(title(OutputColorSpace::sRGB), "sRGB");
    EXPECT_EQ(id(OutputColorSpace::displayP3), "displayP3");
    EXPECT_EQ(&cgColorSpace(OutputColorSpace::displayP3), &ColorSpaces::displayP3());
    EXPECT_EQ(&cgColorSpace(OutputColorSpace::sRGB), &ColorSpaces::sRGB());

    EXPECT_EQ(nlohmann::json(OutputColorSpace::displayP3).dump(), "\"displayP3\"");
    EXPECT_EQ(nlohmann::json("sRGB").get<OutputColorSpace>(), OutputColorSpace::sRGB);
    EXPECT_THROW(nlohmann::json("Display P3").get<OutputColorSpace>(), veldra::DecodingError);
    // A value of the wrong JSON type gives the same DecodingError as an unknown name, so callers
    // have one type to catch.
    EXPECT_THROW(nlohmann::json(3).get<OutputColorSpace>(), veldra::DecodingError);
}

namespace {
// Red climbs in reading order and stops short of 1: a 2 by 2 image has 0, 0.25, 0.5 and 0.75. That
// makes the row order visible in the result.
Image gradient(std::int64_t width, std::int64_t height) {
    std::vector<float> rgba;
    for (std::int64_t i = 0; i < width * height; ++i) rgba.insert(rgba.end(), {float(i) / float(width * height), 0.5f, 1, 1});
    return Image::fromRGBAFloat(width, height, std::move(rgba));
}
} // namespace

TEST(CoreImageRenderer, BitmapsRoundOutwardAndPickTheirFormat) {
    CoreImageRenderer renderer(RenderContext::shared());
    Image image = gradient(12, 12);
    // The rectangle spans 0.5 to 10.5 on each axis and grows to whole pixels, 0 to 11, hence 11 by
    // 11 and not 10 by 10.
    auto bitmap = renderer.cgImage(image, {0.5, 0.5, 10, 10}, ColorSpaces::sRGB(), false);
    EXPECT_EQ(bitmap.width, 11);
    EXPECT_EQ(bitmap.height, 11);
    EXPECT_EQ(bitmap.format, PixelFormat::RGBA8);
    EXPECT_EQ(bitmap.colorSpace, &ColorSpaces::sRGB());
    // Green 0.5 linear is 188 in sRGB.
    EXPECT_EQ(bitmap.row(0)[1], 188);

    // The last argument overrides the requested sRGB: the result is half float in extended Display
    // P3. Two pixels of four 2-byte channels make the 16 bytes per row.
    auto extended = renderer.cgImage(image, {0, 0, 2, 2}, ColorSpaces::sRGB(), true);
    EXPECT_EQ(extended.format, PixelFormat::RGBAh);
    EXPECT_EQ(extended.colorSpace, &ColorSpaces::extendedDisplayP3());
    EXPECT_EQ(extended.bytesPerRow, 16u);

    EXPECT_THROW(renderer.cgImage(image, {0, 0, 0, 5}, ColorSpaces::sRGB(), false), RenderError);
    // Clamping extends the image without limit, so it is the infinite rectangle that cannot become
    // a bitmap.
    EXPECT_THROW(renderer.cgImage(image.clampedToExtent(), Rect::infinite(), ColorSpaces::sRGB(), false), RenderError);
    bool thrown = false;
    // EXPECT_THROW checks only the type, so the error is caught by hand to compare its kind.
    try {
        renderer.cgImage(image, {}, ColorSpaces::sRGB(), false);
    } catch (const RenderError& error) {
        thrown = error == RenderError(RenderError::Kind::renderFailed);
    }
    EXPECT_TRUE(thrown);
}

TEST(CoreImageRenderer, FloatPixelsOfTheRoundedExtent) {
    CoreImageRenderer renderer(RenderContext::shared());
    struct Case {
        Rect extent;
        int width, height;
    };
    Image source = Image::constantColor({0.25f, 0.5f, 0.75f, 1});
    // A width of 0.4 still takes one whole pixel. If either side is zero, both sides are reported
    // as 0, as in the last case, where the width of 1 is not kept.
    for (auto [extent, width, height] : {Case{{0, 0, 0.4, 10}, 1, 10}, Case{{0, 0, 3, 2}, 3, 2},
                                         Case{{0, 0, 0, 10}, 0, 0}, Case{{2, 2, 1, 0}, 0, 0}}) {
        auto result = renderer.floatPixels(source.cropped(extent), nullptr);
        EXPECT_EQ(result.width, width);
        EXPECT_EQ(result.height, height);
        EXPECT_EQ(result.pixels.size(), std::size_t(width * height * 4));
    }
    // An empty image yields an empty result here, whereas cgImage throws for an empty rectangle.
    EXPECT_EQ(renderer.floatPixels(Image(), nullptr).pixels.size(), 0u);
    // An infinite extent cannot be read back: a failure, not an empty success.
    EXPECT_THROW(renderer.floatPixels(source, nullptr), RenderError);

    // Top row first, and converted when a colour space is given.
    auto pixels = renderer.floatPixels(gradient(2, 2), nullptr);
    EXPECT_FLOAT_EQ(pixels.pixels[0], 0.0f);
    // Index 8 is the red of the third pixel, the first of the second row: 2 / 4 = 0.5.
    EXPECT_FLOAT_EQ(pixels.pixels[8], 0.5f);
    auto encoded = renderer.floatPixels(gradient(2, 2), &ColorSpaces::sRGB());
    // Green 0.5 encoded by the sRGB curve: 1.055 * 0.5^(1/2.4) - 0.055, about 0.7354.
    EXPECT_NEAR(encoded.pixels[1], 0.735357f, 1e-5);
}

namespace {
// A source with a valid, finite extent whose evaluation throws a standard exception, so the tests
// can see it being turned into RenderError.
class FailingNode final : public platform::image::Node {
public:
    FailingNode() : Node(Rect{0, 0, 6, 4}, {}) {}
    void evaluate(const platform::image::PixelBuffer&, std::span<const platform::image::PixelBuffer>) const override {
        throw std::runtime_error("no pixels");
    }
    std::string operation() const override { return "failing"; }
};
} // namespace

// A render that fails is thrown as the renderer's one error, never read back as zero pixels.
TEST(CoreImageRenderer, FailedRendersThrowRenderError) {
    CoreImageRenderer renderer(RenderContext::shared());
    const Image failing(std::make_shared<FailingNode>());
    // The failure sits at the root, below a composite, and below a wide blur, so it has to travel
    // up through other nodes. All three extents are finite and not empty, which rules out the size
    // checks as the cause of the throw.
    const Image graphs[] = {failing, failing.composited(gradient(6, 4)),
                            platform::image::gaussianBlur(failing.clampedToExtent(), 30).cropped(failing.extent())};
    for (const Image& image : graphs) {
        EXPECT_THROW(renderer.floatPixels(image, nullptr), RenderError);
        EXPECT_THROW(renderer.floatPixels(image, &ColorSpaces::sRGB()), RenderError);
        EXPECT_THROW(renderer.cgImage(image, image.extent(), ColorSpaces::sRGB(), false), RenderError);
        EXPECT_THROW(renderer.cgImage(image, image.extent(), ColorSpaces::sRGB(), true), RenderError);
    }
    // Equal errors hash alike; the error can key a set.
    std::unordered_set<RenderError> seen{RenderError(), RenderError(RenderError::Kind::renderFailed)};
    // The default error has the kind renderFailed, so the set keeps only one of the two.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(std::hash<RenderError>{}(RenderError()), std::hash<RenderError>{}(RenderError(RenderError::Kind::renderFailed)));
}
