// The slider row on a real session: drags, keys, typed values, resets and what the row shows and
// speaks, through the Light panel's rows and a mask row.

#include <limits>

#include <QAccessible>
#include <QLabel>
#include <QMenu>

#include "recipe/LocalMask.h"

#include "PanelTestSupport.h"
#include "VodazVivo/panels/LightSection.h"
#include "VodazVivo/panels/SliderCatalogue.h"
#include "VodazVivo/session/EditorSession.h"

namespace panels_tests {
namespace {

using vodaz::AdjustmentSliderRow;
using vodaz::LightSection;

// The values serve as indexes into the Light panel's list of rows, so their order must match the
// panel's: exposure, for example, is row 2. A row inserted in the panel has to be inserted here as
// well, or tests will drive the wrong slider.
enum LightRow { temperature, tint, exposure, contrast, highlights, shadows, whites, blacks, localToneMapping,
                highlightCompression };

class SliderRowTest : public PanelTest {
protected:
    void SetUp() override {
        // The base fixture is set up first because the session is made with its helpers. The panel
        // comes last, as it is built on the session.
        PanelTest::SetUp();
        session = loadedSession();
        light = std::make_unique<LightSection>(session);
        show(*light);
    }
    void TearDown() override {
        // The panel goes before the base fixture is torn down, while the session it was built on
        // still exists.
        light.reset();
        PanelTest::TearDown();
    }
    AdjustmentSliderRow& row(LightRow which) const { return *light->sliderRows()[which]; }

    std::shared_ptr<vodaz::EditorSession> session;
    std::unique_ptr<LightSection> light;
};

TEST_F(SliderRowTest, ADragIsOneStepWithTheFullValueInterimPreviewsAndAFinalOne) {
    auto& exposureRow = row(exposure);
    // The scale tells the two kinds of preview apart in this test: 0.2 is a final one and 0.1 an
    // interactive one.
    ASSERT_EQ(session->preview()->scale, 0.2) << "the settled preview is final";

    // The callback runs while the button is still held. The value 0.3047 is chosen because it does
    // not fit two decimals: the field and the step label show 0.30, while the recipe must keep the
    // rest.
    drag(*exposureRow.control(), 0, 0.3047, [&] {
        EXPECT_TRUE(session->interactionStart().has_value());
        EXPECT_NEAR(session->recipe().light.exposure, 0.3047, 1e-12);
        EXPECT_EQ(exposureRow.field()->text(), "0.30") << "the row follows the drag";
        finishRenders(*session);
        EXPECT_EQ(session->preview()->scale, 0.1) << "interactive while dragging";
    });
    EXPECT_FALSE(session->interactionStart().has_value());
    EXPECT_EQ(steps(*session), std::vector<std::string>{"Exposure +0.30"});
    EXPECT_NEAR(session->recipe().light.exposure, 0.3047, 1e-12) << "kept at full precision";
    // This would fail if the release wrote the rounded text of the field back into the recipe.
    EXPECT_NE(session->recipe().light.exposure, 0.30);
    finishRenders(*session);
    EXPECT_EQ(session->preview()->scale, 0.2) << "a final preview after the release";

    // The sidecar, after the save delay, holds the same value.
    EXPECT_FALSE(store().load(photo).has_value());
    // The save waits on the fixture's clock, which moves when told to, so the sidecar can be seen
    // missing before the delay and present right after it, with no real waiting.
    clock->advance(vodaz::EditorSession::saveDelay);
    const auto saved = store().load(photo);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->recipe.light.exposure, session->recipe().light.exposure);

