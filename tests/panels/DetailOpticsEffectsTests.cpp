// The Detail, Optics and Effects panels on real sessions: which rows the file's engine allows,
// the notes, the neural denoise row following its setting, the Masking drag showing the mask,
// and the lens-corrections switch as history steps.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "PanelTestSupport.h"
#include "VodazVivo/panels/DetailSection.h"
#include "VodazVivo/panels/CollapsibleSection.h"
#include "VodazVivo/panels/EffectsSection.h"
#include "VodazVivo/panels/InspectorView.h"
#include "VodazVivo/panels/OpticsSection.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/settings/SettingsStore.h"

namespace panels_tests {
namespace {

using vodaz::DetailSection;
using vodaz::OpticsSection;

// A base that tests extend with single support flags. As it stands, the Luminance row is disabled
// for it, which the test for unknown capabilities uses.
tessaly::SourceCapabilities raw() { return tessaly::SourceCapabilities(tessaly::SourceKind::raw, {600, 400}); }

// Keeps the order of the rows, so one comparison covers every state and also the number of rows.
std::vector<bool> enabledFlags(const DetailSection& detail) {
    std::vector<bool> flags;
    for (auto* row : detail.sliderRows()) flags.push_back(row->control()->isEnabled());
    return flags;
}

class DetailTest : public PanelTest {
protected:
    // The model counts as unavailable unless a test says otherwise, so results do not depend on
    // what is installed on the machine. The callback captures the fixture, which outlives the
    // panel because TearDown() destroys the panel first.
    void open(tessaly::SourceCapabilities capabilities, bool modelAvailable = false) {
        session = loadedSession(std::move(capabilities));
        detail = std::make_unique<DetailSection>(session, [this] { ++settingsOpened; }, modelAvailable);
        show(*detail, {320, 1100});
    }
    void TearDown() override {
        detail.reset();
        PanelTest::TearDown();
    }
    std::shared_ptr<vodaz::EditorSession> session;
    std::unique_ptr<DetailSection> detail;
    int settingsOpened = 0;
};

TEST_F(DetailTest, AJpegEnablesEveryNoiseRowAndNamesTheBitmapEngine) {
    open(session_tests::bitmapCapabilities());
    // Also fixes the number of rows at ten, since vectors of different lengths are never equal.
    EXPECT_EQ(enabledFlags(*detail), std::vector<bool>(10, true));
    EXPECT_EQ(detail->note()->text(), "Noise reduction runs in Tessaly.");
    saveScreenshot(*detail, "detail-jpeg");
}

TEST_F(DetailTest, ARawFileWithoutLuminanceSupportDisablesTheThreeLuminanceRows) {
    auto capabilities = raw();
    capabilities.supportsLuminanceNoiseReduction = false;
    capabilities.supportsDetail = false;
    capabilities.supportsContrast = false;
    open(capabilities);
    // Positions 4 to 6 are Luminance with its detail and contrast, matching the three flags
    // switched off above. The other seven rows do not depend on them.
    const std::vector<bool> expected{true, true, true, true, false, false, false, true, true, true};
    EXPECT_EQ(enabledFlags(*detail), expected);
    EXPECT_EQ(detail->sliderRows()[4]->slider().title, "Luminance");
    EXPECT_EQ(detail->note()->text(), "Luminance and color noise reduction run in the LibRaw engine; smoothness is "
                                      "applied afterwards.");
    saveScreenshot(*detail, "detail-dng");

    // Support for the detail alone enables its row only.
    capabilities.supportsDetail = true;
    // The panel is already open, so the rows have to react to the new capabilities without being
    // built again. Luminance itself stays off, as its own flag is still false.
    session->setCapabilities(capabilities);
    EXPECT_EQ(enabledFlags(*detail)[4], false);
    EXPECT_EQ(enabledFlags(*detail)[5], true);
}

TEST_F(DetailTest, UnknownCapabilitiesCountAsABitmapUntilRawOnesArrive) {
    open(session_tests::bitmapCapabilities());
    // With no capabilities known, rows and note must read as for a bitmap. The raw ones set
    // afterwards have to replace that state in the open panel.
    session->setCapabilities(std::nullopt);
    EXPECT_EQ(enabledFlags(*detail), std::vector<bool>(10, true));
    EXPECT_EQ(detail->note()->text(), "Noise reduction runs in Tessaly.");
    session->setCapabilities(raw());
    EXPECT_FALSE(detail->sliderRows()[4]->control()->isEnabled());
    EXPECT_TRUE(detail->note()->text().contains("LibRaw engine"));
}

TEST_F(DetailTest, NeuralDenoiseFollowsItsSettingAndOffersTheSettings) {
    open(session_tests::bitmapCapabilities(), /*modelAvailable=*/false);
    auto* neural = detail->neuralRow();
    // A precondition: the settings store is shared, and a value left in it would decide the row's
    // state in place of the argument passed to open().
    EXPECT_FALSE(platform::settings::SettingsStore::shared().contains("NeuralModelInstalled"));
    EXPECT_FALSE(neural->sliderRow()->control()->isEnabled());
    EXPECT_TRUE(neural->hint()->isVisible());
    EXPECT_EQ(neural->sliderRow()->slider().help, "Blends in the installed ONNX denoise model");
    QTest::mouseClick(neural->openSettingsButton(), Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 1);

    // Nothing is reopened between these writes, so the row and the hint must follow the store as
    // it changes. They are opposites: the hint shows exactly while the slider is disabled.
    platform::settings::SettingsStore::shared().setValue("NeuralModelInstalled", true);
    EXPECT_TRUE(neural->sliderRow()->control()->isEnabled());
    EXPECT_FALSE(neural->hint()->isVisible());
    platform::settings::SettingsStore::shared().setValue("NeuralModelInstalled", false);
    EXPECT_FALSE(neural->sliderRow()->control()->isEnabled());
    EXPECT_TRUE(neural->hint()->isVisible());
}

TEST_F(PanelTest, TheInspectorHandsOpenSettingsToTheDetailPanel) {
    auto session = loadedSession();
    vodaz::InspectorView inspector(session, nullptr);
    int opened = 0;
    inspector.setOpenSettings([&] { ++opened; });
    inspector.setExpanded(vodaz::InspectorPanel::detail, true);
    show(inspector, {320, 900});
    // The cast is unchecked and holds only as long as the inspector uses a DetailSection as the
    // body of this panel.
    auto* detail = static_cast<DetailSection*>(inspector.section(vodaz::InspectorPanel::detail)->body());
    // Whatever model this machine has, the hint is there while the setting says none is installed.
    platform::settings::SettingsStore::shared().setValue("NeuralModelInstalled", false);
    detail->neuralRow()->openSettingsButton()->click();
    EXPECT_EQ(opened, 1);
}

// As long as the setting has no value, the model's availability decides. The setting is not
// written here, so the row can only be enabled through the argument.
TEST_F(DetailTest, ALoadedModelEnablesNeuralDenoiseWhileTheSettingWasNeverWritten) {
    open(session_tests::bitmapCapabilities(), /*modelAvailable=*/true);
    EXPECT_TRUE(detail->neuralRow()->sliderRow()->control()->isEnabled());
    EXPECT_FALSE(detail->neuralRow()->hint()->isVisible());
}

TEST_F(DetailTest, AMaskingDragShowsTheMaskUntilItsCommit) {
    open(session_tests::bitmapCapabilities());
    auto& masking = *detail->sliderRows()[3];
    ASSERT_EQ(masking.slider().title, "Masking");
    int duringDrag = 0;
    // Counting the calls matters because the checks sit inside the callback: if it never ran, they
    // would pass unseen. The count is asserted after the drag.
    drag(*masking.control(), 0, 40, [&] {
        ++duringDrag;
        EXPECT_TRUE(session->showSharpeningMask());
        EXPECT_TRUE(session->pipelineOptions().showSharpeningMask) << "the interactive previews show the mask";
    });
    ASSERT_GT(duringDrag, 0);
    EXPECT_FALSE(session->showSharpeningMask());
    EXPECT_FALSE(session->pipelineOptions().showSharpeningMask) << "the final preview shows the photo";
    ASSERT_EQ(steps(*session).size(), 1u);
    // Only the start of the label is compared, as a drag in pixels may end slightly beside 40.
    EXPECT_EQ(steps(*session)[0].rfind("Masking ", 0), 0u) << steps(*session)[0];

    // A reset sets and clears it around its step too.
    int maskChanges = 0;
    QObject::connect(session.get(), &vodaz::EditorSession::showSharpeningMaskChanged, [&] { ++maskChanges; });
    doubleClickTitle(masking);
    // One change turns the mask on and one turns it off, so after the reset the flag is false
    // again. Checking the final flag alone would not show that the mask had been on.
    EXPECT_EQ(maskChanges, 2);
    EXPECT_FALSE(session->showSharpeningMask());
    EXPECT_EQ(steps(*session).back(), "Reset Masking");
}

class OpticsTest : public PanelTest {
protected:
    void open(tessaly::SourceCapabilities capabilities) {
        session = loadedSession(std::move(capabilities));
        optics = std::make_unique<OpticsSection>(session);
        show(*optics, {320, 400});
    }
    // The panel is destroyed before the base class cleans up. The session is a member and lives
    // until the fixture itself goes.
    void TearDown() override {
        optics.reset();
        PanelTest::TearDown();
    }
    std::shared_ptr<vodaz::EditorSession> session;
    std::unique_ptr<OpticsSection> optics;
};

TEST_F(OpticsTest, WithoutAProfileTheSwitchIsInertAndTheNoteShows) {
    open(session_tests::bitmapCapabilities());
    EXPECT_FALSE(optics->lensCorrectionSwitch()->isEnabled());
    // Although it cannot be used, the switch still shows what the recipe holds and not a fixed
    // state.
    EXPECT_EQ(optics->lensCorrectionSwitch()->isChecked(), session->recipe().optics.lensCorrection);
    EXPECT_TRUE(optics->note()->isVisible());
    EXPECT_EQ(optics->note()->text(),
              "The LibRaw engine has no correction profile for this file. Use the manual controls below.");
    for (auto* row : optics->sliderRows()) EXPECT_TRUE(row->control()->isEnabled());
    // The click lands on the box itself, so the empty step list is due to the switch being
    // disabled and not to a missed target.
    QTest::mouseClick(optics->lensCorrectionSwitch(), Qt::LeftButton, {}, {6, 10});
    EXPECT_TRUE(steps(*session).empty());
    saveScreenshot(*optics, "optics-jpeg");

    // Unknown capabilities are treated like missing support: no profile can be assumed, so the
    // switch stays disabled and the note stays visible.
    session->setCapabilities(std::nullopt);
    EXPECT_FALSE(optics->lensCorrectionSwitch()->isEnabled());
    EXPECT_TRUE(optics->note()->isVisible());
}

TEST_F(OpticsTest, TheSwitchOnASupportedRawMakesOneStepPerChange) {
    auto capabilities = raw();
    capabilities.supportsLensCorrection = true;
    open(capabilities);
    auto* box = optics->lensCorrectionSwitch();
    EXPECT_TRUE(box->isEnabled());
    EXPECT_FALSE(optics->note()->isVisible());
    saveScreenshot(*optics, "optics-dng");

    // The correction is switched on through a named edit first, so the clicks start from a known
    // state whatever the default is. The first click then has to disable and the second to enable.
    auto recipe = session->recipe();
    recipe.optics.lensCorrection = true;
    session->applyEdit(recipe, "On first");
    ASSERT_TRUE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(session->recipe().optics.lensCorrection);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(session->recipe().optics.lensCorrection);
    EXPECT_EQ(steps(*session),
              (std::vector<std::string>{"On first", "Disable Lens Corrections", "Enable Lens Corrections"}));

    // An undo shows in the switch.
    session->undo();
    // The undo takes back the last "Enable", which leaves the state after "Disable", so the box
    // must be unchecked without a click.
    EXPECT_FALSE(box->isChecked());
}

TEST_F(PanelTest, EffectsRowsEditTheirRecipeValues) {
    auto session = loadedSession();
    vodaz::EffectsSection effects(session);
    show(effects, {320, 800});
    ASSERT_EQ(effects.sliderRows().size(), 8u);
    EXPECT_EQ(effects.sliderRows()[2]->slider().help, "Removes or adds atmospheric haze");
    // The help text is optional, and this row has none. Testing for a missing value tells that
    // apart from an empty text.
    EXPECT_FALSE(effects.sliderRows()[3]->slider().help.has_value());
    type(*effects.sliderRows()[2], "25");
    type(*effects.sliderRows()[4], "30");
    EXPECT_EQ(session->recipe().presence.dehaze, 25);
    EXPECT_EQ(session->recipe().effects.vignette.midpoint, 30);
    // Each typed value is committed as its own step; edits of different rows are not merged.
    EXPECT_EQ(steps(*session).size(), 2u);
    saveScreenshot(effects, "effects-jpeg");
}

} // namespace
} // namespace panels_tests
