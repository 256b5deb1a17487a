// The RAW Engine, Smart Adjustments and Info panels and the clipping options on real sessions.

#include <QCheckBox>
#include <QComboBox>
#include <QAbstractItemView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "PanelTestSupport.h"
#include "VodazVivo/canvas/views/HistogramView.h"
#include "VodazVivo/panels/HistogramBlock.h"
#include "VodazVivo/panels/InfoSection.h"
#include "VodazVivo/panels/RAWSection.h"
#include "VodazVivo/panels/SmartSection.h"
#include "VodazVivo/session/EditorSession.h"

namespace panels_tests {
namespace {

using vodaz::RAWSection;

// The numbers are picked so that tests can tell sources and roundings apart. The default decoder
// is the second of two, so showing it differs from showing the first; 5432.5 K and tint -3.5 lie
// on halves, so the rounding shows in the text. Each call returns a fresh object, which a test may
// change before it opens the section.
tessaly::SourceCapabilities rawCapabilities() {
    tessaly::SourceCapabilities capabilities(tessaly::SourceKind::raw, {600, 400});
    capabilities.decoderVersions = {"1", "2"};
    capabilities.defaultDecoderVersion = "2";
    capabilities.supportsHighlightRecovery = false;
    capabilities.supportsSharpness = true;
    capabilities.defaultSharpness = 0.3;
    capabilities.asShotTemperature = 5432.5;
    capabilities.asShotTint = -3.5;
    capabilities.baselineExposure = -0.5;
    return capabilities;
}

class RAWTest : public PanelTest {
protected:
    // Each test calls this itself because the capabilities differ from test to test; until then
    // both members are null. The section is built on the session, so the session has to be
    // assigned first.
    void open(tessaly::SourceCapabilities capabilities) {
        session = loadedSession(std::move(capabilities));
        section = std::make_unique<RAWSection>(session);
        show(*section, {320, 700});
    }
    void TearDown() override {
        // The section is destroyed before the base fixture tears down, so no widget of this test
        // is still watching the session at that point.
        section.reset();
        PanelTest::TearDown();
    }
    std::shared_ptr<vodaz::EditorSession> session;
    std::unique_ptr<RAWSection> section;
};

TEST_F(RAWTest, ANonRawFileShowsOnlyTheNoteUntilRawCapabilitiesArrive) {
    open(session_tests::bitmapCapabilities());
    // An assertion rather than an expectation, because the next line dereferences the note.
    ASSERT_NE(section->notRawNote(), nullptr);
    EXPECT_EQ(section->notRawNote()->text(), "This photo is not a RAW file; RAW engine settings do not apply.");
    EXPECT_EQ(section->decoderPicker(), nullptr);
    EXPECT_TRUE(section->sliderRows().empty());
    saveScreenshot(*section, "raw-jpeg");

    // Capabilities that are absent count like a file that is not RAW: the note stays. When RAW
    // capabilities arrive, the same section object swaps the note for the controls, so the
    // accessors are asked again after each change instead of keeping an earlier pointer.
    session->setCapabilities(std::nullopt);
    EXPECT_NE(section->notRawNote(), nullptr);
    session->setCapabilities(rawCapabilities());
    EXPECT_EQ(section->notRawNote(), nullptr);
    EXPECT_NE(section->decoderPicker(), nullptr);
}

TEST_F(RAWTest, ARawFileShowsItsSettingsAndFacts) {
    auto capabilities = rawCapabilities();
    // Support for local tone mapping does not move the sharpening row: it is at index 2 here, and
    // also in the step test below, which leaves this flag as it was.
    capabilities.supportsLocalToneMap = true;
    open(capabilities);
    EXPECT_EQ(section->decoderPicker()->currentText(), "2") << "the engine's default while the recipe holds none";
    EXPECT_FALSE(section->highlightRecoverySwitch()->isEnabled());
    EXPECT_TRUE(section->gamutMappingSwitch()->isEnabled());
    ASSERT_EQ(section->sliderRows().size(), 3u) << "no moire support";
    EXPECT_EQ(section->sliderRows()[2]->slider().title, "Capture Sharpening");
    EXPECT_EQ(section->sliderRows()[2]->slider().defaultValue, 0.3);
    EXPECT_EQ(section->sliderRows()[2]->field()->text(), "0.30");
    // Both halves round away from zero: 5432.5 becomes 5433 and -3.5 becomes -4.
    EXPECT_EQ(section->asShotValue()->text(), "5433 K, tint -4") << "as the Light panel's As Shot writes them";
    EXPECT_EQ(section->baselineExposureValue()->text(), "-0.50 EV");
    // Both sides are reduced to a bool, so the check holds whether or not these capabilities list
    // unsupported features: the block exists exactly when the list has entries.
    EXPECT_EQ(section->unsupportedBlock() != nullptr, !capabilities.unsupportedFeatures().empty());
    saveScreenshot(*section, "raw-dng");
}

TEST_F(RAWTest, FactsAreFormattedForEveryValue) {
    // The last pair fixes the order of work: -0.001 rounds to zero at two decimals and must then
    // carry a plus, so the sign has to follow the rounded number and not the raw one. Zero itself
    // is written with a plus too.
    const struct {
        double ev;
        const char* text;
    } baselines[] = {{0, "+0.00 EV"}, {-0.5, "-0.50 EV"}, {0.345, "+0.35 EV"}, {-0.001, "+0.00 EV"}};
    for (const auto& [ev, text] : baselines) EXPECT_EQ(RAWSection::baselineExposureText(ev, QLocale::c()), text) << ev;
    // The decimal sign comes from the locale passed in, not from the default one.
    EXPECT_EQ(RAWSection::baselineExposureText(1.5, QLocale(QLocale::German)), "+1,50 EV");
    EXPECT_EQ(RAWSection::asShotText(5200, 8), "5200 K, tint 8");
    EXPECT_EQ(RAWSection::asShotText(5432.5, 0.4), "5433 K, tint 0");
    // One unusable value replaces the whole text with a dash, whichever of the two it is: first a
    // temperature that is no number, then a tint that is finite but absurdly large.
    EXPECT_EQ(RAWSection::asShotText(std::nan(""), 0), "—");
    EXPECT_EQ(RAWSection::asShotText(5000, 1e300), "—");
}

TEST_F(RAWTest, SwitchesPickerAndEngineSlidersMakeOneStepEach) {
    open(rawCapabilities());
    auto* gamut = section->gamutMappingSwitch();
    ASSERT_TRUE(gamut->isChecked());
    // On the box itself: a switch only takes clicks on its box and title.
    const QPoint box(6, gamut->height() / 2);
    QTest::mouseClick(gamut, Qt::LeftButton, {}, box);
    QTest::mouseClick(gamut, Qt::LeftButton, {}, box);
    // Highlight recovery cannot be switched here.
    QTest::mouseClick(section->highlightRecoverySwitch(), Qt::LeftButton, {}, box);
    // The list is compared whole, so it also proves that the third click, on the disabled switch,
    // left no step.
    EXPECT_EQ(steps(*session), (std::vector<std::string>{"Gamut Mapping Off", "Gamut Mapping On"}));

    auto* picker = section->decoderPicker();
    picker->showPopup();
    auto* list = picker->view();
    // The popup is a window of its own and must be exposed before its row can be hit. The row
    // clicked is the first, version 1, because version 2 is already shown as the default and
    // choosing it would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    EXPECT_EQ(session->recipe().raw.decoderVersion, "1");
    EXPECT_EQ(steps(*session).back(), "Decoder Version 1");
    EXPECT_EQ(picker->currentText(), "1");

    auto& sharpening = *section->sliderRows()[2];
    // This is what the recipe holds, which may be no value at all, and not the 0.30 on screen.
    // Undo has to bring back that state rather than write the default into the recipe.
    const auto before = session->recipe().raw.sharpness;
    type(sharpening, "0.35");
    EXPECT_EQ(session->recipe().raw.sharpness, 0.35);
    EXPECT_EQ(steps(*session).back(), "Capture Sharpening +0.35");
    session->undo();
    EXPECT_EQ(session->recipe().raw.sharpness, before);
    EXPECT_EQ(sharpening.field()->text(), "0.30");

    // A recipe without a value shows the engine's default.
    auto recipe = session->recipe();
    recipe.raw.sharpness = 0.5;
    // The recipe is edited as a copy and handed over whole, without touching the row, so the field
    // can change only by following the session.
    session->applyEdit(recipe, "Set");
    EXPECT_EQ(sharpening.field()->text(), "0.50");
    recipe.raw.sharpness.reset();
    session->applyEdit(recipe, "Unset");
    EXPECT_EQ(sharpening.field()->text(), "0.30");
}

TEST_F(PanelTest, SmartButtonsRunTheSessionsTasksAndTheIndicatorFollowsTheAnalysis) {
    auto session = loadedSession();
    vodaz::SmartSection smart(session);
    show(smart, {360, 200});
    // The flag is set by hand, with no task running, so both changes of the indicator can be
    // checked without waiting.
    session->setIsAnalyzing(true);
    EXPECT_TRUE(smart.busyIndicator()->isVisible());
    saveScreenshot(smart, "smart-analyzing");
    session->setIsAnalyzing(false);
    EXPECT_FALSE(smart.busyIndicator()->isVisible());

    // Moving the strength records nothing.
    type(*smart.strengthRow(), "37");
    EXPECT_EQ(session->dynamicRangeStrength(), 37);
    EXPECT_TRUE(steps(*session).empty());
    QTest::mouseClick(smart.recoverButton(), Qt::LeftButton);
    EXPECT_TRUE(smart.recoverButton()->isEnabled()) << "never disabled while a task runs";
    // A flag that reads false would not show by itself that the task recorded its result, so the
    // wait also asks for a step. It gives up after ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isAnalyzing() && !steps(*session).empty(); }, 10000));
    EXPECT_EQ(steps(*session), std::vector<std::string>{"Recover Dynamic Range 37"});

    // This time the strength is changed in the session, to check the other direction: the row has
    // to pick it up.
    session->setDynamicRangeStrength(60);
    EXPECT_EQ(smart.strengthRow()->field()->text(), "60");
    QTest::mouseClick(smart.autoButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isAnalyzing(); }, 10000));
    QCoreApplication::processEvents();
    const auto labels = steps(*session);
    // Auto may find nothing to change, so two outcomes pass: still just the step from before, or a
    // new last step named Auto. That is also why the wait above does not ask for a step. Reading
    // the last label is fine because the recovery has already left one.
    EXPECT_TRUE(labels.size() == 1 || labels.back() == "Auto") << labels.back();
    saveScreenshot(smart, "smart");
}