    // A click on the handle, and a drag that returns to where it started, record nothing.
    auto& control = *exposureRow.control();
    // The handle's place is computed from the current value, so the press lands on it without
    // shifting it, and returning to this same point gives the starting value again.
    const QPointF handle = control.positionFor(control.value());
    mouse(control, QEvent::MouseButtonPress, handle, Qt::LeftButton);
    mouse(control, QEvent::MouseButtonRelease, handle, Qt::NoButton);
    mouse(control, QEvent::MouseButtonPress, handle, Qt::LeftButton);
    mouse(control, QEvent::MouseMove, control.positionFor(2), Qt::LeftButton);
    EXPECT_NEAR(session->recipe().light.exposure, 2, 1e-12);
    mouse(control, QEvent::MouseMove, handle, Qt::LeftButton);
    mouse(control, QEvent::MouseButtonRelease, handle, Qt::NoButton);
    // The second gesture passed through 2 and changed the recipe on the way, yet it left no step:
    // what counts is the value at release compared with the one at the start.
    EXPECT_EQ(steps(*session), std::vector<std::string>{"Exposure +0.30"});
    drag(control, control.value(), -1.2);
    EXPECT_EQ(steps(*session), (std::vector<std::string>{"Exposure +0.30", "Exposure -1.20"}));
}

TEST_F(SliderRowTest, EachKeyOnTheFocusedSliderIsOneStep) {
    auto& contrastRow = row(contrast);
    contrastRow.control()->setFocus();
    QTest::keyClick(contrastRow.control(), Qt::Key_Right);
    QTest::keyClick(contrastRow.control(), Qt::Key_PageUp);
    QTest::keyClick(contrastRow.control(), Qt::Key_End);
    QTest::keyClick(contrastRow.control(), Qt::Key_Right); // at the bound: no change, no step
    // The labels show the sizes of the steps: an arrow key moves by 2, Page Up by 20 from 2 to 22,
    // and End goes to the upper bound. The fourth key finds the value at 100 and adds nothing.
    EXPECT_EQ(steps(*session), (std::vector<std::string>{"Contrast +2", "Contrast +22", "Contrast +100"}));
    EXPECT_EQ(session->recipe().light.contrast, 100);
    EXPECT_FALSE(session->interactionStart().has_value());
}

TEST_F(SliderRowTest, TypedValuesAndResets) {
    struct Case {
        const char* name;
        LightRow row;
        QString text;
        bool pressReturn;
        double expected;
        std::vector<std::string> newSteps;
    };
    // The cases run in order on one session, so each starts where the one before ended. Contrast
    // reaches -100 in the third case, and the rejected texts after it must leave it there. In the
    // last case -20 is clamped to 0, which the value already was, so no step follows.
    const Case cases[] = {
        {"in range", contrast, "-15", true, -15, {"Contrast -15"}},
        {"above the range: clamped", contrast, "250", true, 100, {"Contrast +100"}},
        {"below the range: clamped", contrast, "-1e3", true, -100, {"Contrast -100"}},
        {"the same value again", contrast, "-100", true, -100, {}},
        {"not a number", contrast, "abc", true, -100, {}},
        {"infinite", contrast, "inf", true, -100, {}},
        {"NaN", contrast, "nan", true, -100, {}},
        {"too large to be finite", contrast, "1e999", true, -100, {}},
        {"focus lost without Return", contrast, "40", false, -100, {}},
        {"Exposure's own bound", exposure, "5", true, 5, {"Exposure +5.00"}},
        {"a fraction kept whole", exposure, "0.3047", true, 0.3047, {"Exposure +0.30"}},
        {"no limit of the catalogue is the field's", localToneMapping, "-20", true, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The steps so far are kept and the new ones appended, so the comparison also fails if a
        // case removes or renames an earlier step.
        const auto before = steps(*session);
        type(row(c.row), c.text, c.pressReturn);
        const auto& light = session->recipe().light;
        const double value = c.row == contrast   ? light.contrast
                             : c.row == exposure ? light.exposure
                                                 : session->recipe().toneMapping.localToneMapping;
        EXPECT_EQ(value, c.expected);
        auto expected = before;
        expected.insert(expected.end(), c.newSteps.begin(), c.newSteps.end());
        EXPECT_EQ(steps(*session), expected);
        // Rejected or clamped text must not stay in the field. After abc, for example, it has to
        // read as the current contrast again.
        EXPECT_EQ(row(c.row).field()->text(), row(c.row).slider().fieldText(QLocale())) << "the field shows the value";
        EXPECT_FALSE(session->interactionStart().has_value());
    }

    // Resets: by double-click on the title, nothing at the default; the context menu's item.
    const auto before = steps(*session);
    // No case above touched Highlights, so it is still at its default and the reset has nothing to
    // record.
    doubleClickTitle(row(highlights));
    EXPECT_EQ(steps(*session), before) << "at its default already";
    doubleClickTitle(row(contrast));
    EXPECT_EQ(session->recipe().light.contrast, 0);
    EXPECT_EQ(steps(*session).back(), "Reset Contrast");
    // The menu is built but not opened; triggering its action directly runs the same reset without
    // a popup that would wait for input.
    auto* menu = row(exposure).makeContextMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Reset Exposure");
    menu->actions()[0]->trigger();
    EXPECT_EQ(session->recipe().light.exposure, 0);
    EXPECT_EQ(steps(*session).back(), "Reset Exposure");
    // Two more steps, for Contrast and Exposure; the reset of Highlights adds none.
    EXPECT_EQ(steps(*session).size(), before.size() + 2);
}

TEST_F(SliderRowTest, TheNumberFollowsTheLocale) {
    type(row(exposure), "-0.3047");
    EXPECT_EQ(row(exposure).field()->text(), "-0.30");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QEvent change(QEvent::LocaleChange);
    // The row is told of the new locale by an event sent to it directly, and it must rewrite its
    // text from -0.30 to -0,30 although its value did not change.
    QApplication::sendEvent(&row(exposure), &change);
    EXPECT_EQ(row(exposure).field()->text(), "-0,30");
    type(row(exposure), "1,25");
    EXPECT_EQ(session->recipe().light.exposure, 1.25);
    EXPECT_EQ(steps(*session).back(), "Exposure +1.25") << "labels never follow the locale";
    // In German the dot separates groups of digits, so this is 6500 and not six and a half.
    type(row(temperature), "6.500");
    EXPECT_EQ(session->recipe().whiteBalance.temperature, 6500) << "digit grouping is read";
    EXPECT_EQ(row(temperature).field()->text(), "6.500");
}

TEST_F(SliderRowTest, WhatTheRowShowsAndSpeaks) {
    auto& exposureRow = row(exposure);
    EXPECT_EQ(exposureRow.titleLabel()->text(), "Exposure");
    EXPECT_EQ(exposureRow.control()->accessibleName(), "Exposure");
    EXPECT_EQ(exposureRow.field()->accessibleName(), "Exposure value");
    EXPECT_EQ(exposureRow.toolTip(), "Double-click the label to reset Exposure.");
    EXPECT_EQ(row(localToneMapping).toolTip(),
              "Compresses large brightness differences (sky vs. foreground) while keeping local contrast");
    EXPECT_EQ(row(highlightCompression).toolTip(), "Rolls off highlights above white instead of clipping them");

    struct Case {
        LightRow row;
        double value;
        const char* spoken;
    };
    const Case cases[] = {
        {exposure, 0.3, "+0.30 EV"}, {exposure, 0, "0.00 EV"},       {exposure, -0.3, "-0.30 EV"},
        {contrast, 12, "+12"},       {localToneMapping, 40, "40"},   {temperature, 5600, "5,600 K"},
        {tint, -3, "-3"},
    };
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const auto& c : cases) {
        auto slider = row(c.row).slider();
        // The getter is replaced on a copy of the slider, so each value is spoken without editing
        // the recipe. The cases fix the signs: Exposure writes a plus above zero and none at zero,
        // while Local Tone Mapping at 40 carries no plus.
        slider.value.get = [v = c.value] { return v; };
        EXPECT_EQ(slider.spokenValue(QLocale()), c.spoken);
    }

    // What assistive technology reads from the slider itself.
    type(exposureRow, "0.3");
    auto* spoken = QAccessible::queryAccessibleInterface(exposureRow.control());
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->role(), QAccessible::Slider);
    EXPECT_EQ(spoken->text(QAccessible::Name), "Exposure");
    EXPECT_EQ(spoken->text(QAccessible::Value), "+0.30 EV");
}

