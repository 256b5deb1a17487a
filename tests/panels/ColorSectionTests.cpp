// The Color panel and its point colours on a real loaded session with a fake colour sampler:
// the mixer's property, the grading range and its dial, the swatch strip's selection, the
// editor's steps, the range visualisation, and that a drag keeps its own slider.

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>

#include "PanelTestSupport.h"
#include "VodazVivo/panels/CollapsibleSection.h"
#include "VodazVivo/panels/ColorSections.h"
#include "VodazVivo/panels/HueDialView.h"
#include "VodazVivo/pointcolor-masks/PointColorSection.h"
#include "VodazVivo/session/EditorSession.h"
#include "tests/pointcolor/FakeSampler.h"

namespace panels_tests {
namespace {

using veldra::ColorVector;
using veldra::HSLBand;
using veldra::PointColor;
using vodaz::ColorProperty;
using vodaz::ColorSection;
using vodaz::ColorTarget;
using vodaz::EditorTool;
using vodaz::PointColorSection;

// Each colour has a different strongest channel and every component lies within 0 to 1, so
// swatchColor() would leave all three unscaled.
const ColorVector orange{1.0, 0.25, 0.02};
const ColorVector blue{0.02, 0.1, 0.9};
const ColorVector green{0.1, 0.7, 0.08};

// Every call passes a newly constructed UUID. The order and selection tests tell points apart by
// id and not by colour, so they rely on those ids being different.
PointColor pickedOn(const ColorVector& color) { return PointColor(veldra::UUID(), color); }

// Clicks the middle of the tab with a real mouse event, so the bar handles it as it would a user's
// click. The index must name an existing tab, since tabRect() returns a null rectangle for any
// other.
void clickTab(QTabBar& bar, int index) { QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.tabRect(index).center()); }

// Each test opens one panel, either the whole Color section or the point colours alone, and the
// other pointer stays null. The session is reached through the fixture, so a test can change it
// behind the panel's back and see whether the widgets follow.
class ColorPanelTest : public PanelTest {
protected:
    // The panels go first, so no widget of theirs is left while the outstanding renders finish.
    // The session is null if a test stopped before load() got that far, hence the check. The base
    // class cleans up last.
    void TearDown() override {
        color.reset();
        points.reset();
        if (session) finishRenders(*session);
        PanelTest::TearDown();
    }

    // A loaded session whose stored edit holds the point colours, with the fake sampler.
    void load(std::vector<PointColor> stored = {}) {
        // The save has to come before loadedSession(). The points then arrive as part of the
        // stored edit and not as edits made in the session, which is why tests can expect an empty
        // step list right after opening.
        auto recipe = vodaz::EditorSession::defaultRecipe(session_tests::bitmapCapabilities());
        recipe.pointColors = std::move(stored);
        store().save(document(recipe), photo, true);
        session = loadedSession();
        sampler.install(*session);
    }
    void openColor(std::vector<PointColor> stored = {}) {
        load(std::move(stored));
        color = std::make_unique<ColorSection>(session);
        show(*color, {296, 1500});
    }
    void openPoints(std::vector<PointColor> stored = {}) {
        load(std::move(stored));
        points = std::make_unique<PointColorSection>(session);
        show(*points, {320, 700});
    }
    // Usable only after openPoints(), as it goes through the points panel. Row 0 is the hue and
    // row 3 the range; the steps recorded in the tests below carry those names.
    vodaz::AdjustmentSliderRow& pointRow(std::size_t index) const { return *points->rows()[index]; }
    // Returns copies in recipe order. Tests take this list before an edit and use its positions as
    // names for the points afterwards, for example {list[1], list[2]} once the first one is
    // deleted.
    std::vector<veldra::UUID> ids() const {
        std::vector<veldra::UUID> result;
        for (const auto& point : session->recipe().pointColors) result.push_back(point.id);
        return result;
    }
    // Reads the numbers from the swatch widgets and not from the recipe, so a strip that failed to
    // follow the list would show up here.
    std::vector<int> swatchNumbers() const {
        std::vector<int> numbers;
        for (auto* swatch : points->swatches()) numbers.push_back(swatch->number());
        return numbers;
    }

