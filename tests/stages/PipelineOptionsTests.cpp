/*
 * Pins the value semantics of the render options: what a default-constructed set holds, and which
 * differences equality must notice. Nothing is rendered here; each test builds its own values and
 * compares them directly.
 */
#include <gtest/gtest.h>

#include "Tessaly/render/PipelineOptions.h"

using namespace tessaly;

TEST(PipelineOptions, DefaultsRunGeometryWithCropAndStandardRollOff) {
    PipelineOptions options;
    EXPECT_TRUE(options.applyGeometry);
    EXPECT_TRUE(options.applyCrop);
    EXPECT_EQ(options.outputTransform, OutputTransform::standard());
    EXPECT_FALSE(options.showSharpeningMask);
    EXPECT_EQ(options.overlayMask, std::nullopt);
    EXPECT_EQ(options.visualizedPointColor, std::nullopt);
    // Passing all six arguments explicitly must equal passing none, so a changed constructor
    // default fails here.
    EXPECT_EQ(options, PipelineOptions(true, true, OutputTransform::standard(), false, std::nullopt, std::nullopt));
}

TEST(PipelineOptions, EqualityComparesEveryField) {
    veldra::UUID mask;
    const PipelineOptions base;
    // Each entry departs from base in its last argument alone, the earlier ones repeating their
    // defaults, so a field left out of the comparison makes its own entry equal base.
    std::vector<PipelineOptions> changed = {
        PipelineOptions(false),
        PipelineOptions(true, false),
        PipelineOptions(true, true, OutputTransform::none()),
        PipelineOptions(true, true, OutputTransform::standard(), true),
        PipelineOptions(true, true, OutputTransform::standard(), false, mask),
        PipelineOptions(true, true, OutputTransform::standard(), false, std::nullopt, mask),
    };
    for (const auto& options : changed) EXPECT_NE(options, base);
    PipelineOptions copy = changed[4];
    EXPECT_EQ(copy, changed[4]);
    // Relies on two default-constructed UUIDs being different: both sides hold a mask, so only its
    // value can separate them.
    copy.overlayMask = veldra::UUID();
    EXPECT_NE(copy, changed[4]);
}

TEST(OutputTransform, ExtendedEqualsOnlyTheSameHeadroom) {
    EXPECT_EQ(OutputTransform::extended(2), OutputTransform::extended(2));
    EXPECT_NE(OutputTransform::extended(2), OutputTransform::extended(2.5));
    EXPECT_NE(OutputTransform::extended(2), OutputTransform::standard());
    EXPECT_NE(OutputTransform::standard(), OutputTransform::none());
    EXPECT_EQ(OutputTransform::none(), OutputTransform::none());
    EXPECT_EQ(OutputTransform::extended(0.5).headroom(), 0.5);  // kept as given; the roll-off counts it as 1
}

TEST(SegmentationMattes, EmptyByDefault) {
    SegmentationMattes mattes;
    EXPECT_FALSE(mattes.sky.has_value());
    EXPECT_FALSE(mattes.subject.has_value());
    // Absence is an empty optional, not a blank image.
    mattes.sky = platform::image::Image::constantColor({1, 1, 1, 1});
    EXPECT_TRUE(mattes.sky.has_value());
}
