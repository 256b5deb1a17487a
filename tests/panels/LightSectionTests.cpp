// The Light panel on a real session: the white-balance picker, Temperature and Tint with the
// photo's as-shot defaults, the picker tool, and which rows a change refreshes.

#include <QAbstractItemView>
#include <QComboBox>
#include <QToolButton>

#include "PanelTestSupport.h"
#include "VodazVivo/panels/LightSection.h"
#include "VodazVivo/panels/ObservedScope.h"
#include "VodazVivo/session/EditorSession.h"

namespace panels_tests {
namespace {

using vodaz::EditorTool;
using vodaz::LightSection;
using Mode = veldra::WhiteBalance::Mode;

// Exercises LightSection on a real session, from raw capabilities with chosen as-shot values or
// from plain bitmap ones. Input goes in through the mode picker, the slider rows and the
// eyedropper; results are read from the session's recipe, steps and tool, and from what the picker
// shows. The recipe decides: the picker and rows must follow it whether the change came from the
// panel or from the session. The last test counts refreshes to show that a change reaches only the
// parts that read it.
tessaly::SourceCapabilities rawCapabilities(double asShotTemperature, double asShotTint) {
    tessaly::SourceCapabilities capabilities(tessaly::SourceKind::raw, {600, 400});
    capabilities.asShotTemperature = asShotTemperature;
    capabilities.asShotTint = asShotTint;
    return capabilities;
}

class LightSectionTest : public PanelTest {
protected:
    void open(tessaly::SourceCapabilities capabilities) {
        session = loadedSession(std::move(capabilities));
        light = std::make_unique<LightSection>(session);
        show(*light);
    }
    // Releases the section before the base class clears up what it was built on.
    void TearDown() override {
        light.reset();
        PanelTest::TearDown();
    }
    // The rows are found by position, so a change in their order has to be followed here and in
    // tintRow.
    vodaz::AdjustmentSliderRow& temperatureRow() const { return *light->sliderRows()[0]; }
    vodaz::AdjustmentSliderRow& tintRow() const { return *light->sliderRows()[1]; }
    // Opens the picker's list and clicks the mode's item.
    void choose(Mode mode) const {
        auto* picker = light->modePicker();
        picker->showPopup();
        auto* list = picker->view();
        // The list must be on screen before the click, which is aimed at the rectangle the item
        // takes up there.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        // The items stand in the order As Shot, Auto, Custom; any mode other than the first two
        // picks index 2.
        const auto item = list->model()->index(mode == Mode::asShot ? 0 : mode == Mode::auto_ ? 1 : 2, 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
        // A popup that stays open means the click did not choose an item.
        ASSERT_FALSE(list->window()->isVisible());
    }

    std::shared_ptr<vodaz::EditorSession> session;
    std::unique_ptr<LightSection> light;
};

TEST_F(LightSectionTest, TemperatureResetsToTheRoundedAsShotValueAsACustomBalance) {
    open(rawCapabilities(5432.5, -3.5));
    // Halves round away from zero: 5432.5 becomes 5433 and -3.5 becomes -4.
    EXPECT_EQ(temperatureRow().slider().defaultValue, 5433);
    EXPECT_EQ(tintRow().slider().defaultValue, -4);
    EXPECT_EQ(temperatureRow().slider().unit, " K");
    EXPECT_EQ(session->recipe().whiteBalance.mode, Mode::asShot);
    EXPECT_EQ(light->modePicker()->currentText(), "As Shot");

    ASSERT_EQ(session->recipe().whiteBalance, veldra::WhiteBalance(Mode::asShot, 5433, -4));

    doubleClickTitle(temperatureRow());
    EXPECT_TRUE(steps(*session).empty()) << "at its default already";
    // Moves the value off its default, so that the second double click has something to reset.
    type(temperatureRow(), "4800");
    doubleClickTitle(temperatureRow());
    // The reset restores the as-shot number but not the As Shot mode: setting a temperature by
    // hand leaves the balance custom.
    EXPECT_EQ(session->recipe().whiteBalance, veldra::WhiteBalance(Mode::custom, 5433, -4));
    EXPECT_EQ(light->modePicker()->currentText(), "Custom");
    EXPECT_EQ(steps(*session), (std::vector<std::string>{"Temperature +4800", "Reset Temperature"}));
}

TEST_F(LightSectionTest, DraggingTemperatureTurnsThePickerToCustomAtOnce) {
    open(rawCapabilities(5200, 0));
    choose(Mode::asShot);
    ASSERT_EQ(session->recipe().whiteBalance, veldra::WhiteBalance(Mode::asShot, 5200, 0));
    // Taken after choosing As Shot, so the comparison at the end covers the drag alone.
    const auto stepsBefore = steps(*session);
    // The callback runs while the slider is still held, so it sees the picker before the release
    // records a step.
    drag(*temperatureRow().control(), session->recipe().whiteBalance.temperature, 6000, [&] {
        EXPECT_EQ(light->modePicker()->currentText(), "Custom") << "during the drag";
        EXPECT_EQ(session->recipe().whiteBalance.mode, Mode::custom);
    });
    EXPECT_NEAR(session->recipe().whiteBalance.temperature, 6000, 1e-9);
    auto expected = stepsBefore;
    expected.push_back("Temperature +6000");
    // The whole drag is one step, labelled with its final value.
    EXPECT_EQ(steps(*session), expected);
}

TEST_F(LightSectionTest, ModesWithAndWithoutCapabilities) {
    // Fixes the digit grouping, so that 5500 reads "5,500" on any machine. Set before the section
    // is built.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    open(session_tests::bitmapCapabilities());
    type(temperatureRow(), "7200");
    type(tintRow(), "12");
    ASSERT_EQ(session->recipe().whiteBalance, veldra::WhiteBalance(Mode::custom, 7200, 12));

    // "Custom" when already custom records nothing.
    auto before = steps(*session);
    choose(Mode::custom);
    EXPECT_EQ(steps(*session), before);

    // Without capabilities "As Shot" writes 5500 and 0, and the rows' defaults follow.
    session->setCapabilities(std::nullopt);
    EXPECT_EQ(temperatureRow().slider().defaultValue, 5500);
    EXPECT_EQ(tintRow().slider().defaultValue, 0);
    choose(Mode::asShot);
    EXPECT_EQ(session->recipe().whiteBalance, veldra::WhiteBalance(Mode::asShot, 5500, 0));
    EXPECT_EQ(steps(*session).back(), "White Balance: As Shot");
    EXPECT_EQ(temperatureRow().field()->text(), "5,500");
    before = steps(*session);
    choose(Mode::asShot);
    EXPECT_EQ(steps(*session), before) << "as shot already";

    // "Auto" without an analysis changes nothing, and the picker keeps showing the recipe's mode.
    session->setAnalysis(std::nullopt);
    // The click itself moves the combo box to "Auto". As the recipe doesn't change, the picker has
    // to return to the recipe's mode on its own.
    choose(Mode::auto_);
    EXPECT_EQ(session->recipe().whiteBalance.mode, Mode::asShot);
    EXPECT_EQ(light->modePicker()->currentText(), "As Shot");
    EXPECT_EQ(steps(*session), before);
}

TEST_F(LightSectionTest, TheEyedropperTogglesThePickerToolOverAnyOther) {
    open(session_tests::bitmapCapabilities());
    auto* button = light->pickerButton();
    EXPECT_EQ(button->toolTip(), "Pick a neutral point in the photo to set white balance");
    EXPECT_EQ(button->accessibleName(), "White balance picker");
    EXPECT_EQ(button->text(), "White Balance Picker");
    // Starts from crop to show that the eyedropper replaces another tool and doesn't remember it
    // when switched off.
    session->setTool(EditorTool::crop);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(session->tool(), EditorTool::whiteBalancePicker);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(session->tool(), EditorTool::none) << "not back to crop";
}

TEST_F(LightSectionTest, AChangedValueRefreshesOnlyTheRowsThatReadIt) {
    open(session_tests::bitmapCapabilities());
    const auto& rows = light->sliderRows();
    // Puts the mode picker's count first and the rows after it, so row i is found at 1 + i, as in
    // `refreshed`.
    auto counts = [&] {
        std::vector<int> result{light->modeScope().refreshCount()};
        for (auto* row : rows) result.push_back(row->scope().refreshCount());
        return result;
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<int> refreshed; // 0 is the mode picker, 1 + i the slider row i
    };
    const auto exposure = VZ_KEY_PATH(veldra::EditRecipe, light.exposure);
    const auto saturation = VZ_KEY_PATH(veldra::EditRecipe, color.saturation);
    const auto temperature = VZ_KEY_PATH(veldra::EditRecipe, whiteBalance.temperature);
    // The cases share one session and depend on their order. The exposure and temperature set
    // earlier are still uncommitted when the last case commits, so its undo takes back both: the
    // mode, row 0 (temperature) and row 2 (exposure) refresh as 0, 1 and 3.
    const Case cases[] = {
        {"exposure", [&] { session->setValue(0.5, exposure); }, {3}},
        {"the same exposure again", [&] { session->setValue(0.5, exposure); }, {}},
        {"a value no row of the panel shows", [&] { session->setValue(20, saturation); }, {}},
        {"temperature: its row and the mode", [&] { session->setWhiteBalanceValue(6100, temperature); }, {0, 1}},
        {"undo of the temperature", [&] {
             session->commit("step");
             session->undo();
         },
         {0, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the change, with one added for each part named. A part that refreshes
        // twice therefore fails just like one that refreshes needlessly.
        auto expected = counts();
        for (int i : c.refreshed) ++expected[std::size_t(i)];
        c.change();
        EXPECT_EQ(counts(), expected);
    }
}

} // namespace
} // namespace panels_tests
