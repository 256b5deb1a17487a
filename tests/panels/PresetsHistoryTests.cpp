// The Presets and History tabs: presets applied, their menus and requests, the tooltip; the
// history list's selection, dimmed redo steps and jumps.

#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include "PanelTestSupport.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/panels/HistoryPanel.h"
#include "VodazVivo/panels/PresetsPanel.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/undo/UndoManager.h"
#include "platform/workspace/VolumeEvents.h"

namespace panels_tests {
namespace {

using veldra::EditCategory;
using vodaz::AppModel;

// Drops the handlers it is given, so no volume event reaches the model and the tests don't depend
// on what the machine has mounted.
class SilentVolumeEvents final : public platform::workspace::VolumeEvents {
public:
    void subscribe(Handlers) override {}
};

// Contrast 20 is the one value changed from the default recipe, so a test can tell from it that
// the preset was applied.
veldra::Preset preset(std::string name, veldra::EditCategorySet categories, bool builtIn) {
    veldra::EditRecipe recipe;
    recipe.light.contrast = 20;
    return veldra::Preset(veldra::UUID(), std::move(name), std::move(categories), recipe, builtIn);
}

// A separator gets a dash of its own, so positions in this list match those in actions(), which
// the tests use to trigger entries.
QStringList texts(const QMenu& menu) {
    QStringList items;
    for (auto* action : menu.actions()) items << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return items;
}

class PresetsTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // Set before the model is built, so that a data path taken from the environment falls in
        // the temporary folder.
        qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
        session = loadedSession();
        AppModel::Services services;
        services.makeProcessor = [p = processor] { return *p; };
        // Starts the model with no stored presets; the rows come from setPresets below.
        services.loadPresets = [](const brenlo::PresetStore&) { return std::vector<veldra::Preset>{}; };
        services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
        services.makeVolumeEvents = [] { return std::make_unique<SilentVolumeEvents>(); };
        // The model runs on the fixture's clock, the same one that settle advances.
        services.clock = clock;
        model = std::make_unique<AppModel>(std::move(services));
        // Warm names its categories in reverse of the order its tooltip shows, and the ampersand
        // in B&W would turn into a mnemonic if it weren't doubled. One preset is the user's and
        // one is built in, because their menus differ.
        model->setPresets({preset("Warm", {EditCategory::toneCurve, EditCategory::light}, false),
                           preset("B&W", {EditCategory::light}, true)});
        panel = std::make_unique<vodaz::PresetsPanel>(model.get());
        show(*panel, {320, 300});
    }
    // The panel was given a raw pointer to the model, so it goes first. The session is released
    // before the base class tears down what it was made from.
    void TearDown() override {
        panel.reset();
        model.reset();
        session.reset();
        qunsetenv("XDG_DATA_HOME");
        PanelTest::TearDown();
    }

    QTemporaryDir dataHome;
    std::shared_ptr<vodaz::EditorSession> session;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<vodaz::PresetsPanel> panel;
};

TEST_F(PresetsTest, RowsShowThePresetsWithTheirTooltipsAndApplyOnAClick) {
    ASSERT_EQ(panel->rows().size(), 2u);
    EXPECT_EQ(panel->rows()[0]->text(), "Warm");
    EXPECT_EQ(panel->rows()[1]->text(), "B&&W") << "shown as written, not as a mnemonic";
    EXPECT_EQ(panel->rows()[0]->toolTip(), "Apply “Warm” (Light and Tone Curve)") << "declaration order";
    EXPECT_EQ(panel->rows()[1]->toolTip(), "Apply “B&W” (Light)");
    // Three categories show the joining with commas and a final "and". The locale is passed in,
    // since the default here is C.
    EXPECT_EQ(vodaz::PresetsPanel::tooltip(
                  preset("All", {EditCategory::toneCurve, EditCategory::whiteBalance, EditCategory::light}, false),
                  QLocale(QLocale::English)),
              "Apply “All” (White Balance, Light, and Tone Curve)");
    saveScreenshot(*panel, "presets");

    // The model gets its editor here, so the click on Warm can reach the session: contrast becomes
    // 20 and the history gains one step.
    model->setEditor(session);
    model->setMode(vodaz::AppMode::develop);
    QTest::mouseClick(panel->rows()[0], Qt::LeftButton);
    EXPECT_EQ(session->recipe().light.contrast, 20);
    EXPECT_EQ(steps(*session), std::vector<std::string>{"Preset: Warm"});

    // A reloaded list shows at once.
    model->setPresets({preset("Cool", {EditCategory::light}, false)});
    // The rows are fetched again after setPresets, not kept from before, as the list has gone from
    // two to one.
    ASSERT_EQ(panel->rows().size(), 1u);
    EXPECT_EQ(panel->rows()[0]->text(), "Cool");
}

