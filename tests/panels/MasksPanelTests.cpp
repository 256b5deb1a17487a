// The Masks panel and a mask's detail on a real session, driven by real events: the tool
// switch, the Add Mask menu, the badges, the picker, the detail's controls and its rebuilds.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "PanelTestSupport.h"
#include "VodazVivo/panels/HueDialView.h"
#include "VodazVivo/pointcolor-masks/MaskDetail.h"
#include "VodazVivo/pointcolor-masks/MasksPanel.h"
#include "VodazVivo/session/EditorSession.h"

namespace panels_tests {
namespace {

using veldra::LocalMask;
using veldra::MaskComponent;
using veldra::MaskShape;
using vodaz::ComponentRow;
using vodaz::EditorTool;
using vodaz::MaskDetail;
using vodaz::MaskDrawingKind;
using vodaz::MasksPanel;
using vodaz::SegmentationState;

// Runs MasksPanel and the MaskDetail inside it against a real session with a fake segmentation.
// Tests add masks through the menu or straight on the session, work the controls with events, and
// compare the recipe, the recorded steps and the session's selection and tool. The detail exists
// only while a mask is selected, and its rows are refreshed in place or rebuilt depending on the
// change, so tests fetch widgets again after a structural change. Sky and subject searches finish
// in the background and have to be waited for.
class MasksPanelTest : public PanelTest {
protected:
    void open() {
        // `fake` and `segmentation` share one object; `fake` keeps the concrete type so that a
        // test can set the results it returns.
        fake = std::make_shared<session_tests::FakeSegmentation>();
        segmentation = fake;
        session = makeSession(session_tests::bitmapCapabilities({600, 400}));
        load(*session);
        settle(*session);
        panel = std::make_unique<MasksPanel>(session);
        show(*panel, {340, 1400});
    }
    void TearDown() override {
        panel.reset();
        PanelTest::TearDown();
    }
    // Finds the item by its exact text. FAIL leaves only this helper, so a misspelt name is
    // reported but the test carries on.
    void choose(const QString& item) const {
        for (auto* action : panel->addMaskMenu()->actions())
            if (action->text() == item) return action->trigger();
        FAIL() << "no menu item " << item.toStdString();
    }
    // On the switch's box: the row is wider than what takes clicks.
    static void toggle(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }
    // Adds a mask of the components as one step, selected.
    veldra::UUID addMask(std::string name, std::vector<MaskShape> shapes) {
        // Each component gets an id of its own, adds to the mask and is not inverted. The shapes
        // are moved out of the argument.
        std::vector<MaskComponent> components;
        for (auto& shape : shapes)
            components.emplace_back(veldra::UUID(), std::move(shape), veldra::MaskOperation::add, false);
        LocalMask mask(veldra::UUID(), std::move(name), std::move(components), {});
        session->addMask(mask);
        return mask.id;
    }
    // Looks the mask up in the current recipe at each call; an index past the end throws and fails
    // the test instead of reading stray memory.
    const LocalMask& mask(std::size_t index) const { return session->recipe().masks.at(index); }
    // Needs a selected mask, since the panel has no detail without one and this would dereference
    // null. Tests check panel->detail() itself where it may be missing.
    MaskDetail& detail() const { return *panel->detail(); }
    // Throws on an unknown title, because a reference has no empty value to return.
    static vodaz::AdjustmentSliderRow& row(ComponentRow* component, const QString& title) {
        for (auto* row : component->shapeRows())
            if (row->slider().title == title) return *row;
        throw std::runtime_error("no row " + title.toStdString());
    }
    // Polls for at most 2000 × 5 ms, about ten seconds, and gives up silently: the checks after it
    // show whether the search ended. The last 20 ms let the widgets catch up.
    void waitWhileRunning() const {
        for (int i = 0; i < 2000 && (session->skyState().kind() == SegmentationState::Kind::running ||
                                     session->subjectState().kind() == SegmentationState::Kind::running);
             ++i)
            QTest::qWait(5);
        QTest::qWait(20);
    }