TEST_F(PanelTest, ClippingOptionsEditTheSessionsSettingsWithoutSteps) {
    auto session = loadedSession();
    vodaz::HistogramBlock block(session);
    show(block, {320, 60});
    auto* row = block.options();
    EXPECT_EQ(row->thresholdPicker()->currentText(), "100%");
    QTest::mouseClick(row->zebraToggle(), Qt::LeftButton);
    EXPECT_TRUE(session->clipping().zebra);
    QTest::mouseClick(row->heatmapToggle(), Qt::LeftButton);
    EXPECT_TRUE(session->clipping().heatmap);
    EXPECT_TRUE(steps(*session).empty());

    // Starting from a copy of the current settings keeps the zebra and heatmap switched on above;
    // only the threshold differs.
    auto clipping = session->clipping();
    clipping.highlightThreshold = 0.9;
    session->setClipping(clipping);
    EXPECT_EQ(row->thresholdPicker()->currentIndex(), -1) << "a threshold matching no item selects none";
    clipping.highlightThreshold = 0.98;
    session->setClipping(clipping);
    EXPECT_EQ(row->thresholdPicker()->currentText(), "98%");
    saveScreenshot(block, "histogram-block");
}

TEST_F(PanelTest, AHistogramDragOnExposureEndsAsOneStep) {
    auto session = loadedSession();
    vodaz::HistogramBlock block(session);
    show(block, {320, 200});
    // An eighth of the chart's width is 0.5 EV: make that a whole number of pixels.
    auto* chart = block.histogramView()->chart();
    // With a chart 301 wide the remainder is 5, so the block grows by 3 and the chart should reach
    // 304. The events are processed so that the layout takes the new size, and the assertion below
    // stops the test if the chart did not grow along with the block.
    if (const int extra = chart->width() % 8) {
        block.resize(block.width() + 8 - extra, block.height());
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(chart->width() % 8, 0);
    // For a width of 304 the press is at 152, the first move at 171 and the last at 190. That is
    // 38 pixels, an eighth of the width, hence 0.5 EV; the move halfway must not become a step of
    // its own.
    const int start = chart->width() / 2, y = chart->height() / 2;
    QTest::mousePress(chart, Qt::LeftButton, {}, {start, y});
    QTest::mouseMove(chart, {start + chart->width() / 16, y});
    QTest::mouseMove(chart, {start + chart->width() / 8, y});
    QTest::mouseRelease(chart, Qt::LeftButton, {}, {start + chart->width() / 8, y});
    EXPECT_EQ(steps(*session), std::vector<std::string>{"Exposure +0.50"});
    settle(*session);
    saveScreenshot(block, "histogram-block-with-histogram");
}

TEST(InfoRows, OnlyKnownFactsShowInTheirOrderAndForm) {
    tessaly::PhotoMetadata onlyDate;
    onlyDate.captureDate = veldra::dateFromISO8601("2024-06-01T12:00:00Z");
    const auto dateRows = vodaz::InfoSection::rows("a.jpg", onlyDate);
    ASSERT_EQ(dateRows.size(), 2u);
    EXPECT_EQ(dateRows[0], (std::pair<QString, QString>{"File", "a.jpg"}));
    EXPECT_EQ(dateRows[1].first, "Captured");
    // Just the year is checked, so neither the date format nor the local time zone matters: noon
    // UTC on the first of June falls in 2024 everywhere.
    EXPECT_TRUE(dateRows[1].second.contains("2024")) << dateRows[1].second.toStdString();

    tessaly::PhotoMetadata full;
    full.cameraMake = "Make";
    full.cameraModel = "Model";
    full.pixelWidth = 6000;
    full.pixelHeight = 4000;
    // The orientation neither gets a row nor swaps the sides: the expected dimensions stay 6000 ×
    // 4000.
    full.orientation = 6;
    full.latitude = 47.3769;
    full.longitude = 8.5417;
    full.iptcKeywords = {"sea", "sunset"};
    full.exposureCompensation = 0.7;
    std::vector<std::pair<QString, QString>> expected{{"File", "b.dng"},
                                                      {"Camera", "Make Model"},
                                                      {"Exposure Comp.", "+0.7 EV"},
                                                      {"Dimensions", "6000 × 4000"},
                                                      {"Location", "47.37690, 8.54170"},
                                                      {"Keywords", "sea, sunset"}};
    // Under a German default, a formatter that followed it would write 0,7 and 47,37690, and the
    // comparison would fail.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(vodaz::InfoSection::rows("b.dng", full), expected) << "numbers never follow the locale";
    // The default locale is shared by the whole process, so it is put back before anything else
    // runs. A failed expectation above does not skip this line.
    QLocale::setDefault(QLocale::c());
    // An empty keyword list has to drop its row instead of showing a blank one. Keywords come
    // last, so removing the last expected pair is enough.
    full.iptcKeywords.clear();
    expected.pop_back();
    EXPECT_EQ(vodaz::InfoSection::rows("b.dng", full), expected);
}

TEST_F(PanelTest, InfoFollowsTheSessionsMetadata) {
    auto session = loadedSession();
    vodaz::InfoSection info(session);
    show(info, {320, 240});
    tessaly::PhotoMetadata metadata;
    metadata.cameraModel = "Camera X";
    metadata.pixelWidth = 60;
    metadata.pixelHeight = 40;
    session->setMetadata(metadata);
    // The three rows are the file, the camera and the dimensions. The file name is not part of the
    // metadata set here; it comes from the session.
    ASSERT_EQ(info.rows().size(), 3u);
    EXPECT_EQ(info.rows()[0].second, "photo.jpg");
    saveScreenshot(info, "info");
    session->setMetadata(std::nullopt);
    // Without metadata even the file row goes, and a label takes the place of the rows.
    EXPECT_TRUE(info.rows().empty());
    EXPECT_FALSE(info.findChildren<QLabel*>().isEmpty());
    EXPECT_EQ(info.findChildren<QLabel*>().back()->text(), "No metadata");
}

} // namespace
} // namespace panels_tests