TEST_F(PresetsTest, MenusAndTheBarOnlySetTheModelsRequests) {
    // The caller owns the returned menu. Its actions can be triggered without showing it, so no
    // popup blocks the test.
    std::unique_ptr<QMenu> builtIn(panel->makeContextMenu(1));
    EXPECT_EQ(texts(*builtIn), (QStringList{"Apply", "Export…"}));
    std::unique_ptr<QMenu> own(panel->makeContextMenu(0));
    ASSERT_EQ(texts(*own), (QStringList{"Apply", "Rename…", "Export…", "—", "Delete…"}));

    // Positions follow the list above: 1 is Rename, 2 is Export and 4 is Delete, as the separator
    // takes 3.
    own->actions()[1]->trigger();
    ASSERT_TRUE(model->presentedSheet());
    EXPECT_EQ(std::get<AppModel::PresentedSheet::RenamePreset>(model->presentedSheet()->value).preset.name, "Warm");
    own->actions()[2]->trigger();
    EXPECT_EQ(model->presetToExport()->name, "Warm");
    own->actions()[4]->trigger();
    EXPECT_EQ(model->presetToDelete()->name, "Warm");
    // Both menus set the same request, so the built-in preset's name replaces Warm.
    builtIn->actions()[1]->trigger();
    EXPECT_EQ(model->presetToExport()->name, "B&W");

    QTest::mouseClick(panel->newPresetButton(), Qt::LeftButton);
    // The sheet is a single value: this request has taken the place of the rename sheet set
    // earlier.
    EXPECT_TRUE(std::holds_alternative<AppModel::PresentedSheet::NewPreset>(model->presentedSheet()->value));
    int importRequests = 0;
    // Counts change signals, not clicks: the flag is already true at the second click, so the
    // count stays at 1.
    QObject::connect(model.get(), &AppModel::isImportingPresetChanged, [&] { ++importRequests; });
    QTest::mouseClick(panel->importButton(), Qt::LeftButton);
    QTest::mouseClick(panel->importButton(), Qt::LeftButton);
    EXPECT_TRUE(model->isImportingPreset());
    EXPECT_EQ(importRequests, 1) << "a second click leaves the request as it is";
    EXPECT_TRUE(steps(*session).empty());
}

class HistoryTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        session = loadedSession();
        // The session is handed a pointer to a member of this fixture, so TearDown detaches it
        // before letting the session go.
        session->setUndoManager(&undo);
        panel = std::make_unique<vodaz::HistoryPanel>(session);
        show(*panel, {320, 200});
    }
    void TearDown() override {
        panel.reset();
        session->setUndoManager(nullptr);
        session.reset();
        PanelTest::TearDown();
    }
    // Starts from the session's current recipe, so exposure is the one value changed, and applies
    // it as a step with the given label.
    void edit(double exposure, const std::string& label) {
        auto recipe = session->recipe();
        recipe.light.exposure = exposure;
        session->applyEdit(recipe, label);
    }
    QListWidget& list() const { return *panel->list(); }
    // A row counts as dimmed when its text colour equals the list palette's placeholder colour, so
    // the result depends on the panel using that same role.
    std::vector<bool> dimmed() const {
        std::vector<bool> flags;
        const auto secondary = list().palette().color(QPalette::PlaceholderText);
        for (int i = 0; i < list().count(); ++i) flags.push_back(list().item(i)->foreground().color() == secondary);
        return flags;
    }

    platform::undo::UndoManager undo;
    std::shared_ptr<vodaz::EditorSession> session;
    std::unique_ptr<vodaz::HistoryPanel> panel;
};

TEST_F(HistoryTest, TheCurrentStepIsSelectedAndRedoStepsAreDimmed) {
    // The opening step has a row of its own, so the list starts at one row and two edits make
    // three.
    ASSERT_EQ(list().count(), 1);
    EXPECT_EQ(list().currentRow(), 0);
    edit(0.5, "Exposure +0.50");
    edit(1, "Exposure +1.00");
    ASSERT_EQ(list().count(), 3);
    EXPECT_EQ(list().currentRow(), 2);
    EXPECT_EQ(list().selectedItems().size(), 1);

    // Two undos go from step 2 to step 0. Rows 1 and 2 stay in the list, dimmed, because they can
    // still be redone.
    session->undo();
    session->undo();
    EXPECT_EQ(list().currentRow(), 0);
    EXPECT_EQ(dimmed(), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(session->history().currentIndex(), 0) << "showing the history jumps nowhere";
    saveScreenshot(*panel, "history");

    // Selecting the third row redoes both edits at once.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, list().visualItemRect(list().item(2)).center());
    EXPECT_EQ(session->history().currentIndex(), 2);
    EXPECT_EQ(session->recipe().light.exposure, 1);
    // The jump over two steps is registered as one undo action, named after the step it went to.
    EXPECT_EQ(undo.undoActionName(), "History: Exposure +1.00");
    EXPECT_EQ(list().currentRow(), 2);
    EXPECT_EQ(dimmed(), (std::vector<bool>{false, false, false}));
}

TEST_F(HistoryTest, ANewEditDropsTheDimmedRows) {
    edit(0.5, "Exposure +0.50");
    edit(1, "Exposure +1.00");
    session->undo();
    session->undo();
    // Made at step 0, this edit discards both undone steps: the opening row and the new one
    // remain, and neither is dimmed.
    edit(0.3, "Exposure +0.30");
    ASSERT_EQ(list().count(), 2);
    EXPECT_EQ(list().item(1)->text(), "Exposure +0.30");
    EXPECT_EQ(list().currentRow(), 1);
    EXPECT_EQ(dimmed(), (std::vector<bool>{false, false}));

    // Selecting the current row changes nothing.
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, list().visualItemRect(list().item(1)).center());
    EXPECT_EQ(session->history().currentIndex(), 1);
    // A jump would have put "History: " in front of the name, so the plain label shows that the
    // click registered none.
    EXPECT_EQ(undo.undoActionName(), "Exposure +0.30");
}

} // namespace
} // namespace panels_tests