    std::shared_ptr<session_tests::FakeSegmentation> fake;
    std::shared_ptr<vodaz::EditorSession> session;
    std::unique_ptr<MasksPanel> panel;
};

TEST_F(MasksPanelTest, WithoutMasksHintsThenRangeMasksAreStepsAndDrawingPreparesTheTool) {
    open();
    EXPECT_TRUE(panel->toolSwitch()->isVisible());
    EXPECT_TRUE(panel->addMaskButton()->isVisible());
    for (auto* hint : panel->hints()) EXPECT_TRUE(hint->isVisible());
    EXPECT_FALSE(panel->pickerRow()->isVisible());
    EXPECT_EQ(panel->detail(), nullptr);
    saveScreenshot(*panel, "masks-none");

    // Chosen twice on purpose: the same item makes two separate masks with the same label, and the
    // newer one is selected.
    choose("Luminance Range");
    choose("Luminance Range");
    EXPECT_EQ(steps(*session), (std::vector<std::string>{"Add Mask: Luminance Range", "Add Mask: Luminance Range"}));
    ASSERT_EQ(session->recipe().masks.size(), 2u);
    EXPECT_EQ(session->selectedMaskID(), mask(1).id);
    EXPECT_EQ(session->tool(), EditorTool::mask);
    const auto* range = mask(1).components.at(0).shape.as<MaskShape::LuminanceRange>();
    ASSERT_NE(range, nullptr);
    EXPECT_EQ((std::tuple{range->lower, range->upper, range->feather}), (std::tuple{0.6, 1.0, 30.0}));
    // Components of equal shape still need ids of their own.
    EXPECT_NE(mask(0).components[0].id, mask(1).components[0].id);
    EXPECT_TRUE(panel->pickerRow()->isVisible());
    EXPECT_EQ(panel->picker()->count(), 2);
    EXPECT_EQ(panel->picker()->currentIndex(), 1);
    for (auto* hint : panel->hints()) EXPECT_FALSE(hint->isVisible());
    ASSERT_NE(panel->detail(), nullptr);
    EXPECT_EQ(detail().maskID(), mask(1).id);

    // Drawing prepares the tool and clears the selection; nothing is added.
    session->setTool(EditorTool::none);
    // A copy, so that the comparison below shows whether anything in the recipe changed.
    const auto recipe = session->recipe();
    choose("Brush");
    EXPECT_EQ(session->recipe(), recipe);
    EXPECT_EQ(steps(*session).size(), 2u);
    EXPECT_EQ(session->selectedMaskID(), std::nullopt);
    EXPECT_EQ(session->maskDrawingKind(), MaskDrawingKind::brush);
    // The tool was switched off just above, so it is the menu item that turned it on.
    EXPECT_EQ(session->tool(), EditorTool::mask);
    EXPECT_EQ(panel->detail(), nullptr);
    EXPECT_EQ(panel->picker()->currentIndex(), -1);

    // The picker selects.
    panel->picker()->activated(0);
    // Emitting `activated` stands for the user's choice; setting the index from code would not
    // send that signal.
    EXPECT_EQ(session->selectedMaskID(), mask(0).id);
    EXPECT_EQ(detail().maskID(), mask(0).id);
}

TEST_F(MasksPanelTest, TheToolSwitchTurnsTheToolOffAndOnOverAnotherToolSelectingTheLastMask) {
    open();
    addMask("One", {MaskShape::luminanceRange(0.2, 0.8, 0)});
    addMask("Two", {MaskShape::sky()});
    EXPECT_TRUE(panel->toolSwitch()->isChecked());
    toggle(panel->toolSwitch());
    EXPECT_EQ(session->tool(), EditorTool::none);
    EXPECT_FALSE(panel->toolSwitch()->isChecked());

    // Another tool and no selection, so that switching on has to replace the tool and pick a mask
    // by itself.
    session->setTool(EditorTool::crop);
    session->setSelectedMaskID(std::nullopt);
    toggle(panel->toolSwitch());
    EXPECT_EQ(session->tool(), EditorTool::mask);
    EXPECT_EQ(session->selectedMaskID(), mask(1).id);
    EXPECT_TRUE(panel->toolSwitch()->isChecked());
}

TEST_F(MasksPanelTest, DetailSlidersStoreScaledValuesAndRecordMaskSteps) {
    open();
    choose("Luminance Range");
    ASSERT_EQ(detail().componentRows().size(), 1u);
    auto* component = detail().componentRows()[0];
    EXPECT_EQ(component->operationPicker(), nullptr) << "the first component has no operation";
    auto& lower = row(component, "Lower");
    // Range values are stored as fractions and shown as percentages: 0.6 reads "60", and dragging
    // to 40 stores 0.4.
    EXPECT_EQ(lower.field()->text(), "60");
    EXPECT_EQ(row(component, "Upper").field()->text(), "100");
    EXPECT_EQ(row(component, "Feather").field()->text(), "30");
    // Build counts taken after the first layout; the changes below may refresh rows but must not
    // add to them.
    const int builds = detail().componentBuilds();
    const int pickerBuilds = panel->pickerBuilds();
    // A rebuild in the middle of the drag would destroy the slider being dragged, so the callback
    // checks that the row is still the same object.
    drag(*lower.control(), 60, 40, [&] {
        // The row survives its own drag: refreshed in place, never rebuilt.
        EXPECT_EQ(detail().componentRows()[0], component);
    });
    EXPECT_DOUBLE_EQ(mask(0).components[0].shape.as<MaskShape::LuminanceRange>()->lower, 0.4);
    EXPECT_EQ(steps(*session).back(), "Mask Lower +40");
    EXPECT_EQ(detail().componentBuilds(), builds);

    auto& exposure = *detail().adjustmentRows().at(0);
    EXPECT_EQ(exposure.slider().title, "Exposure");
    // Typed above the top of the range: the mask's exposure stops at 4, and the label shows the
    // value stored.
    type(exposure, "5");
    EXPECT_DOUBLE_EQ(mask(0).adjustments.exposure, 4);
    EXPECT_EQ(steps(*session).back(), "Mask Exposure +4.00");
    doubleClickTitle(exposure);
    EXPECT_EQ(mask(0).adjustments.exposure, 0);
    EXPECT_EQ(steps(*session).back(), "Mask Reset Exposure");

    drag(*detail().amountRow()->control(), 100, 80);
    EXPECT_DOUBLE_EQ(mask(0).amount, 80);
    EXPECT_EQ(steps(*session).back(), "Mask Amount +80");
    EXPECT_EQ(panel->pickerBuilds(), pickerBuilds) << "slider changes leave the picker alone";
    EXPECT_EQ(detail().componentBuilds(), builds);
    // One mask stayed selected throughout, so its detail was built only once.
    EXPECT_EQ(panel->detailBuilds(), 1);
}

TEST_F(MasksPanelTest, ComponentRowsShowTheirShapesAndChangeThroughSteps) {
    open();
    // Three copies of one stroke are enough, as the row only shows how many there are.
    std::vector<veldra::BrushStroke> strokes(3, veldra::BrushStroke({{0.1, 0.1}}, 0.08, 60, 50, 100, false));
    addMask("Mixed", {MaskShape::brush(strokes), MaskShape::subject(), MaskShape::colorRange(30, 40, 0.15, 30)});
    const auto& rows = detail().componentRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->shapeText()->text(), "3 strokes");
    EXPECT_EQ(rows[1]->shapeText()->text(), "Subject found with OpenCV foreground segmentation.");
    ASSERT_NE(rows[2]->hueDial(), nullptr);
    EXPECT_EQ(row(rows[2], "Min. Saturation").field()->text(), "15");