TEST_F(SliderRowTest, AMaskRowStepsAsTheMasksAndStopsWhenTheMaskIsGone) {
    veldra::LocalMask mask;
    session->addMask(mask);
    // The row is tied to the mask by its id and not by its position in the list, which is how it
    // can notice later that the mask is gone.
    AdjustmentSliderRow maskRow(
        vodaz::AdjustmentSlider::maskSlider(vodaz::MaskSlider::exposure, "Exposure", session, mask.id));
    show(maskRow, {280, 60});

    // The same text is accepted as 5 by the Light panel's Exposure, so the clamp to 4 shows that
    // the mask has a range of its own.
    type(maskRow, "5");
    EXPECT_EQ(session->recipe().masks.at(0).adjustments.exposure, 4) << "a mask's exposure ends at 4";
    EXPECT_EQ(steps(*session).back(), "Mask Exposure +4.00");
    doubleClickTitle(maskRow);
    EXPECT_EQ(session->recipe().masks.at(0).adjustments.exposure, 0);
    EXPECT_EQ(steps(*session).back(), "Mask Reset Exposure");
    // The mask is left at a value other than zero, so that the 0.00 after its deletion cannot be
    // mistaken for the value it had.
    type(maskRow, "-1.5");

    // The mask goes: the row shows 0 and writes nothing.
    session->deleteMask(mask.id);
    EXPECT_EQ(maskRow.field()->text(), "0.00");
    // The whole recipe is compared, not one field, because a late write for a deleted mask could
    // land anywhere in it.
    const auto before = session->recipe();
    const auto stepsBefore = steps(*session);
    type(maskRow, "2");
    drag(*maskRow.control(), 0, 1);
    EXPECT_EQ(session->recipe(), before);
    EXPECT_EQ(steps(*session), stepsBefore);
}

