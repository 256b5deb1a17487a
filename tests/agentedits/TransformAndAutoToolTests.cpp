/*
 * Checks the transform, white balance, dynamic range and automatic tools, from argument errors to
 * clamped values and history steps. Calls that wait on the test clock go through callAdvancing,
 * which moves the clock on until they end; the others use call or failure directly. A background
 * session has no canvas size of its own, so the eyedropper tests also check that what the call set
 * up there is taken down again. The last test swaps in a processor whose analysis throws. The
 * instantiation at the end runs the EditToolTest tests for both kinds of session.
 */
#include <cmath>

#include <stdexcept>

#include "Tessaly/processing/ImageAnalyzer.h"
#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "recipe/EditRecipe.h"
#include "tests/agentedits/EditToolSupport.h"

namespace toolbox_tests {
namespace {

using veldra::AspectRatio;

TEST_P(EditToolTest, AspectRatioGivesTheLargestCentredCrop) {
    // The argument as passed, and the crop expected from it in fractions of the photo's width and
    // height.
    struct Case {
        const char* text;
        double x, y, width, height;
    };
    // The photo is 3:2. For 16:9 the full width stays and the height is (3/2) / (16/9) = 0.84375,
    // leaving (1 - 0.84375) / 2 = 0.078125 above and below. For 1:1 the full height stays and the
    // width is 2/3, with 1/6 on either side.
    const Case cases[] = {
        {"16:9", 0, 0.078125, 1, 0.84375},
        {" 16 : 9 ", 0, 0.078125, 1, 0.84375},
        {"1:1", 1.0 / 6, 0, 2.0 / 3, 1},
        {"x:3:2", 0, 0, 1, 1},
        {"Original", 0, 0, 1, 1},
    };
    // The cases run on one session without a reset between them. 1:1 gets its full height back
    // after 16:9, so a crop is worked out from the whole photo and not from the crop before it.
    for (const auto& c : cases) {
        const auto reply = call("transform", {{"path", photo.string()}, {"aspect_ratio", c.text}});
        EXPECT_EQ(reply.rfind(photo.string() + ": Geometry: {", 0), 0u) << reply;
        const auto& crop = session()->recipe().geometry.crop;
        // Thirds and sixths have no exact binary form, hence a tolerance instead of equality.
        EXPECT_NEAR(crop.x, c.x, 1e-12) << c.text;
        EXPECT_NEAR(crop.y, c.y, 1e-12) << c.text;
        EXPECT_NEAR(crop.width, c.width, 1e-12) << c.text;
        EXPECT_NEAR(crop.height, c.height, 1e-12) << c.text;
    }
    // Free keeps the crop it finds.
    call("transform", {{"path", photo.string()}, {"aspect_ratio", "16:9"}});
    // The 16:9 crop just set is the one that must survive: the kind changes to free, the height
    // stays 0.84375. The word is matched in any case.
    call("transform", {{"path", photo.string()}, {"aspect_ratio", "FREE"}});
    EXPECT_EQ(session()->recipe().geometry.aspectRatio.kind(), AspectRatio::Kind::free);
    EXPECT_NEAR(session()->recipe().geometry.crop.height, 0.84375, 1e-12);
}

TEST(AspectRatioText, ReadsOnlyTwoFinitePositiveNumbers) {
    // Among these, 1e400 is well-formed but lies beyond the largest double (about 1.8e308), and
    // 16:9x starts with a good ratio but has text left over.
    const char* refused[] = {"4:0", "3:2:1", "wide", "inf:1", "1:nan", "1e400:1", "-4:3", "", ":", "16:9x"};
    for (const auto* text : refused) EXPECT_FALSE(vodaz::AgentToolbox::aspectRatio(text)) << text;
    // Blanks and tabs around a number are allowed, and the sides need not be whole.
    const auto ratio = vodaz::AgentToolbox::aspectRatio("\t4.5 :3");
    ASSERT_TRUE(ratio);
    EXPECT_EQ(ratio->width(), 4.5);
    EXPECT_EQ(ratio->height(), 3);
}

TEST_P(EditToolTest, RotateAndFlipAreOneStepEach) {
    const auto steps = session()->history().entries().size();
    call("transform", {{"path", photo.string()}, {"rotate", "left"}});
    // Turns count clockwise and wrap within 0 to 3, so one left turn from 0 is stored as 3, and
    // three more lead through 2 and 1 back to 0.
    EXPECT_EQ(session()->recipe().geometry.quarterTurns, 3);
    EXPECT_EQ(session()->history().entries().back().label, "Rotate Left");
    for (int i = 0; i < 3; ++i) call("transform", {{"path", photo.string()}, {"rotate", "left"}});
    EXPECT_EQ(session()->recipe().geometry.quarterTurns, 0);
    EXPECT_EQ(session()->history().entries().size(), steps + 4);

    call("transform", {{"path", photo.string()}, {"flip", "vertical"}});
    EXPECT_TRUE(session()->recipe().geometry.flipVertical);
    call("transform", {{"path", photo.string()}, {"flip", "vertical"}});
    EXPECT_FALSE(session()->recipe().geometry.flipVertical);
    // Four turns and two flips. The second flip restores the old picture but still counts as a
    // step of its own.
    EXPECT_EQ(session()->history().entries().size(), steps + 6);

    // reset false commits nothing; true returns the whole geometry to neutral.
    call("transform", {{"path", photo.string()}, {"rotate", "right"}});
    call("transform", {{"path", photo.string()}, {"reset", false}});
    EXPECT_EQ(session()->recipe().geometry.quarterTurns, 1);
    // Only the right turn was added to the six; the call with reset false left the count alone.
    EXPECT_EQ(session()->history().entries().size(), steps + 7);
    call("transform", {{"path", photo.string()}, {"reset", true}});
    EXPECT_EQ(session()->recipe().geometry, veldra::Geometry());
}

TEST_P(EditToolTest, TransformArgumentErrorsComeBeforeThePath) {
    const std::string one = "Pass exactly one of rotate, flip, aspect_ratio or reset (one history step per call).";
    EXPECT_EQ(failure("transform", {{"path", "/nowhere.jpg"}, {"rotate", "left"}, {"flip", "vertical"}}), one);
    // Passing none of the four is refused with the same message as passing two.
    EXPECT_EQ(failure("transform", {{"path", "/nowhere.jpg"}}), one);
    EXPECT_EQ(failure("transform", {{"path", "/nowhere.jpg"}, {"aspect_ratio", "inf:1"}}),
              "aspect_ratio must be original, free or W:H.");
}

TEST_P(EditToolTest, CustomWhiteBalanceIsClamped) {
    const auto temperature = session()->recipe().whiteBalance.temperature;
    // Only tint is passed: it stops at the limit of -150, the mode becomes custom, and the
    // temperature keeps the value read before the call.
    const auto reply = call("set_white_balance", {{"path", photo.string()}, {"tint", -200.0}});
    EXPECT_EQ(reply.rfind(photo.string() + ": White balance: {", 0), 0u) << reply;
    EXPECT_EQ(session()->recipe().whiteBalance.mode, veldra::WhiteBalance::Mode::custom);
    EXPECT_EQ(session()->recipe().whiteBalance.tint, -150);
    EXPECT_EQ(session()->recipe().whiteBalance.temperature, temperature);
    EXPECT_EQ(session()->history().entries().back().label, "White Balance: Custom");
    call("set_white_balance", {{"path", photo.string()}, {"temperature", 50000.0}});
    EXPECT_EQ(session()->recipe().whiteBalance.temperature, 12000);
    // This is still the reply to the tint call; it must report the clamped value, not the -200
    // asked for.
    EXPECT_NE(reply.find("-150"), std::string::npos) << reply;
}

TEST_P(EditToolTest, WhiteBalanceArgumentErrorsLeaveTheRecipe) {
    const auto before = session()->recipe();
    // The valid mode does not rescue the call: a bad pick is refused even when another usable
    // argument comes with it.
    EXPECT_EQ(failure("set_white_balance", {{"path", photo.string()}, {"pick", Object{{"x", 1.2}, {"y", 0.5}}},
                                            {"mode", "as_shot"}}),
              "pick needs x and y between 0 and 1.");
    EXPECT_EQ(failure("set_white_balance", {{"path", photo.string()}, {"pick", "centre"}}),
              "pick needs x and y between 0 and 1.");
    EXPECT_EQ(failure("set_white_balance", {{"path", photo.string()}}), "Pass mode, temperature/tint or pick.");
    EXPECT_EQ(session()->recipe(), before);
}

TEST_F(BackgroundEditToolTest, EyedropperOnABitmapSamplesARenderAndRestoresTheSession) {
    const auto background = session();
    ASSERT_EQ(background->canvas().viewportSize, (platform::image::Size{0, 0}));
    // The pick waits for a render on the test clock, so a plain call would not move it on.
    const auto reply = callAdvancing("set_white_balance",
                                     {{"path", photo.string()}, {"pick", Object{{"x", 0.5}, {"y", 0.5}}}});
    EXPECT_EQ(reply.rfind(photo.string() + ": White balance picked: {", 0), 0u) << reply;
    EXPECT_EQ(background->recipe().whiteBalance.mode, veldra::WhiteBalance::Mode::custom);
    EXPECT_EQ(background->history().entries().back().label, "White Balance: Picker");
    // The point was sampled from a render made for the call.
    EXPECT_TRUE(background->preview().has_value());
    // The call gives the canvas a size while it renders; afterwards the size must be zero again
    // and no tool selected.
    EXPECT_EQ(background->canvas().viewportSize, (platform::image::Size{0, 0}));
    EXPECT_EQ(background->tool(), vodaz::EditorTool::none);
}

TEST_F(BackgroundEditToolTest, ACancelledEyedropperStillRestoresTheSession) {
    const auto background = session();
    const auto before = background->recipe();
    const auto running = start("set_white_balance", {{"path", photo.string()}, {"pick", Object{{"x", 0.5}, {"y", 0.5}}}});
    // A canvas with a width shows that the call is past its setup. Cancelling earlier would leave
    // nothing to restore and prove nothing.
    ASSERT_TRUE(app_tests::waitUntil([&] { return background->canvas().viewportSize.width > 0; }));
    // The clock drops the waiting call's wake-up: its wait ends cancelled.
    clock->discardPending();
    finish(*running);
    EXPECT_NE(running->error, "");
    EXPECT_EQ(background->canvas().viewportSize, (platform::image::Size{0, 0}));
    EXPECT_EQ(background->tool(), vodaz::EditorTool::none);
    EXPECT_EQ(background->recipe(), before);
}

TEST_P(EditToolTest, RecoverDynamicRangeClampsAndDerivesFromOneBase) {
    const auto reply = callAdvancing("recover_dynamic_range", {{"path", photo.string()}, {"strength", 150.0}});
    EXPECT_EQ(reply.rfind(photo.string() + ": Applied: {", 0), 0u) << reply;
    EXPECT_NE(reply.find(", tone mapping {"), std::string::npos) << reply;
    EXPECT_EQ(session()->dynamicRangeStrength(), 100);
    EXPECT_EQ(session()->history().entries().back().label, "Recover Dynamic Range 100");

    // Strength 20 is reached once from 80 and once from 0, and both must give the same recipe. If
    // a call built on the result of the last one, the two would differ.
    callAdvancing("recover_dynamic_range", {{"path", photo.string()}, {"strength", 80.0}});
    callAdvancing("recover_dynamic_range", {{"path", photo.string()}, {"strength", 20.0}});
    const auto twice = session()->recipe();
    callAdvancing("recover_dynamic_range", {{"path", photo.string()}, {"strength", -5.0}});
    EXPECT_EQ(session()->dynamicRangeStrength(), 0);
    callAdvancing("recover_dynamic_range", {{"path", photo.string()}, {"strength", 20.0}});
    EXPECT_EQ(session()->recipe(), twice);
}

TEST_P(EditToolTest, AutoAdjustAndStraightenReply) {
    // Without a mode the reply says plain Auto; a named mode is added to it.
    const auto standard = callAdvancing("auto_adjust", {{"path", photo.string()}});
    EXPECT_EQ(standard.rfind(photo.string() + ": Applied Auto: {", 0), 0u) << standard;
    const auto landscape = callAdvancing("auto_adjust", {{"path", photo.string()}, {"mode", "landscape"}});
    EXPECT_EQ(landscape.rfind(photo.string() + ": Applied Auto Landscape: {", 0), 0u) << landscape;

    // A flat test picture has no horizon to level: a success reply, not an error.
    const auto straightened = callAdvancing("auto_straighten", {{"path", photo.string()}});
    EXPECT_EQ(straightened.rfind(photo.string() + ": Not changed: ", 0), 0u) << straightened;
}

// Histograms as usual; every analysis fails.
class FailingAnalyzer final : public tessaly::HistogramAnalyzing {
public:
    // Passed on to a real analyzer, so that only analyze() fails and code that needs a histogram
    // still works.
    tessaly::Histogram histogram(std::span<const float> pixels, std::int64_t width, std::int64_t height,
                                 double highlightThreshold, double shadowThreshold) const override {
        return real.histogram(pixels, width, height, highlightThreshold, shadowThreshold);
    }
    tessaly::ImageAnalysisResult analyze(std::span<const float>, std::int64_t, std::int64_t) const override {
        throw std::runtime_error("no statistics");
    }
    tessaly::ImageAnalyzer real;
};

// Uses the plain fixture, whose SetUp does not call prepare(), so the model can be replaced before
// the library and the photo are opened.
TEST_F(EditToolFixture, AFailedAnalysisIsReportedAndChangesNothing) {
    vodaz::AppModel::Services services;
    services.clock = clock;
    // Starts from the application's own processor and replaces just the analyzer.
    services.makeProcessor = [] {
        auto processor = tessaly::makeApplicationPhotoProcessor();
        processor.analyzer = std::make_shared<const FailingAnalyzer>();
        return processor;
    };
    // The toolbox is built on the model, so it goes first and is made anew once the new model is
    // in place. prepare() follows, so that the library is opened in that model.
    toolbox.reset();
    model = makeModel(std::move(services));
    toolbox = std::make_unique<vodaz::AgentToolbox>(*model);
    prepare(Where::background);
    const auto steps = session()->history().entries().size();
    std::string error;
    for (const char* tool : {"auto_adjust", "recover_dynamic_range"}) {
        // Passing &error makes callAdvancing hand the error over instead of expecting none.
        callAdvancing(tool, {{"path", photo.string()}}, &error);
        EXPECT_EQ(error, photo.string() + " couldn't be analysed.") << tool;
    }
    EXPECT_EQ(session()->history().entries().size(), steps);
}

// Covers the EditToolTest tests of the whole program, also those in other files. A second
// instantiation elsewhere would run them all again.
INSTANTIATE_TEST_SUITE_P(Sessions, EditToolTest, ::testing::Values(Where::editor, Where::background),
                         [](const auto& info) { return info.param == Where::editor ? "Editor" : "Background"; });

} // namespace
} // namespace toolbox_tests