    // Index 1 is Subtract. The second row has this picker because only the first component goes
    // without an operation.
    rows[1]->operationPicker()->activated(1);
    EXPECT_EQ(mask(0).components[1].operation, veldra::MaskOperation::subtract);
    EXPECT_EQ(steps(*session).back(), "Mask Operation");
    toggle(rows[1]->invertSwitch());
    EXPECT_TRUE(mask(0).components[1].inverted);
    EXPECT_EQ(steps(*session).back(), "Invert Mask");
    toggle(detail().enabledSwitch());
    EXPECT_FALSE(mask(0).isEnabled);
    toggle(detail().enabledSwitch());
    EXPECT_TRUE(mask(0).isEnabled);
    // The overlay is a setting of the session, not of the mask, so it adds no step and the last
    // two labels are still those of the enabled switch.
    toggle(detail().overlaySwitch());
    EXPECT_FALSE(session->showMaskOverlay());
    const auto labels = steps(*session);
    EXPECT_EQ(std::vector(labels.end() - 2, labels.end()), (std::vector<std::string>{"Disable Mask", "Enable Mask"}));
    const int builds = detail().componentBuilds();
    EXPECT_EQ(detail().componentRows()[1], rows[1]) << "an in-place change keeps the rows";

    // Removing the first: the new first loses its operation picker.
    QTest::mouseClick(detail().componentRows()[0]->removeButton(), Qt::LeftButton);
    EXPECT_EQ(steps(*session).back(), "Remove Mask Component");
    ASSERT_EQ(detail().componentRows().size(), 2u);
    // Removing a component changes the structure, so the rows are built anew, exactly once. Row
    // pointers taken before it must not be used again.
    EXPECT_EQ(detail().componentBuilds(), builds + 1);
    EXPECT_EQ(detail().componentRows()[0]->operationPicker(), nullptr);

