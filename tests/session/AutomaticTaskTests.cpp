/*
 * Exercises the editor session's automatic tools: analysis on loading, auto adjustment, dynamic
 * range recovery, white balance, histogram drags, auto straightening and the order of the first
 * reads. Most tests load a session through the fixture, which leaves it with its reads and renders
 * finished, then call one tool and compare the recipe, the last history label and the signal
 * counts with what the tool should leave behind. Time comes from a test clock and asynchronous
 * calls are waited for, so the order of steps is fixed. A tool that cannot act must leave both
 * recipe and history as they were.
 */
#include "SessionTestSupport.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include "Tessaly/processing/DynamicRangeRecovery.h"
#include "Tessaly/processing/StatisticalAutoAdjuster.h"

namespace session_tests {
namespace {

using namespace std::chrono_literals;
using tessaly::StatisticalAutoAdjuster;
using veldra::WhiteBalance;
using vodaz::EditorSession;
using vodaz::EditorTool;

// Counts emissions from its construction on. The slot takes no arguments, so it fits a signal with
// any parameters. The connection holds this object's address, so a counter must not be copied or
// moved.
struct Counter {
    int count = 0;
    template <typename Sender, typename Signal>
    Counter(Sender& sender, Signal signal) {
        QObject::connect(&sender, signal, [this] { ++count; });
    }
};

// Both values end in a half on purpose: the recipe's balance rounds them to 5013 and 3, while the
// adjuster's context keeps 5012.5 and 2.5, so tests can tell which one they got.
tessaly::SourceCapabilities rawCapabilities() {
    auto capabilities = tessaly::SourceCapabilities(tessaly::SourceKind::raw, {600, 400});
    capabilities.asShotTemperature = 5012.5;
    capabilities.asShotTint = 2.5;
    return capabilities;
}

class AutomaticTaskTest : public SessionTest {
protected:
    // The order matters: the reads must arrive before the clock moves, and the clock must move
    // before the settle render can be waited for. The returned session is idle, so tests can count
    // renders and pending timers from a known state.
    std::shared_ptr<EditorSession> loaded(tessaly::SourceCapabilities capabilities = bitmapCapabilities(),
                                          EditorSession::Services services = {}) {
        auto session = makeSession(std::move(capabilities), std::nullopt, nullptr, std::move(services));
        load(*session);
        finishReads();
        // The load's settle render.
        clock->advance(1s);
        finishRenders(*session);
        return session;
    }
    static std::string lastLabel(const EditorSession& session) { return session.history().entries().back().label; }
    // The next decode of the photo fails: a new file version misses every cache.
    void breakThePhoto() {
        std::ofstream(photo, std::ios::app) << "changed";
        engine->undecodable = true;
    }
    // Renders still under way are waited for before the fixture goes. The pointer is null in a
    // test that makes its own session instead.
    void TearDown() override {
        if (session) finishRenders(*session);
    }
    std::shared_ptr<EditorSession> session;
};

TEST_F(AutomaticTaskTest, LoadingAnalysesThePhotoForItsISO) {
    EditorSession::Services services;
    services.readMetadata = [](const std::filesystem::path&) {
        tessaly::PhotoMetadata metadata;
        metadata.iso = 6400;
        return std::optional(metadata);
    };
    session = loaded(bitmapCapabilities(), services);
    ASSERT_TRUE(session->analysis());
    EXPECT_FALSE(session->isAnalyzing());
    // The same analysis made directly, with a size of 640, must equal the session's, which ties
    // the test to the size used on loading.
    const auto measured = processor->analyze(photo, session->recipe(), 640);
    EXPECT_EQ(*session->analysis(), measured);
    // The bound for ISO 6400 is 2 * 0.03 + 0.04 = 0.10.
    EXPECT_GE(session->analysis()->noiseEstimate, 6400.0 / 3200 * 0.03 + 0.04) << "raised for ISO 6400";
}

TEST_F(AutomaticTaskTest, AutoUsesThePresentAnalysisAndMakesOneWhenThereIsNone) {
    session = loaded(rawCapabilities());
    const auto analysis = *session->analysis();
    const auto base = session->recipe();
    // Connected after loading, so the analysis made by the load is not counted.
    Counter analysing(*session, &EditorSession::isAnalyzingChanged);

    EXPECT_TRUE(QCoro::waitFor(session->autoAdjust(false)));
    EXPECT_EQ(analysing.count, 0) << "no second analysis";
    const auto expected = StatisticalAutoAdjuster(StatisticalAutoAdjuster::Mode::standard)
                              .adjustments(analysis, base, session->autoContext());
    // Guards the test: if the adjustment equalled the starting recipe, the comparison below would
    // pass even when nothing was applied.
    ASSERT_NE(expected, base);
    EXPECT_EQ(session->recipe(), expected);
    EXPECT_EQ(lastLabel(*session), "Auto");
    const auto steps = session->history().entries().size();
    // Adjusting again from the adjusted recipe gives the same recipe, so no history step is added,
    // yet the call still reports success.
    EXPECT_TRUE(QCoro::waitFor(session->autoAdjust(false))) << "true also when nothing changes";
    EXPECT_EQ(session->history().entries().size(), steps);

    EXPECT_TRUE(QCoro::waitFor(session->autoAdjust(true)));
    EXPECT_EQ(lastLabel(*session), "Auto Landscape");

    // No analysis: one is made first; when that fails, nothing changes.
    session->setAnalysis(std::nullopt);
    // Without this the new analysis would succeed. The file must change as well as the engine, or
    // an earlier decode could be reused.
    breakThePhoto();
    const auto before = session->recipe();
    EXPECT_FALSE(QCoro::waitFor(session->autoAdjust(false)));
    // One change when the analysis starts and one when it fails, so the busy state does not stay
    // on.
    EXPECT_EQ(analysing.count, 2);
    EXPECT_FALSE(session->isAnalyzing());
    EXPECT_EQ(session->analysis(), std::nullopt);
    EXPECT_EQ(session->recipe(), before);
    // Recovery needs an analysis too, and gives up in the same way when none can be made.
    EXPECT_FALSE(QCoro::waitFor(session->recoverDynamicRange()));
    EXPECT_EQ(session->recipe(), before);
}

TEST_F(AutomaticTaskTest, RecoveriesInARowStartFromTheSameBaseUntilTheRecipeChanges) {
    session = loaded(rawCapabilities());
    const auto analysis = *session->analysis();
    const auto base = session->recipe();

    session->setDynamicRangeStrength(60.9);
    EXPECT_TRUE(QCoro::waitFor(session->recoverDynamicRange()));
    // The full strength of 60.9 goes into the calculation, while the label cuts it to 60.
    EXPECT_EQ(session->recipe(), tessaly::DynamicRangeRecovery::recipe(analysis, base, 60.9));
    EXPECT_EQ(lastLabel(*session), "Recover Dynamic Range 60");

    session->setDynamicRangeStrength(30);
    EXPECT_TRUE(QCoro::waitFor(session->recoverDynamicRange()));
    // The second recovery starts from the recipe before the first one. Had it started from the
    // first result, the two effects would add up each time the strength is tried anew.
    EXPECT_EQ(session->recipe(), tessaly::DynamicRangeRecovery::recipe(analysis, base, 30)) << "not stacked";
    EXPECT_EQ(lastLabel(*session), "Recover Dynamic Range 30");

    // A slider write, or any other step, forgets the base.
    for (const bool slider : {true, false}) {
        SCOPED_TRACE(slider ? "slider" : "step");
        // The two kinds of change take different routes: setValue writes a value without a history
        // step of its own here, while the balance mode records a step. Both must drop the
        // remembered base.
        if (slider)
            session->setValue(session->recipe().light.highlights - 7, VZ_KEY_PATH(veldra::EditRecipe, light.highlights));
        else
            session->setWhiteBalanceMode(WhiteBalance::Mode::custom);
        const auto changed = session->recipe();
        ASSERT_NE(changed, tessaly::DynamicRangeRecovery::recipe(analysis, base, 30));
        EXPECT_TRUE(QCoro::waitFor(session->recoverDynamicRange()));
        // The base is now the changed recipe, which already contains the earlier recovery; the
        // strength is still 30.
        EXPECT_EQ(session->recipe(), tessaly::DynamicRangeRecovery::recipe(analysis, changed, 30));
    }
}

TEST_F(AutomaticTaskTest, WhatTheAdjusterKnowsAndTheAsShotBalance) {
    auto unknown = makeSession(rawCapabilities());
    // Before its reads finish the session knows nothing of the photo and uses two different
    // defaults: 6500 for the adjuster, 5500 for the as-shot balance. Neither counts as RAW data.
    EXPECT_EQ(unknown->autoContext(), tessaly::AutoContext(6500, 0, false));
    EXPECT_EQ(unknown->asShotWhiteBalance(), WhiteBalance(WhiteBalance::Mode::asShot, 5500, 0));
    finishReads();

    session = loaded(rawCapabilities());
    // The adjuster gets the exact values, the recipe's balance the rounded ones; halves go up to
    // 5013 and 3.
    EXPECT_EQ(session->autoContext(), tessaly::AutoContext(5012.5, 2.5, true));
    EXPECT_EQ(session->asShotWhiteBalance(), WhiteBalance(WhiteBalance::Mode::asShot, 5013, 3));
    auto bitmap = makeSession(bitmapCapabilities());
    load(*bitmap);
    finishReads();
    EXPECT_FALSE(bitmap->autoContext().isRAW);
    finishRenders(*bitmap);
}

TEST_F(AutomaticTaskTest, WhiteBalanceModes) {
    session = loaded(rawCapabilities());
    auto recipe = session->recipe();
    // A balance unlike the photo's own shows where each mode takes its numbers from: custom keeps
    // 4000 and -7, as shot goes back to 5013 and 3.
    recipe.whiteBalance = WhiteBalance(WhiteBalance::Mode::asShot, 4000, -7);
    session->setRecipe(recipe);

    session->setWhiteBalanceMode(WhiteBalance::Mode::custom);
    EXPECT_EQ(session->recipe().whiteBalance, WhiteBalance(WhiteBalance::Mode::custom, 4000, -7));
    EXPECT_EQ(lastLabel(*session), "White Balance: Custom");

    session->setWhiteBalanceMode(WhiteBalance::Mode::asShot);
    EXPECT_EQ(session->recipe().whiteBalance, WhiteBalance(WhiteBalance::Mode::asShot, 5013, 3));
    EXPECT_EQ(lastLabel(*session), "White Balance: As Shot");
    const auto steps = session->history().entries().size();
    session->setWhiteBalanceMode(WhiteBalance::Mode::asShot);
    EXPECT_EQ(session->history().entries().size(), steps) << "unchanged: no step";

    // Auto: the estimate at strength 0.8, as returned.
    const auto estimate =
        StatisticalAutoAdjuster::estimateWhiteBalance(*session->analysis(), session->autoContext(), 0.8);
    ASSERT_TRUE(estimate);
    session->setWhiteBalanceMode(WhiteBalance::Mode::auto_);
    EXPECT_EQ(session->recipe().whiteBalance, *estimate);
    EXPECT_EQ(lastLabel(*session), "White Balance: Auto");

    // Without an analysis nothing happens and none is started.
    session->setWhiteBalanceMode(WhiteBalance::Mode::custom);
    session->setAnalysis(std::nullopt);
    Counter analysing(*session, &EditorSession::isAnalyzingChanged);
    const auto before = session->recipe();
    session->autoWhiteBalance();
    // Gives work that was queued on the event loop a chance to run before checking that nothing
    // happened.
    QCoreApplication::processEvents();
    EXPECT_EQ(session->recipe(), before);
    EXPECT_EQ(analysing.count, 0);
    EXPECT_FALSE(session->isAnalyzing());
}

TEST_F(AutomaticTaskTest, AWhiteBalanceSliderWriteSwitchesToCustom) {
    session = loaded(rawCapabilities());
    const auto temperature = VZ_KEY_PATH(veldra::EditRecipe, whiteBalance.temperature);
    const auto tint = VZ_KEY_PATH(veldra::EditRecipe, whiteBalance.tint);
    ASSERT_EQ(session->recipe().whiteBalance, WhiteBalance(WhiteBalance::Mode::asShot, 5013, 3));
    // Watches the tint alone, to show that a temperature write does not disturb it.
    auto& observedTint = session->observedValue(tint, tint);
    Counter tintChanges(observedTint, &vodaz::RecipeValueObserving::valueChanged);
    Counter recipeChanges(*session, &EditorSession::recipeChanged);
    const auto steps = session->history().entries().size();
    int renders = session->renderQueue().lastID();

    // Writing the present value must not even switch the mode from as shot to custom, and NaN or
    // infinity must not reach the recipe.
    for (const double same : {5013.0, std::nan(""), double(INFINITY)}) session->setWhiteBalanceValue(same, temperature);
    EXPECT_EQ(recipeChanges.count, 0) << "the current value, or no finite number";
    EXPECT_EQ(session->renderQueue().lastID(), renders);

    session->setWhiteBalanceValue(4000, temperature);
    EXPECT_EQ(session->recipe().whiteBalance, WhiteBalance(WhiteBalance::Mode::custom, 4000, 3));
    EXPECT_EQ(session->whiteBalanceValue(temperature), 4000);
    EXPECT_EQ(tintChanges.count, 0);
    // The recipe changes twice, but a single render is asked for, as the next check shows.
    EXPECT_EQ(recipeChanges.count, 2) << "the value, then the mode";
    EXPECT_EQ(session->renderQueue().lastID(), renders + 1);
    EXPECT_EQ(clock->pendingCount(), 0u) << "a final preview outside a gesture";
    // Within a gesture the preview waits on the clock and the history step is left to
    // endInteraction, which supplies the label. Outside a gesture, as above, nothing is left
    // pending.
    session->beginInteraction();
    session->setWhiteBalanceValue(-5, tint);
    EXPECT_EQ(session->whiteBalanceValue(tint), -5);
    EXPECT_EQ(tintChanges.count, 1);
    EXPECT_EQ(clock->pendingCount(), 1u) << "interactive during a gesture";
    EXPECT_EQ(session->history().entries().size(), steps) << "no step of its own";
    session->endInteraction("Tint -5");
    // Lets the preview that is waiting on the clock go ahead before the test ends.
    clock->advance(1s);
}

TEST_F(AutomaticTaskTest, AHistogramDragMovesItsZonesSliderAsOneStep) {
    session = loaded();
    using veldra::HistogramToneZone;
    const auto steps = session->history().entries().size();
    const auto start = session->recipe();

    session->updateHistogramDrag(HistogramToneZone::exposure, 0.25);
    EXPECT_EQ(session->recipe(), start) << "no drag began";

    session->beginHistogramDrag(HistogramToneZone::exposure);
    session->updateHistogramDrag(HistogramToneZone::exposure, 0.1);
    // The amount is the whole distance since the drag began, not an addition to the last one: 4 *
    // 0.125 = 0.5, where adding up both updates would give 0.9.
    session->updateHistogramDrag(HistogramToneZone::exposure, 0.125);
    EXPECT_EQ(session->recipe().light.exposure, 0.5);
    EXPECT_EQ(session->history().entries().size(), steps);
    EXPECT_EQ(clock->pendingCount(), 1u) << "interactive previews";
    session->endHistogramDrag(HistogramToneZone::exposure);
    EXPECT_EQ(lastLabel(*session), "Exposure +0.50");
    session->updateHistogramDrag(HistogramToneZone::exposure, 0.5);
    EXPECT_EQ(session->recipe().light.exposure, 0.5) << "the drag has ended";

    session->beginHistogramDrag(HistogramToneZone::shadows);
    // Shadows move by 200 for a full width, so -0.0625 gives -12.5, which is stored as -13.
    // Exposure uses a factor of 4 instead.
    session->updateHistogramDrag(HistogramToneZone::shadows, -0.0625);
    session->endHistogramDrag(HistogramToneZone::shadows);
    EXPECT_EQ(session->recipe().light.shadows, -13) << "-12.5 rounds away from zero";
    EXPECT_EQ(lastLabel(*session), "Shadows -13");

    // An end without a change commits nothing.
    const auto committed = session->history().entries().size();
    // No drag began for this zone, so there is no change to record.
    session->endHistogramDrag(HistogramToneZone::whites);
    EXPECT_EQ(session->history().entries().size(), committed);
    clock->advance(1s);
}

// A preview of 2 x 2 pixels of one colour, in the given region of the photo.
tessaly::PreviewResult preview(std::array<std::uint8_t, 3> rgb, platform::image::Rect region,
                               std::uint8_t alpha = 255) {
    // Two pixels of four bytes make rows of 8 bytes. The colour is stored as given and is not
    // multiplied by alpha; the region is in fractions of the photo.
    tessaly::PreviewResult result;
    auto& image = result.image;
    image.width = 2;
    image.height = 2;
    image.colorSpace = &platform::image::ColorSpace::sRGB();
    image.bytesPerRow = 8;
    for (int i = 0; i < 4; ++i) image.bytes.insert(image.bytes.end(), {rgb[0], rgb[1], rgb[2], alpha});
    result.outputSize = {2, 2};
    result.region = region;
    return result;
}

TEST_F(AutomaticTaskTest, ThePickerTakesTheEnginesBalanceElseThePreviewsColour) {
    session = loaded(rawCapabilities());
    const auto opened = session->recipe();
    // The preview's colour is what the picker falls back on when the engine offers no neutral
    // balance.
    ASSERT_EQ(opened.whiteBalance.mode, WhiteBalance::Mode::asShot);
    // Red twice blue in linear light: (185/255)^2.2 / (135/255)^2.2 = 2.00006.
    session->setPreview(preview({185, 160, 135}, {0, 0, 1, 1}));
    EXPECT_NEAR(session->previewColor({0.5, 0.5}).value()[0] / session->previewColor({0.5, 0.5}).value()[2], 2, 1e-4);

    struct Case {
        const char* name;
        WhiteBalance start;
        std::optional<tessaly::NeutralWhiteBalance> engine;
        platform::image::Rect region;
        platform::image::Point point;
        std::optional<WhiteBalance> expected;
    };
    const WhiteBalance asShot = opened.whiteBalance;
    // A red to blue ratio of 2 shifts the temperature by 90 on the 1e6 / K scale. From 6500 K that
    // is 153.85 + 90 = 243.85, or 4101 K; from 5000 K it is 200 + 90 = 290, or 3448 K. The start's
    // tint of 9 is not kept. Engine values are rounded, then held to at most 50000 and 150. A
    // point on the region's right edge already lies outside it.
    const Case cases[] = {
        {"as shot: from 6500 K", asShot, std::nullopt, {0, 0, 1, 1}, {0.75, 0.25},
         WhiteBalance(WhiteBalance::Mode::custom, 4101, 0)},
        {"custom: from its own temperature", WhiteBalance(WhiteBalance::Mode::custom, 5000, 9), std::nullopt,
         {0, 0, 1, 1}, {0.75, 0.25}, WhiteBalance(WhiteBalance::Mode::custom, std::round(1e6 / (90 + 200.0)), 0)},
        {"the engine's, rounded half away from zero", asShot, tessaly::NeutralWhiteBalance{4321.5, -2.5},
         {0, 0, 1, 1}, {0.75, 0.25}, WhiteBalance(WhiteBalance::Mode::custom, 4322, -3)},
        {"the engine's, limited to the range", asShot, tessaly::NeutralWhiteBalance{90000, 400}, {0, 0, 1, 1},
         {0.5, 0.5}, WhiteBalance(WhiteBalance::Mode::custom, 50000, 150)},
        {"outside the rendered region", asShot, std::nullopt, {0.5, 0, 0.5, 1}, {0.25, 0.5}, std::nullopt},
        {"right edge of the region", asShot, std::nullopt, {0, 0, 0.5, 1}, {0.5, 0.5}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the opened recipe, so a balance picked in one case does not carry
        // over into the next.
        auto recipe = opened;
        recipe.whiteBalance = c.start;
        session->setRecipe(recipe);
        // The tool's own render comes first, so it cannot replace the preview set here.
        session->setTool(EditorTool::whiteBalancePicker);
        finishRenders(*session);
        session->setPreview(preview({185, 160, 135}, c.region));
        engine->neutral = c.engine;
        // Counted after the setup, whose own history steps must not be mistaken for the picker's.
        const auto steps = session->history().entries().size();

        EXPECT_EQ(QCoro::waitFor(session->pickWhiteBalance(c.point)), c.expected.has_value());
        // The picker is put away whether or not it found a colour.
        EXPECT_EQ(session->tool(), EditorTool::none);
        if (c.expected) {
            EXPECT_EQ(session->recipe().whiteBalance, *c.expected);
            EXPECT_EQ(lastLabel(*session), "White Balance: Picker");
        } else {
            EXPECT_EQ(session->recipe(), recipe);
            EXPECT_EQ(session->history().entries().size(), steps);
        }
    }
    finishRenders(*session);
    // The last case left the engine without a balance, so with the preview gone there is no source
    // to pick from.
    session->setPreview(std::nullopt);
    session->setRecipe(opened);
    EXPECT_FALSE(QCoro::waitFor(session->pickWhiteBalance({0.5, 0.5}))) << "no preview";
    EXPECT_EQ(session->recipe(), opened);
}

TEST_F(AutomaticTaskTest, ThePreviewColourIsThePixelUnderThePointAsEightBitSRGB) {
    session = loaded();
    // The region covers x from 0.25 to 0.75 and y from 0.5 to 1, so each of the 2 x 2 pixels spans
    // 0.25 of the photo both ways.
    auto result = preview({0, 0, 0}, {0.25, 0.5, 0.5, 0.5});
    // Top right pixel (1, 0) white; a half-transparent one at (0, 1).
    for (int c = 0; c < 3; ++c) result.image.bytes[4 + std::size_t(c)] = 255;
    // Pixel (0, 1) starts at byte 8, after one row of 8 bytes, and byte 11 is its alpha. Red 255
    // at alpha 128 counts as 128.
    result.image.bytes[8] = 255;
    result.image.bytes[11] = 128;
    session->setPreview(result);
    // (0.74 - 0.25) / 0.5 * 2 = 1.96 gives column 1, the white pixel. Rounding to the nearest
    // would give 2, outside the image.
    EXPECT_EQ(session->previewColor({0.74, 0.5}), (std::array<double, 3>{1, 1, 1})) << "x and y rounded down";
    // In y, (0.74 - 0.5) / 0.5 * 2 = 0.96 still gives row 0; 0.76 in the next check gives 1.04 and
    // so row 1.
    EXPECT_EQ(session->previewColor({0.26, 0.74}), (std::array<double, 3>{0, 0, 0}));
    EXPECT_NEAR(session->previewColor({0.26, 0.76}).value()[0], std::pow(128.0 / 255, 2.2), 1e-12)
        << "alpha premultiplied";
    // The left and top edges belong to the region, the right and bottom ones do not, so a column
    // or row of 2 cannot arise. NaN counts as outside.
    EXPECT_EQ(session->previewColor({0.75, 0.5}), std::nullopt) << "right edge";
    EXPECT_EQ(session->previewColor({0.5, 1.0}), std::nullopt) << "bottom edge";
    EXPECT_EQ(session->previewColor({0.5, 0.49}), std::nullopt);
    EXPECT_EQ(session->previewColor({std::nan(""), 0.6}), std::nullopt);
}

TEST_F(AutomaticTaskTest, AutoStraightenAppliesOnlyAFoundTiltWithinFortyFiveDegrees) {
    const auto level = "The horizon is already level.";
    const auto noHorizon = "No tilted horizon was found \u2014 the photo looks level.";
    struct Case {
        const char* name;
        std::optional<double> detected;
        bool fails;
        double current;
        bool flipHorizontal;
        bool flipVertical;
        std::optional<double> applied;
        std::string text; // label or notice
    };
    // The limit of 45 degrees is inclusive both ways. Angles are rounded to tenths before they are
    // compared with the current one: 1.04 becomes 1.0 and counts as level, while 0.3 against 0.2
    // is applied. One flip mirrors the picture and so turns the sign; two flips cancel out. The
    // failing case carries a usable 1.0, so it passes only if the exception is treated as no
    // horizon.
    const Case cases[] = {
        {"45 is accepted", 45.0, false, 0, false, false, 45.0, "Auto Straighten +45.0\u00b0"},
        {"-45 is accepted", -45.0, false, 0, false, false, -45.0, "Auto Straighten -45.0\u00b0"},
        {"beyond 45", 45.05, false, 0, false, false, std::nullopt, noHorizon},
        {"none found", std::nullopt, false, 0, false, false, std::nullopt, noHorizon},
        {"not a number", std::nan(""), false, 0, false, false, std::nullopt, noHorizon},
        {"the detector fails", 1.0, true, 0, false, false, std::nullopt, noHorizon},
        {"rounds to the current angle", 1.04, false, 1.0, false, false, std::nullopt, level},
        {"one tenth from the current angle", 0.3, false, 0.2, false, false, 0.3, "Auto Straighten +0.3\u00b0"},
        {"horizontal flip", 2.0, false, 0, true, false, -2.0, "Auto Straighten -2.0\u00b0"},
        {"vertical flip", 2.0, false, 0, false, true, -2.0, "Auto Straighten -2.0\u00b0"},
        {"both flips", 2.0, false, 0, true, true, 2.0, "Auto Straighten +2.0\u00b0"},
        {"half a tenth rounds away from zero", -1.25, false, 0, false, false, -1.3, "Auto Straighten -1.3\u00b0"},
        {"rounds to zero", -0.04, false, 1.0, false, false, 0.0, "Auto Straighten +0.0\u00b0"},
    };
    // The service is handed over once, when the session is made, so it reads the case through this
    // shared pointer. The loop must set it before each call.
    auto current = std::make_shared<const Case*>(nullptr);
    auto sizes = std::make_shared<std::vector<std::int64_t>>();
    EditorSession::Services services;
    services.horizonAngle = [current, sizes](const platform::image::BitmapImage& image) -> std::optional<double> {
        sizes->push_back(std::max(image.width, image.height));
        if ((*current)->fails) throw std::runtime_error("no lines");
        return (*current)->detected;
    };
    QSettings().setValue("SidecarTipShown", true);
    session = loaded(bitmapCapabilities({1600, 1200}), services);
    const auto opened = session->recipe();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *current = &c;
        auto recipe = opened;
        recipe.geometry.angle = c.current;
        recipe.geometry.flipHorizontal = c.flipHorizontal;
        recipe.geometry.flipVertical = c.flipVertical;
        session->setRecipe(recipe);
        // Clears what the previous case left, so that a notice seen below belongs to this one.
        session->setNotice(std::nullopt);

        const auto label = QCoro::waitFor(session->autoStraighten());
        if (c.applied) {
            EXPECT_EQ(label, c.text);
            EXPECT_EQ(session->recipe().geometry.angle, *c.applied);
            // -0.04 rounds to zero and must be stored without a minus sign. The comparison above
            // cannot tell, since -0.0 equals 0.0, and the label would read -0.0.
            EXPECT_FALSE(std::signbit(session->recipe().geometry.angle) && *c.applied == 0);
            EXPECT_EQ(lastLabel(*session), c.text);
            EXPECT_EQ(session->notice(), std::nullopt);
        } else {
            EXPECT_EQ(label, std::nullopt);
            EXPECT_EQ(session->recipe(), recipe);
            EXPECT_EQ(session->notice(), c.text);
        }
    }
    // The photo is 1600 x 1200, so the detector does not get it at full size.
    EXPECT_EQ(sizes->front(), 1024) << "detected on the 1024-pixel segmentation source";
    clock->advance(3s);
    EXPECT_EQ(session->notice(), std::nullopt) << "notices show for 3 seconds";
    finishRenders(*session);
}

TEST_F(AutomaticTaskTest, TheFourReadsGoBeforeWorkAlreadyWaitingInThePool) {
    auto* pool = QThreadPool::globalInstance();
    // No idle thread left from earlier work that could pick up the waiting work.
    pool->waitForDone();
    const int threads = pool->maxThreadCount();
    // With a single thread, jobs run one after another and the recorded order is the order in
    // which the pool chose them.
    pool->setMaxThreadCount(1);
    std::promise<void> release;
    auto held = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> order;
    // Runs on pool threads, hence the lock.
    const auto record = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    // The one thread is busy and other work waits when the session starts its reads.
    auto busy = QtConcurrent::run([held] { held.wait(); });
    auto waiting = QtConcurrent::run([&] { record("waiting work"); });
    EditorSession::Services services;
    services.readMetadata = [&](const std::filesystem::path&) {
        record("metadata");
        return std::optional<tessaly::PhotoMetadata>();
    };
    services.embeddedPreview = [&](const std::filesystem::path&, int) {
        record("embedded preview");
        return std::optional<platform::image::BitmapImage>();
    };
    // The reads are queued behind the waiting work, so they can come first only by a higher
    // priority.
    auto reading = makeSession(bitmapCapabilities(), std::nullopt, nullptr, services);
    // Must follow makeSession: released earlier, the thread could take the waiting work before any
    // read was queued.
    release.set_value();
    // The pool's own wait: a future's wait would take the waiting work onto this thread.
    finishReads();
    // The pool is shared by the whole process, so its size is put back before the assertion below,
    // which leaves the test when it fails.
    pool->setMaxThreadCount(threads);
    // Two of the reads record themselves, plus the waiting work. Which read comes first is left
    // open; what counts is that the waiting work is last.
    ASSERT_EQ(order.size(), 3u) << ::testing::PrintToString(order);
    EXPECT_EQ(order.back(), "waiting work") << ::testing::PrintToString(order);
}

} // namespace
} // namespace session_tests