    // Declared before the session, so it is destroyed after the fixture has let go of the session
    // it was installed on.
    pointcolor_tests::FakeSampler sampler;
    std::shared_ptr<vodaz::EditorSession> session;
    std::unique_ptr<ColorSection> color;
    std::unique_ptr<PointColorSection> points;
};

// Negative components become 0, and a colour whose largest component is above 1 is divided by that
// component. {2, 1, 0.5} is divided by 2 and gives {1, 0.5, 0.25}, so the proportions between the
// channels stay. These results are exact in binary, which allows the comparison without a
// tolerance.
TEST(SwatchColor, ScalesBrightColoursDownAndCutsNegativesKeepingLinearLight) {
    struct Case {
        ColorVector in;
        ColorVector shown;
    };
    // The all-negative case has nothing left after the cut and must come out black, without a
    // division by its largest component of 0. The third case is in range already and must pass
    // through unchanged.
    const Case cases[] = {
        {{2, 1, 0.5}, {1, 0.5, 0.25}},
        {{0.2, -0.1, 0.5}, {0.2, 0, 0.5}},
        {{0.3, 0.6, 0.9}, {0.3, 0.6, 0.9}},
        {{-1, -2, -3}, {0, 0, 0}},
        {{0, 4, 0}, {0, 1, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(vodaz::swatchColor(c.in), c.shown);
    // Painted through the sRGB transfer function: linear 0.214 is about half of the encoded scale.
    const QColor mid = vodaz::swatchDisplayColor({0.214, 0.214, 0.214});
    // The tolerance is a little more than one step of an 8-bit channel, 1/255 or about 0.0039, so
    // rounding in the colour type cannot fail the check.
    EXPECT_NEAR(mid.redF(), 0.5, 0.005);
    EXPECT_EQ(vodaz::swatchDisplayColor({2, 1, 0.5}), vodaz::swatchDisplayColor({1, 0.5, 0.25}));
    EXPECT_EQ(vodaz::swatchDisplayColor({1, 1, 1}).alphaF(), 1.0f);
}

TEST_F(ColorPanelTest, LuminanceRebindsEveryBandAndAnAquaDragChangesOnlyItsValue) {
    openColor();
    // Distinct luminances, Aqua's at 0; the hues stay 0.
    const auto luminance = [](HSLBand band) { return (int(band) - 4) * 3.0; };
    auto recipe = session->recipe();
    for (const auto band : veldra::allCases<HSLBand>()) recipe.hsl[band].luminance = luminance(band);
    // setRecipe() puts the values in without a history step; the check for an empty step list
    // after the tab click depends on that.
    session->setRecipe(recipe);
    EXPECT_EQ(color->bandRows()[0]->slider().currentValue(), 0) << "the hue is shown first";
    clickTab(*color->propertyPicker(), 2);
    EXPECT_EQ(session->colorProperty(), ColorProperty::luminance);
    EXPECT_TRUE(steps(*session).empty()) << "choosing a property is no edit";
    for (const auto band : veldra::allCases<HSLBand>()) {
        // Rows are looked up by the enum's value, so the row order has to match the order of
        // HSLBand.
        auto& row = *color->bandRows()[std::size_t(band)];
        EXPECT_EQ(row.slider().currentValue(), luminance(band)) << int(band);
        EXPECT_EQ(row.field()->text(), QString::number(int(luminance(band))));
    }
    auto& aqua = *color->bandRows()[std::size_t(HSLBand::aqua)];
    EXPECT_EQ(aqua.accessibleName(), "Aqua, Luminance");
    EXPECT_EQ(aqua.control()->palette().color(QPalette::Highlight), QColor::fromHsvF(0.5f, 0.8f, 0.9f));

    // The recipe is copied before the drag, and then only the dragged value is taken over from the
    // result. Comparing the whole recipes therefore fails if the drag touched anything else. The
    // value itself is checked with a tolerance, because a drag moves in pixels and need not land
    // exactly on -15.
    auto expected = session->recipe();
    drag(*aqua.control(), 0, -15);
    expected.hsl.aqua.luminance = session->recipe().hsl.aqua.luminance;
    EXPECT_NEAR(expected.hsl.aqua.luminance, -15, 0.5);
    EXPECT_EQ(session->recipe(), expected) << "only hsl.aqua.luminance changed";
    EXPECT_EQ(steps(*session), std::vector<std::string>{"Aqua -15"});
    saveScreenshot(*color, "color_mixer_luminance");

    // The session's property, set elsewhere (the colour-target tool), moves the picker and rows.
    session->setColorProperty(ColorProperty::saturation);
    EXPECT_EQ(color->propertyPicker()->currentIndex(), 1);
    // The reference taken before the change still serves here: the row is bound to another
    // property, not replaced. Its value is 0 because the test only ever set luminances.
    EXPECT_EQ(aqua.accessibleName(), "Aqua, Saturation");
    EXPECT_EQ(aqua.slider().currentValue(), 0);
}

TEST_F(ColorPanelTest, ChoosingARangeRecordsNothingAndTheDialCommitsAHueOnTheCircle) {
    openColor();
    auto recipe = session->recipe();
    // The three numbers are hue, saturation and luminance. Midtones are neutral and are the range
    // shown first, so switching to the shadows has to change every reading.
    recipe.colorGrading.shadows = {200, 40, -20};
    recipe.colorGrading.midtones = {0, 0, 0};
    session->setRecipe(recipe);
    EXPECT_EQ(color->gradingRange(), ColorSection::GradingRange::midtones);
    EXPECT_EQ(color->hueDial()->dial().strength, 0);

    clickTab(*color->rangePicker(), 0);
    EXPECT_EQ(color->gradingRange(), ColorSection::GradingRange::shadows);
    EXPECT_EQ(session->recipe(), recipe);
    EXPECT_TRUE(steps(*session).empty());
    EXPECT_EQ(color->hueDial()->field()->text(), "200");
    // The dial's strength is the saturation divided by 100, so 40 gives 0.4 here and the 100 typed
    // later gives 1.
    EXPECT_DOUBLE_EQ(color->hueDial()->dial().strength, 0.4);
    EXPECT_EQ(color->gradingSaturationRow()->field()->text(), "40");
    EXPECT_EQ(color->gradingLuminanceRow()->field()->text(), "-20");
    saveScreenshot(*color, "color_grading_shadows");

    // Saturation moves the marker; its reset touches only the shadows wheel.
    type(*color->gradingSaturationRow(), "100");
    EXPECT_DOUBLE_EQ(color->hueDial()->dial().strength, 1);
    // The reset goes to the default of 0 and not back to the 40 that was there before typing. The
    // midtones are compared as a whole to show that the neighbouring wheel was left alone.
    doubleClickTitle(*color->gradingSaturationRow());
    EXPECT_EQ(session->recipe().colorGrading.shadows.saturation, 0);
    EXPECT_EQ(session->recipe().colorGrading.midtones, recipe.colorGrading.midtones);

    // From 0, one step clockwise: the stored hue is back on [0, 360).
    clickTab(*color->rangePicker(), 2);
    auto* wheel = color->hueDial()->wheel();
    wheel->setFocus();
    QTest::keyClick(wheel, Qt::Key_Right);
    // Key steps are gathered and committed only after this delay. Advancing the test's clock ends
    // the run without a real wait; until then the step list could not be relied on.
    clock->advance(vodaz::HueDial::keyCommitDelay);
    const double hue = session->recipe().colorGrading.highlights.hue;
    EXPECT_GE(hue, 0);
    EXPECT_LT(hue, 360);
    EXPECT_EQ(session->recipe().colorGrading.shadows.hue, 200);
    ASSERT_FALSE(steps(*session).empty());
    // rfind() with position 0 works as a starts-with test. The number after the prefix is left
    // open, so the test does not depend on the size of a key step.
    EXPECT_EQ(steps(*session).back().rfind("Highlights Hue ", 0), 0u) << steps(*session).back();
}

// The arrow key changes the midtones and leaves the interaction open. The tab click has to close
// it before the dial shows the shadows; a commit made after the switch could be written to, or
// named after, the wrong range.
TEST_F(ColorPanelTest, ARangeChosenWhileArrowKeysWaitForTheirCommitEndsThatRunOnItsOwnWheel) {
    openColor();
    auto* wheel = color->hueDial()->wheel();
    wheel->setFocus();
    QTest::keyClick(wheel, Qt::Key_Up);
    ASSERT_TRUE(session->interactionStart().has_value());
    clickTab(*color->rangePicker(), 0);
    EXPECT_FALSE(session->interactionStart().has_value());
    ASSERT_EQ(steps(*session).size(), 1u);
    EXPECT_EQ(steps(*session)[0].rfind("Midtones Hue ", 0), 0u) << steps(*session)[0];
    EXPECT_NE(session->recipe().colorGrading.midtones.hue, 0);
    EXPECT_EQ(session->recipe().colorGrading.shadows.hue, 0);
    // Runs past the original delay to show that the commit which was still due does not add a
    // second step.
    clock->advance(vodaz::HueDial::keyCommitDelay);
    EXPECT_EQ(steps(*session).size(), 1u) << "the run was committed once";
}

// Both buttons stand for the same tool with different targets, so at most one may be checked. A
// click turns the tool off only when the tool is already on for that button's own target;
// otherwise it selects the target and leaves the tool on.
TEST_F(ColorPanelTest, TargetButtonsShowTheSessionsToolAndOnlyAskItToToggle) {
    openColor();
    auto* mixer = color->mixerToggle();
    auto* sample = color->pointColors()->targetToggle();
    EXPECT_EQ(sample->text(), "Sample a Color");
    EXPECT_EQ(mixer->text(), "Targeted Adjustment");
    EXPECT_FALSE(sample->icon().isNull());
    EXPECT_FALSE(mixer->icon().isNull());

    QTest::mouseClick(mixer, Qt::LeftButton);
    EXPECT_EQ(session->tool(), EditorTool::colorTarget);
    EXPECT_EQ(session->colorTarget(), ColorTarget::colorMixer);
    EXPECT_TRUE(mixer->isChecked());
    EXPECT_FALSE(sample->isChecked());

    // On for the mixer: the sample button moves the tool to point colours and leaves it on.
    QTest::mouseClick(sample, Qt::LeftButton);
    EXPECT_EQ(session->tool(), EditorTool::colorTarget);
    EXPECT_EQ(session->colorTarget(), ColorTarget::pointColor);
    EXPECT_TRUE(sample->isChecked());
    EXPECT_FALSE(mixer->isChecked());

    QTest::mouseClick(sample, Qt::LeftButton);
    EXPECT_EQ(session->tool(), EditorTool::none);
    EXPECT_FALSE(sample->isChecked());

    // Another tool shows both as off.
    QTest::mouseClick(mixer, Qt::LeftButton);
    // The tool is changed on the session and not through a button, so the buttons have to follow
    // the session's state and cannot merely remember their own clicks.
    session->setTool(EditorTool::crop);
    EXPECT_FALSE(mixer->isChecked());
    EXPECT_FALSE(sample->isChecked());
}

TEST_F(ColorPanelTest, WithoutPointColoursOnlyTheHeaderAndTheHintShow) {
    openPoints();
    // isVisible() is true only if every parent is shown as well, so these checks need the panel on
    // screen, which openPoints() takes care of.
    EXPECT_TRUE(points->hint()->isVisible());
    EXPECT_TRUE(points->hint()->text().startsWith("Pick a color in the photo with the eyedropper, "));
    EXPECT_FALSE(points->strip()->isVisible());
    EXPECT_FALSE(points->editor()->isVisible());
    EXPECT_TRUE(points->targetToggle()->isVisible());
    saveScreenshot(*points, "point_colors_empty");

    // A colour added from the photo shows its swatch and editor at once.
    session->addPointColor(pickedOn(orange));
    // No swatch was clicked: adding the colour is enough to select it, and the editor appears
    // because there is now a selection.
    EXPECT_FALSE(points->hint()->isVisible());
    EXPECT_TRUE(points->editor()->isVisible());
    EXPECT_EQ(swatchNumbers(), std::vector<int>{1});
    EXPECT_TRUE(points->swatches()[0]->isSelected());
}

TEST_F(ColorPanelTest, SelectionIsRepairedToTheLastAndKeepsTheSessionsChoiceAfterADelete) {
    const std::vector<PointColor> stored{pickedOn(orange), pickedOn(blue), pickedOn(green)};
    openPoints(stored);
    // These ids are taken before the delete and keep naming the same three points, whatever
    // position each one has later.
    const auto list = ids();
    EXPECT_EQ(session->selectedPointColorID(), list[2]) << "the last one, as nothing valid was selected";
    EXPECT_TRUE(points->editor()->isVisible());
    EXPECT_EQ(swatchNumbers(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(points->swatches()[1]->accessibleName(), "Point Color 2");
    EXPECT_EQ(points->swatches()[1]->toolTip(), "Point Color 2");

    QTest::mouseClick(points->swatches()[0], Qt::LeftButton);
    EXPECT_EQ(session->selectedPointColorID(), list[0]);
    EXPECT_TRUE(points->swatches()[0]->isSelected());
    EXPECT_FALSE(points->swatches()[2]->isSelected());
    // The first colour has no earlier place to go to, while two others follow it, so only the move
    // to a later place is offered.
    EXPECT_FALSE(points->moveEarlierButton()->isEnabled());
    EXPECT_TRUE(points->moveLaterButton()->isEnabled());
    EXPECT_TRUE(steps(*session).empty()) << "selecting records nothing";

    // The session moves the selection to the colour that took the deleted one's place, not the last.
    QTest::mouseClick(points->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(ids(), (std::vector<veldra::UUID>{list[1], list[2]}));
    EXPECT_EQ(session->selectedPointColorID(), list[1]);
    EXPECT_TRUE(points->swatches()[0]->isSelected());
    EXPECT_EQ(steps(*session), std::vector<std::string>{"Delete Point Color"});

    // An undo brings the list back; the selection still names a colour of it and stays.
    session->undo();
    EXPECT_EQ(swatchNumbers(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(session->selectedPointColorID(), list[1]);
    // The same point was swatch 0 after the delete and is swatch 1 again now. The selection is
    // kept by id, so it follows the point and not the position.
    EXPECT_TRUE(points->swatches()[1]->isSelected());
}

TEST_F(ColorPanelTest, MovesAreDisabledAtTheEndsAndAMovedColourStaysSelected) {
    openPoints({pickedOn(orange)});
    // The caller owns the menu. As a local it is deleted before TearDown() destroys the panel.
    // With a single colour both moves lead nowhere, so both are disabled.
    std::unique_ptr<QMenu> menu(points->makeSwatchMenu(0));
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions()[0]->text(), "Move Earlier");
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    EXPECT_FALSE(menu->actions()[1]->isEnabled());
    EXPECT_TRUE(menu->actions()[2]->isSeparator());
    EXPECT_EQ(menu->actions()[3]->text(), "Delete Point Color");
    EXPECT_FALSE(points->moveEarlierButton()->isEnabled());
    EXPECT_FALSE(points->moveLaterButton()->isEnabled());

    session->addPointColor(pickedOn(blue));
    session->addPointColor(pickedOn(green));
    const auto list = ids();
    QTest::mouseClick(points->swatches()[1], Qt::LeftButton);
    QTest::mouseClick(points->moveLaterButton(), Qt::LeftButton);
    // Moving the middle colour later turns orange, blue, green into orange, green, blue. The
    // number belongs to the position and the selection to the id, so blue is now "Point Color 3"
    // and still selected.
    EXPECT_EQ(ids(), (std::vector<veldra::UUID>{list[0], list[2], list[1]}));
    EXPECT_EQ(session->selectedPointColorID(), list[1]);
    EXPECT_TRUE(points->swatches()[2]->isSelected());
    EXPECT_EQ(points->swatches()[2]->point().id, list[1]);
    EXPECT_EQ(points->swatches()[2]->accessibleName(), "Point Color 3");
    EXPECT_FALSE(points->moveLaterButton()->isEnabled());

    // The menu acts on its own swatch, selected or not.
    menu.reset(points->makeSwatchMenu(0));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    menu->actions()[1]->trigger();
    // Swatch 0 is orange, and moving it later swaps it with green. Blue at the end is neither
    // moved nor deselected, although the menu was made for another swatch.
    EXPECT_EQ(ids(), (std::vector<veldra::UUID>{list[2], list[0], list[1]}));
    EXPECT_EQ(session->selectedPointColorID(), list[1]);
    EXPECT_EQ(steps(*session).back(), "Move Later");
}

TEST_F(ColorPanelTest, EnabledAndSliderStepsCarryTheirPointColourLabels) {
    // The shifted colour is stored last, so it is the one selected on opening and every row edits
    // index 1. Its luminance makes the edited chip differ from the original one from the start.
    auto shifted = pickedOn(orange);
    shifted.luminance = 60;
    openPoints({pickedOn(blue), shifted});
    EXPECT_NE(points->editedChip()->color(), points->originalChip()->color());
    EXPECT_EQ(points->originalChip()->toolTip(), "Original");
    EXPECT_EQ(points->editedChip()->toolTip(), "Edited");

    QTest::mouseClick(points->enabledBox(), Qt::LeftButton);
    EXPECT_FALSE(session->recipe().pointColors[1].isEnabled);
    EXPECT_FALSE(points->enabledBox()->isChecked());
    EXPECT_EQ(points->swatches()[1]->accessibleValue(), "Off");
    EXPECT_EQ(points->swatches()[0]->accessibleValue(), "");
    // What assistive technology reads: the value, and the selection as a state.
    auto* spoken = QAccessible::queryAccessibleInterface(points->swatches()[1]);
    // Qt keeps the interface in its own cache, so the test must not delete it.
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->text(QAccessible::Value), "Off");
    EXPECT_EQ(spoken->text(QAccessible::Name), "Point Color 2");
    // Being off and being selected are independent: the disabled point is still the selected one
    // and is read out with both.
    EXPECT_TRUE(spoken->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(points->swatches()[0])->state().selected);
    EXPECT_EQ(points->editedChip()->color(), points->originalChip()->color());
    QTest::mouseClick(points->enabledBox(), Qt::LeftButton);
    EXPECT_TRUE(session->recipe().pointColors[1].isEnabled);
    EXPECT_EQ(steps(*session), (std::vector<std::string>{"Disable Point Color", "Enable Point Color"}));

    // Hue from 0 to +10: one step however many values the drag passed through.
    drag(*pointRow(0).control(), 0, 10);
    EXPECT_NEAR(session->recipe().pointColors[1].hueShift, 10, 0.5);
    EXPECT_EQ(steps(*session).back(), "Point Color Hue +10");
    type(pointRow(3), "80");
    EXPECT_EQ(steps(*session).back(), "Point Color Range +80");
    doubleClickTitle(pointRow(3));
    // The range returns to its default of 50, not to 0 as the shifts do.
    EXPECT_EQ(session->recipe().pointColors[1].range, 50);
    EXPECT_EQ(steps(*session).back(), "Point Color Reset Range");
    EXPECT_EQ(session->recipe().pointColors[0].hueShift, 0) << "the unselected colour is untouched";
    EXPECT_FALSE(session->interactionStart().has_value());
}

TEST_F(ColorPanelTest, RangeRowsVisualiseDuringTheirDragAndTheSwitchForEveryPreview) {
    openPoints({pickedOn(orange), pickedOn(blue)});
    const auto selected = session->selectedPointColorID();
    ASSERT_TRUE(selected);
    points->refinements()->header()->click();
    // Stops the test if the section stayed closed, before the drags below depend on it.
    ASSERT_TRUE(points->refinements()->isExpanded());

    struct Case {
        std::size_t row;
        bool visualises;
    };
    // The first three rows are there to show that a drag alone is not enough: only rows 3 to 6 may
    // turn the visualisation on.
    const Case cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true}, {5, true}, {6, true}};
    for (const auto& c : cases) {
        auto& row = pointRow(c.row);
        // Each drag starts from the row's own value, as the defaults differ: the range goes from
        // 50 to 58, the hue from 0 to 8.
        const double start = row.slider().currentValue();
        // The callback runs while the drag is in progress and the checks after it once the drag
        // has ended. Together they show that the visualisation lasts no longer than the drag.
        drag(*row.control(), start, start + 8, [&] {
            EXPECT_EQ(session->isAdjustingPointColorRange(), c.visualises) << c.row;
            EXPECT_EQ(session->pipelineOptions().visualizedPointColor,
                      c.visualises ? selected : std::optional<veldra::UUID>()) << c.row;
        });
        EXPECT_FALSE(session->isAdjustingPointColorRange()) << c.row;
        EXPECT_EQ(session->pipelineOptions().visualizedPointColor, std::nullopt) << c.row;
    }

    // On the box itself: the switch is as wide as the panel.
    auto* visualize = points->visualizeBox();
    QTest::mouseClick(visualize, Qt::LeftButton, {}, QPoint(6, visualize->height() / 2));
    EXPECT_TRUE(session->visualizePointColorRange());
    EXPECT_EQ(session->pipelineOptions().visualizedPointColor, selected);
    // Row 0 does not visualise by itself, so the selected id can only come from the switch, and
    // the end of the drag must not clear it.
    drag(*pointRow(0).control(), 0, -5);
    EXPECT_EQ(session->pipelineOptions().visualizedPointColor, selected) << "the switch holds after a drag";
    session->setVisualizePointColorRange(false);
    EXPECT_FALSE(points->visualizeBox()->isChecked());
}

TEST_F(ColorPanelTest, AHueDragKeepsTheSliderUnderThePointerForAllItsSteps) {
    openPoints({pickedOn(orange), pickedOn(blue), pickedOn(green)});
    auto& row = pointRow(0);
    // A QPointer turns null when its widget is destroyed. If an edit rebuilt the rows, the check
    // in the loop would fail cleanly where a plain pointer would dangle.
    QPointer<vodaz::ContinuousSlider> control(row.control());
    std::vector<QPointer<vodaz::PointColorSwatch>> swatches(points->swatches().begin(), points->swatches().end());
    const QPointF start = control->positionFor(0);
    // Pixels for one unit of hue, measured on the slider itself. If 30 units covered 60 pixels,
    // each move would be 2 pixels and change the hue by 1.
    const double stepWidth = (control->positionFor(30).x() - start.x()) / 30;
    mouse(*control, QEvent::MouseButtonPress, start, Qt::LeftButton);
    for (int step = 1; step <= 30; ++step) {
        mouse(*control, QEvent::MouseMove, {start.x() + stepWidth * step, start.y()}, Qt::LeftButton);
        // Delivers queued updates between the moves, so that a rebuild triggered by the last
        // change would happen now, with the button still down.
        QCoreApplication::processEvents();
        ASSERT_TRUE(control) << "step " << step;
        ASSERT_EQ(points->rows()[0]->control(), control.data()) << "step " << step;
        ASSERT_TRUE(control->isDragging()) << "step " << step;
    }
    mouse(*control, QEvent::MouseButtonRelease, {start.x() + stepWidth * 30, start.y()}, Qt::NoButton);
    for (const auto& swatch : swatches) EXPECT_TRUE(swatch) << "no swatch was built again";
    // The last of the three colours is the selected one, hence index 2. Thirty moves under one
    // press make a single step.
    EXPECT_NEAR(session->recipe().pointColors[2].hueShift, 30, 0.5);
    EXPECT_EQ(steps(*session), std::vector<std::string>{"Point Color Hue +30"});
}

TEST_F(ColorPanelTest, ScreenshotOfThreePointColoursWithTheEditorOpen) {
    auto disabled = pickedOn(blue);
    disabled.isEnabled = false;
    auto edited = pickedOn(green);
    edited.hueShift = 40;
    edited.luminance = -30;
    openColor({pickedOn(orange), disabled, edited});
    // Opens the refinements so that the last row, checked below, is visible in the pictures.
    color->pointColors()->refinements()->header()->click();
    clickTab(*color->propertyPicker(), 2);
    EXPECT_TRUE(color->pointColors()->editor()->isVisible());
    EXPECT_TRUE(color->pointColors()->rows()[6]->isVisible());
    saveScreenshot(*color, "color_panel_three_point_colors");
    saveScreenshot(*color->pointColors(), "point_colors_three");
}

} // namespace
} // namespace panels_tests