    // Resets: Hue Range to a new range's 40; Upper to 100; the others to 0.
    auto* color = detail().componentRows()[1];
    auto* hueField = color->hueDial()->field();
    hueField->setFocus();
    hueField->selectAll();
    QTest::keyClicks(hueField, "120");
    QTest::keyClick(hueField, Qt::Key_Return);
    EXPECT_EQ(mask(0).components[1].shape.as<MaskShape::ColorRange>()->hue, 120);
    EXPECT_EQ(steps(*session).back(), "Mask Hue 120°");
    // Moves the range away from 40 first, so that the reset really changes it.
    drag(*row(color, "Hue Range").control(), 40, 90);
    doubleClickTitle(row(color, "Hue Range"));
    EXPECT_EQ(mask(0).components[1].shape.as<MaskShape::ColorRange>()->hueRange, 40);
    EXPECT_EQ(steps(*session).back(), "Mask Reset Hue Range");
    // Gives the event loop a turn to finish pending layout before the picture is taken.
    QTest::qWait(1);
    show(*panel, {340, 1400});
    saveScreenshot(*panel, "masks-color-range");
}

TEST_F(MasksPanelTest, UpperResetsToTheTopAndLowerToZero) {
    open();
    choose("Luminance Range");
    auto* component = detail().componentRows()[0];
    // 70 is stored as 0.7, which leaves Upper something to reset. Lower needs no drag, as a new
    // range already starts at 0.6.
    drag(*row(component, "Upper").control(), 100, 70);
    EXPECT_DOUBLE_EQ(mask(0).components[0].shape.as<MaskShape::LuminanceRange>()->upper, 0.7);
    doubleClickTitle(row(component, "Upper"));
    doubleClickTitle(row(component, "Lower"));
    // Fetched after both resets: a pointer into the recipe taken earlier might not outlast a
    // change to it.
    const auto* range = mask(0).components[0].shape.as<MaskShape::LuminanceRange>();
    EXPECT_EQ(range->upper, 1.0);
    EXPECT_EQ(range->lower, 0.0);
    const auto labels = steps(*session);
    EXPECT_EQ(std::vector(labels.end() - 2, labels.end()),
              (std::vector<std::string>{"Mask Reset Upper", "Mask Reset Lower"}));
}

TEST_F(MasksPanelTest, DrawingControlsFollowTheToolAndKindAndTheBrushIsNoStep) {
    open();
    addMask("Drawn", {MaskShape::linearGradient({0, 0}, {1, 1})});
    // With the tool off the drawing controls stay hidden, even though a mask is selected and its
    // detail is showing.
    session->setTool(EditorTool::none);
    EXPECT_FALSE(detail().drawingControls()->isVisible());
    session->setTool(EditorTool::mask);
    session->setMaskDrawingKind(MaskDrawingKind::radialGradient);
    EXPECT_TRUE(detail().drawingControls()->isVisible());
    EXPECT_FALSE(detail().brushControls()->isVisible());
    // Index 2 of the draw picker is the brush; only this kind shows the brush controls.
    detail().drawPicker()->activated(2);
    EXPECT_EQ(session->maskDrawingKind(), MaskDrawingKind::brush);
    EXPECT_TRUE(detail().brushControls()->isVisible());
    // The third button stands for intersect and sets how the next drawn shape joins the mask.
    QTest::mouseClick(detail().newShapeButtons()[2], Qt::LeftButton);
    EXPECT_EQ(session->newComponentOperation(), veldra::MaskOperation::intersect);

    const auto before = steps(*session);
    type(*detail().brushControls()->rows()[0], "12");
    // Shown in percent and stored as a fraction, 12 as 0.12. The brush belongs to the session and
    // not to the recipe, so neither change to it records a step.
    EXPECT_DOUBLE_EQ(session->brush().size, 0.12);
    toggle(detail().brushControls()->eraseSwitch());
    EXPECT_TRUE(session->brush().erase);
    EXPECT_EQ(steps(*session), before);
    saveScreenshot(*panel, "masks-brush-controls");
}

TEST_F(MasksPanelTest, BrightenSubjectAddsTheSubjectAsOneStepThatUndoRemoves) {
    open();
    choose("Brighten Subject");
    // The mask is added only when the subject has been found, so the recipe is read after the
    // wait.
    waitWhileRunning();
    ASSERT_EQ(session->recipe().masks.size(), 1u);
    EXPECT_EQ(mask(0).name, "Subject");
    EXPECT_EQ(mask(0).adjustments.exposure, 0.5);
    EXPECT_EQ(mask(0).adjustments.shadows, 25);
    // The mask and its adjustments arrive together as one step, so a single undo leaves no
    // half-made mask behind.
    EXPECT_EQ(steps(*session), (std::vector<std::string>{"Brighten Subject"}));
    EXPECT_FALSE(panel->subjectBadge()->isVisible());
    session->undo();
    EXPECT_TRUE(session->recipe().masks.empty());
    EXPECT_EQ(panel->detail(), nullptr);
}

TEST_F(MasksPanelTest, BadgesShowRunningAndUnavailable) {
    open();
    // Set before the menu item is chosen, since the search takes its result from the fake.
    fake->sky = session_tests::FakeSegmentation::Result::nothing();
    choose("Select Sky");
    // Read before the event loop runs again, while the search is still under way.
    EXPECT_TRUE(panel->skyBadge()->busyText()->isVisible());
    EXPECT_EQ(panel->skyBadge()->busyText()->text(), "Finding sky…");
    waitWhileRunning();
    EXPECT_TRUE(session->recipe().masks.empty());
    EXPECT_TRUE(panel->skyBadge()->warning()->isVisible());
    EXPECT_FALSE(panel->skyBadge()->busyText()->isVisible());
    // The accessible name says what is unavailable and why; the tooltip and the notice give the
    // reason alone.
    EXPECT_EQ(panel->skyBadge()->warning()->accessibleName(),
              "Sky selection unavailable: No sky was found in this photo.");
    EXPECT_EQ(panel->skyBadge()->warning()->toolTip(), "No sky was found in this photo.");
    EXPECT_EQ(session->notice(), "No sky was found in this photo.");
    // Set directly on the session, so the badge stays busy with no search that could end it.
    session->setSubjectState(SegmentationState::running());
    EXPECT_EQ(panel->subjectBadge()->busyText()->text(), "Finding subject…");
    saveScreenshot(*panel, "masks-badges");
}

TEST_F(MasksPanelTest, AMaskRemovedByUndoLeavesFallBacksAndWritesNothing) {
    open();
    choose("Luminance Range");
    const auto id = mask(0).id;
    // Gives the mask values that differ from the fallbacks, so the checks after the undo can tell
    // the two apart.
    session->updateMask(id, "Amount", false, [](LocalMask& m) {
        m.amount = 40;
        m.isEnabled = false;
        m.adjustments.exposure = 1;
    });
    // Built by the test and not by the panel, so it outlives the mask, while the panel drops its
    // own detail.
    MaskDetail standalone(session, id);
    show(standalone);
    EXPECT_EQ(standalone.amountRow()->field()->text(), "40");
    EXPECT_FALSE(standalone.enabledSwitch()->isChecked());

    // Two steps are taken back: first the changed values, then the added mask.
    session->undo();
    session->undo();
    EXPECT_TRUE(session->recipe().masks.empty());
    EXPECT_EQ(panel->detail(), nullptr);
    // With its mask gone the detail shows fallbacks: no name, enabled, amount 100, exposure 0.00
    // and no component rows.
    EXPECT_EQ(standalone.nameField()->text(), "");
    EXPECT_TRUE(standalone.enabledSwitch()->isChecked());
    EXPECT_EQ(standalone.amountRow()->field()->text(), "100");
    EXPECT_EQ(standalone.adjustmentRows()[0]->field()->text(), "0.00");
    EXPECT_TRUE(standalone.componentRows().empty());

    const auto recipe = session->recipe();
    const auto before = steps(*session);
    // Every control is worked once more. With no mask of this id in the recipe, each change must
    // come to nothing and record no step.
    drag(*standalone.amountRow()->control(), 100, 30);
    type(*standalone.adjustmentRows()[1], "20");
    toggle(standalone.enabledSwitch());
    standalone.nameField()->setText("Ghost");
    // Called directly, because setting the text from code does not submit the field the way Return
    // does.
    standalone.commitName();
    QTest::mouseClick(standalone.deleteButton(), Qt::LeftButton);
    EXPECT_EQ(session->recipe(), recipe);
    EXPECT_EQ(steps(*session), before);
}

TEST_F(MasksPanelTest, RenamingTrimsRestoresAndFollowsTheMaskBeingEdited) {
    open();
    const auto first = addMask("Sky", {MaskShape::sky()});
    const auto second = addMask("Other", {MaskShape::subject()});
    session->setSelectedMaskID(first);
    auto* field = detail().nameField();
    EXPECT_EQ(field->text(), "Sky");
    field->setFocus();
    field->selectAll();
    // The spaces around the name are trimmed, and the field itself is updated to show the stored
    // "Sky 2".
    QTest::keyClicks(field, "  Sky 2 ");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(mask(0).name, "Sky 2");
    EXPECT_EQ(field->text(), "Sky 2");
    EXPECT_EQ(steps(*session).back(), "Rename Mask");

    const auto count = steps(*session).size();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    // Moving the focus away ends the edit. An empty name is refused: the field takes the old one
    // back and no step is recorded.
    detail().deleteButton()->setFocus();
    EXPECT_EQ(field->text(), "Sky 2");
    EXPECT_EQ(steps(*session).size(), count);

    // A name typed, then another mask chosen: the name goes to the mask it was typed for.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "Evening");
    // Nothing has submitted "Evening" yet. Choosing the other mask must first store it under the
    // old mask's id; otherwise the name would be lost or land on "Other".
    panel->picker()->activated(1);
    EXPECT_EQ(mask(0).name, "Evening");
    EXPECT_EQ(mask(1).name, "Other");
    EXPECT_EQ(detail().maskID(), second);
    // Asked for again through detail(), because `field` belonged to the detail of the first mask.
    EXPECT_EQ(detail().nameField()->text(), "Other");
    EXPECT_EQ(steps(*session).back(), "Rename Mask");
    // The renamed entry shows its new text while the picker stays on the mask just chosen.
    EXPECT_EQ(panel->picker()->itemText(0), "Evening");
    EXPECT_EQ(panel->picker()->currentIndex(), 1);
}

TEST_F(MasksPanelTest, ThreeMasksAndDeletingTheSelectedOneSelectsTheLast) {
    open();
    addMask("Sky", {MaskShape::sky()});
    addMask("Portrait", {MaskShape::radialGradient({0.5, 0.5}, 0.2, 0.3, 50)});
    // Added last, so it is selected and becomes the one that the delete button removes.
    choose("Luminance Range");
    session->setTool(EditorTool::none);
    saveScreenshot(*panel, "masks-three");
    EXPECT_EQ(panel->picker()->count(), 3);

    QTest::mouseClick(detail().deleteButton(), Qt::LeftButton);
    EXPECT_EQ(steps(*session).back(), "Delete Mask: Luminance Range");
    EXPECT_EQ(panel->picker()->count(), 2);
    // Of the three masks index 2 is gone, so the last one left is index 1; the recipe, picker and
    // detail must all agree on it.
    EXPECT_EQ(session->selectedMaskID(), mask(1).id);
    EXPECT_EQ(panel->picker()->currentIndex(), 1);
    EXPECT_EQ(detail().maskID(), mask(1).id);
}

} // namespace
} // namespace panels_tests