TEST_F(SliderRowTest, ARowThePanelDisablesTakesNoInput) {
    // The last argument switches the row off. The three ways of input follow, each of which would
    // change a live row or record a step: a click at the place for 80, typed text and a
    // double-click on the title.
    AdjustmentSliderRow noise(
        vodaz::catalogueSlider(vodaz::CatalogueSlider::noiseLuminance, "Luminance", session, {}, false));
    show(noise, {280, 60});
    EXPECT_FALSE(noise.control()->isEnabled());
    EXPECT_FALSE(noise.field()->isEnabled());
    QTest::mouseClick(noise.control(), Qt::LeftButton, {}, noise.control()->positionFor(80).toPoint());
    type(noise, "30");
    doubleClickTitle(noise);
    EXPECT_EQ(session->recipe().detail.noiseReduction.luminance, 0);
    EXPECT_TRUE(steps(*session).empty());
}

} // namespace
} // namespace panels_tests

namespace panels_tests {
namespace {

// A row over a plain value, recording its actions.
struct RecordedRow {
    double value = 0;
    int begins = 0;
    std::vector<std::string> commits;
    vodaz::AdjustmentSlider slider;

    // The callbacks capture this object's address. A copied or moved row would go on writing to
    // the original one, so it has to stay where it was constructed.
    RecordedRow() {
        slider.title = "Amount";
        slider.value = {[this] { return value; }, [this](double v) { value = v; }};
        slider.range = {-100, 100};
        slider.onBegin = [this] { ++begins; };
        slider.onCommit = [this](const std::string& label) { commits.push_back(label); };
    }
};

TEST(AdjustmentSlider, EveryGestureEndsInOneCommitEvenOverAValueThatIsNoNumber) {
    RecordedRow row;
    row.slider.beginDrag();
    // The value turns into NaN between the start and the end of the drag. The gesture still has to
    // close with one commit, whose label is then the title alone, as there is no number to write.
    row.value = std::numeric_limits<double>::quiet_NaN(); // written by someone else meanwhile
    row.slider.endDrag();
    EXPECT_EQ(row.begins, 1);
    EXPECT_EQ(row.commits, std::vector<std::string>{"Amount"});

    // Infinity can be clamped, unlike NaN: it becomes the upper bound of 100 and the label carries
    // that number.
    row.value = std::numeric_limits<double>::infinity();
    row.slider.endDrag();
    EXPECT_EQ(row.value, 100) << "an infinite value comes back into the range";
    EXPECT_EQ(row.commits.back(), "Amount +100");
}

} // namespace
} // namespace panels_tests
