// The menu bar over a real model: its keys, titles and states as a user walks it, and what its
// items do to the model, the session and the stored settings.

#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>

#include <algorithm>
#include <map>
#include <tuple>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/canvas/CanvasState.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/window/CommandMenuBar.h"
#include "VodazVivo/window/CommandTable.h"
#include "VodazVivo/window/VodazCommands.h"
#include "platform/settings/SettingsStore.h"
#include "platform/undo/UndoManager.h"
#include "tests/window/WindowTestSupport.h"

namespace window_tests {
namespace {

using vodaz::CommandMenuBar;
using vodaz::CommandTable;

// The one store shared by the whole process. The menus take their titles and sizes from it, so a
// value set here is seen by the bar under test.
platform::settings::SettingsStore& store() { return platform::settings::SettingsStore::shared(); }

// Finds a menu in the bar, or a submenu in a menu, by its title without the mnemonic marker.
// text() returns a copy, so removing the & does not touch the action itself. Gives null when
// nothing matches.
QMenu* menuTitled(QWidget* parent, const QString& title) {
    for (auto* action : parent->actions())
        if (action->menu() && action->text().remove('&') == title) return action->menu();
    return nullptr;
}

// Compares the text exactly, with any & left in, unlike menuTitled(). Gives null when there is no
// such item.
QAction* actionTitled(QMenu* menu, const QString& title) {
    for (auto* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

// Gives the item's first key in Qt's portable spelling, so the result does not depend on the
// platform or language. An item without a key gives an empty string, while an absent item gives
// “<missing>”; the two must not be confused in the key tables.
QString keyOf(QMenu* menu, const QString& title) {
    auto* action = actionTitled(menu, title);
    return action ? action->shortcut().toString(QKeySequence::PortableText) : QStringLiteral("<missing>");
}

// Fixture with a menu bar over a real model. The hooks only count their calls, so Quit or
// Settings… can be triggered without leaving the test or opening a window.
class MenuBar : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        model = makeModel();
        commands = std::make_unique<vodaz::VodazCommands>(*model);
        CommandTable::Hooks hooks;
        hooks.openSettings = [this] { ++settingsOpened; };
        hooks.quit = [this] { ++quitRequests; };
        hooks.checkForUpdates = [this] { ++updateChecks; };
        bar = std::make_unique<CommandMenuBar>(*commands, hooks);
        bar->resize(600, 24);
    }
    // The bar goes first, while the commands and the model it was built on still exist.
    void TearDown() override {
        bar.reset();
        WindowTest::TearDown();
    }
    // Lets pending changes reach the bar before looking, because the menus are refreshed later and
    // not at the moment the model changes. Tests therefore call this again after each change
    // instead of keeping an old pointer.
    QMenu* menu(const QString& title) {
        settle();
        return menuTitled(bar.get(), title);
    }
    // A folder of photos opened in the library, all selected.
    void openLibrary(int count) {
        const Path photos = folder.path() / "photos";
        // Succeeds when the folder is already there, so a test may call this twice: a count of 1
        // and then 2 rewrites photo0.jpg and adds photo1.jpg.
        std::filesystem::create_directories(photos);
        for (int index = 0; index < count; ++index) writePhoto(photos / ("photo" + std::to_string(index) + ".jpg"));
        // Runs the event loop until the folder has been opened, so that the selection below is
        // made on a loaded library.
        QCoro::waitFor(model->library().openFolder(photos, false));
        std::set<Path> all;
        for (const auto& entry : std::filesystem::directory_iterator(photos)) all.insert(entry.path());
        model->library().setSelection(all);
        settle();
    }
    void saveMenus(const std::string& prefix) {
        for (auto* action : bar->actions()) {
            auto* shown = action->menu();
            // These menus are never popped up, so they are given their proper size here before the
            // picture is taken.
            shown->adjustSize();
            saveScreenshot(shown, prefix + "-" + action->text().remove('&').toStdString());
        }
    }

    // The annotations of every photo in the library. Since openLibrary() selects them all, a menu
    // item that acts on the selection has to change each one.
    std::vector<veldra::PhotoAnnotations> annotations() const {
        std::vector<veldra::PhotoAnnotations> result;
        for (const auto& asset : model->library().assets()) result.push_back(asset.annotations);
        return result;
    }

    // Declared before the bar, which uses it, so it is also destroyed after it.
    std::unique_ptr<vodaz::VodazCommands> commands;
    std::unique_ptr<CommandMenuBar> bar;
    int settingsOpened = 0;
    int quitRequests = 0;
    int updateChecks = 0;
};

TEST_F(MenuBar, WalkingTheMenusGivesTheirKeys) {
    // Menu title, then item title and key. An empty key asserts that the item exists and has none.
    // Only presence and keys are checked here, not the order of the items.
    const std::map<QString, std::vector<std::pair<QString, QString>>> expected{
        {"File", {{"Open Folder…", "Ctrl+O"}, {"Save as JPEG", "Ctrl+Shift+S"}, {"Export…", "Ctrl+E"}, {"Quit", "Ctrl+Q"}}},
        {"Edit",
         {{"Undo", "Ctrl+Z"},
          {"Redo", "Ctrl+Shift+Z"},
          {"Copy Settings…", "Ctrl+Shift+C"},
          {"Paste Settings", "Ctrl+Shift+V"},
          {"Paste Selected Settings…", ""},
          {"Settings…", "Ctrl+,"}}},
        {"View",
         {{"Back", "Ctrl+["},
          {"Forward", "Ctrl+]"},
          {"Library", "Ctrl+Alt+1"},
          {"Edit Photo", "Ctrl+Alt+2"},
          {"Hide Inspector", "Ctrl+Alt+I"},
          {"Hide Filmstrip", ""},
          {"Larger Thumbnails", "Ctrl++"},
          {"Smaller Thumbnails", "Ctrl+-"},
          {"Zoom Fit", "Ctrl+0"},
          {"Zoom Fill", ""},
          {"Zoom 25%", ""},
          {"Zoom 50%", ""},
          {"Zoom 100%", "Ctrl+1"},
          {"Zoom 200%", ""},
          {"Zoom 400%", ""}}},
        {"Help",
         {{"Vodaz Keyboard Shortcuts", ""},
          {"Using Vodaz with AI Agents…", ""},
          {"About Vodaz+", ""},
          {"Check for Updates…", ""}}},
    };
    for (const auto& [title, items] : expected) {
        auto* shown = menu(title);
        ASSERT_NE(shown, nullptr) << title.toStdString();
        for (const auto& [item, key] : items) EXPECT_EQ(keyOf(shown, item), key) << item.toStdString();
    }
    // Zoom In answers both keys.
    const auto keys = actionTitled(menu("View"), "Larger Thumbnails")->shortcuts();
    EXPECT_TRUE(keys.contains(QKeySequence("Ctrl+="))) << "Ctrl+= missing";
    // Help ends with About, then the update check, once and always enabled.
    const auto help = menu("Help")->actions();
    // Guards the two reads from the end of the list that follow.
    ASSERT_GE(help.size(), 2);
    EXPECT_EQ(help[help.size() - 2]->text(), "About Vodaz+");
    EXPECT_EQ(help.back()->text(), "Check for Updates…");
    EXPECT_TRUE(help.back()->isEnabled());
    EXPECT_EQ(std::count_if(help.begin(), help.end(), [](QAction* action) { return action->text() == "Check for Updates…"; }), 1);
    help.back()->trigger();
    EXPECT_EQ(updateChecks, 1);
    // Quit is File's last item and goes through the quit check.
    actionTitled(menu("File"), "Quit")->trigger();
    EXPECT_EQ(quitRequests, 1);
    saveMenus("menubar-library");
}

// Begins with nothing selected and no editor open, then selects photos, then changes the mode,
// checking at each stage which items can be used.
TEST_F(MenuBar, EnabledStatesFollowTheModel) {
    auto* file = menu("File");
    EXPECT_FALSE(actionTitled(file, "Save as JPEG")->isEnabled());
    EXPECT_TRUE(actionTitled(file, "Export…")->isEnabled());
    EXPECT_FALSE(actionTitled(menu("Edit"), "Copy Settings…")->isEnabled());
    EXPECT_FALSE(actionTitled(menu("View"), "Zoom Fit")->isEnabled());
    EXPECT_FALSE(actionTitled(menu("View"), "Hide Inspector")->isEnabled());
    EXPECT_FALSE(actionTitled(menu("View"), "Back")->isEnabled());
    EXPECT_EQ(actionTitled(file, "Eject")->isEnabled(), false);
    EXPECT_FALSE(menuTitled(menu("View"), "Sort and Filter")->isEnabled());
    // No card: "All Photos" checked, nothing to choose.
    auto* onDevice = menuTitled(menu("View"), "Show on Device");
    // An ASSERT, since the items are read by position below.
    ASSERT_EQ(onDevice->actions().size(), 3);
    EXPECT_EQ(onDevice->actions()[0]->text(), "All Photos");
    EXPECT_TRUE(onDevice->actions()[0]->isChecked());
    EXPECT_EQ(onDevice->actions()[1]->text(), "RAW Only");
    EXPECT_FALSE(onDevice->isEnabled());

    openLibrary(2);
    EXPECT_TRUE(actionTitled(menu("File"), "Save as JPEG")->isEnabled());
    EXPECT_TRUE(actionTitled(menu("Edit"), "Copy Settings…")->isEnabled());
    // No clipboard yet: nothing to paste.
    EXPECT_FALSE(actionTitled(menu("Edit"), "Paste Settings")->isEnabled());
    auto* sortFilter = menuTitled(menu("View"), "Sort and Filter");
    EXPECT_TRUE(sortFilter->isEnabled());
    EXPECT_FALSE(sortFilter->actions().isEmpty());
    model->setMode(vodaz::AppMode::develop);
    // The photos are still selected here; the change of mode alone disables the menu.
    EXPECT_FALSE(menuTitled(menu("View"), "Sort and Filter")->isEnabled());
}

// An item's enabled state is only as fresh as the last refresh, so the command has to check its
// condition again when it runs.
TEST_F(MenuBar, ItemTriggeredAfterItsConditionTurnedFalseDoesNothing) {
    openLibrary(1);
    // A QPointer turns null if the action is deleted, so the check on the next line also proves
    // that it still exists.
    QPointer<QAction> copy = actionTitled(menu("Edit"), "Copy Settings…");
    ASSERT_TRUE(copy && copy->isEnabled());
    // The selection empties but the menu has not been rebuilt yet.
    model->library().setSelection({});
    // Called without settle(), so the action still looks enabled from before and the trigger
    // really reaches the command.
    copy->trigger();
    EXPECT_FALSE(model->presentedSheet().has_value());
}

// Changes are gathered and applied together once events are processed, so a burst of them costs
// one rebuild of the menus.
TEST_F(MenuBar, SeveralChangesInOnePassGiveOneRefresh) {
    // Lets the refreshes caused by the setup pass first, so they are not counted below.
    settle();
    const int before = bar->refreshCount();
    store().setValue("ShowInspector", false);
    store().setValue("ShowFilmstrip", false);
    model->setMode(vodaz::AppMode::develop);
    model->setMode(vodaz::AppMode::library);
    // Four changes have been made and no event has been processed yet, so the count must not have
    // moved.
    EXPECT_EQ(bar->refreshCount(), before);
    settle();
    EXPECT_EQ(bar->refreshCount(), before + 1);
    // The single refresh picked up both stored values: each title has turned from Hide to Show.
    EXPECT_NE(actionTitled(menu("View"), "Show Inspector"), nullptr);
    EXPECT_NE(actionTitled(menu("View"), "Show Filmstrip"), nullptr);
}

// The title is “Undo” plus the action's name, and it falls back to the bare word, disabled, once
// nothing is left to undo.
TEST_F(MenuBar, UndoItemsCarryTheActionName) {
    platform::undo::UndoManager manager;
    model->setUndoManager(&manager);
    int undone = 0;
    manager.registerUndo(this, [&] { ++undone; });
    manager.setActionName("Exposure +0.30");
    settle();
    auto* undo = actionTitled(menu("Edit"), "Undo Exposure +0.30");
    ASSERT_NE(undo, nullptr);
    ASSERT_TRUE(undo->isEnabled());
    undo->trigger();
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(actionTitled(menu("Edit"), "Undo")->isEnabled());
    // The manager is a local variable, so the model has to let go of it before the test returns.
    model->setUndoManager(nullptr);
}

// Folder names can hold an &, which Qt takes as a mnemonic marker in menu text unless it is
// doubled.
TEST_F(MenuBar, OpenRecentEscapesNamesAndClears) {
    const Path named = folder.path() / "R&D";
    std::filesystem::create_directories(named);
    model->library().setRecentFolders({named});
    auto* recent = menuTitled(menu("File"), "Open Recent");
    ASSERT_NE(recent, nullptr);
    // One folder, a separator and Clear Menu.
    ASSERT_EQ(recent->actions().size(), 3);
    // Shown as written, with no mnemonic.
    EXPECT_EQ(recent->actions()[0]->iconText(), "R&D");
    // “R&D” is stored as “R&&D” and drawn as “R&D”. Left single, the & would vanish and underline
    // the D.
    EXPECT_EQ(recent->actions()[0]->text(), "R&&D");
    EXPECT_TRUE(recent->actions()[1]->isSeparator());

    actionTitled(recent, "Clear Menu")->trigger();
    EXPECT_TRUE(model->library().recentFolders().empty());
    recent = menuTitled(menu("File"), "Open Recent");
    // The separator and Clear Menu remain when the list is empty, but the item can no longer be
    // used.
    ASSERT_EQ(recent->actions().size(), 2);
    EXPECT_TRUE(recent->actions()[0]->isSeparator());
    EXPECT_EQ(recent->actions()[1]->text(), "Clear Menu");
    EXPECT_FALSE(recent->actions()[1]->isEnabled());
}

// The item writes the pane's name into the store and then uses the same hook as Settings…, so the
// counter goes to 1 and then to 2.
TEST_F(MenuBar, AgentsItemChoosesThePaneThenOpensSettings) {
    actionTitled(menu("Help"), "Using Vodaz with AI Agents…")->trigger();
    EXPECT_EQ(store().text("SettingsPane"), "agents");
    EXPECT_EQ(settingsOpened, 1);
    actionTitled(menu("Edit"), "Settings…")->trigger();
    EXPECT_EQ(settingsOpened, 2);
}

TEST_F(MenuBar, SelectAllActsOnTheFocusedField) {
    CommandTable::Hooks hooks;
    // Hooks are handed over when the bar is built, so a new bar is needed to use the real editing
    // function in place of the fixture's counters.
    hooks.editFocused = &CommandMenuBar::editFocusedWidget;
    bar = std::make_unique<CommandMenuBar>(*commands, hooks);
    // The window becomes the field's parent and owns it, so the test does not delete it.
    auto* field = new QLineEdit("abc", &shownMainWindow());
    field->show();
    field->setFocus();
    // Focus arrives through the window system some time after it is asked for, and the item acts
    // on whichever widget has it.
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    actionTitled(menu("Edit"), "Select All")->trigger();
    EXPECT_EQ(field->selectedText(), "abc");
}

// A step is 30, held between 110 and 320: 300 gives 320 instead of 330, 130 gives 110 instead of
// 100, and 115 gives 145 upwards but 110 downwards. At the limit a further step changes nothing.
TEST_F(MenuBar, ThumbnailStepsOutsideTheEditor) {
    struct Case {
        double stored;
        const char* item;
        double expected;
    };
    const Case cases[] = {{300, "Larger Thumbnails", 320}, {320, "Larger Thumbnails", 320},
                          {130, "Smaller Thumbnails", 110}, {115, "Smaller Thumbnails", 110},
                          {115, "Larger Thumbnails", 145}};
    for (const auto& test : cases) {
        store().setValue("ThumbnailSize", test.stored);
        actionTitled(menu("View"), test.item)->trigger();
        EXPECT_EQ(store().number("ThumbnailSize"), test.expected) << test.stored << " " << test.item;
    }
    // Develop mode with no editor reads "Zoom In" but still sizes thumbnails.
    model->setMode(vodaz::AppMode::develop);
    store().setValue("ThumbnailSize", 180);
    actionTitled(menu("View"), "Zoom In")->trigger();
    // The same step of 30 applies, 180 to 210; only the item's title is different in this mode.
    EXPECT_EQ(store().number("ThumbnailSize"), 210);
}

// With an editor open the same items zoom the canvas by a factor of 1.5 per step, kept between 5
// and 800 percent.
TEST_F(MenuBar, CanvasZoomStepsAndLevels) {
    const Path photo = folder.path() / "one.jpg";
    writePhoto(photo);
    auto session = openEditor(*model, photo);
    const auto size = session->displayedImageSize();
    // Puts the canvas at a given zoom, triggers the item and returns the zoom that results.
    // canvas() is copied, changed and set back, so each call starts from its own percentage
    // whatever the last one left.
    const auto zoomFrom = [&](double percent, const char* item) {
        auto canvas = session->canvas();
        canvas.setZoom(vodaz::ZoomLevel::percent(percent), size);
        session->setCanvas(canvas);
        actionTitled(menu("View"), item)->trigger();
        return session->canvas().zoomPercent(size);
    };
    // 37.5 × 1.5 is 56.25 and 37.5 / 1.5 is 25. Near the ends the limits take over: 600 × 1.5
    // would be 900 and becomes 800, and 6 / 1.5 would be 4 and becomes 5.
    EXPECT_NEAR(zoomFrom(37.5, "Zoom In"), 56.25, 1e-9);
    EXPECT_NEAR(zoomFrom(37.5, "Zoom Out"), 25, 1e-9);
    EXPECT_NEAR(zoomFrom(600, "Zoom In"), 800, 1e-9);
    EXPECT_NEAR(zoomFrom(6, "Zoom Out"), 5, 1e-9);

    actionTitled(menu("View"), "Zoom 200%")->trigger();
    EXPECT_NEAR(session->canvas().zoomPercent(size), 200, 1e-9);
    EXPECT_TRUE(actionTitled(menu("View"), "Hide Inspector")->isEnabled());
    saveMenus("menubar-develop");
}

// Checks that rating, flag and colour label each reach all the selected photos, not just the
// first.
TEST_F(MenuBar, PhotoMenuAnnotatesTheActionPhotos) {
    auto* photo = menu("Photo");
    ASSERT_NE(photo, nullptr);
    // With no photo to act on, rating is disabled, while the presets menu stays open to use.
    EXPECT_FALSE(menuTitled(photo, "Rating  (0–5)")->isEnabled());
    EXPECT_TRUE(menuTitled(photo, "Presets")->isEnabled());
    EXPECT_EQ(keyOf(photo, "Show in File Manager"), "Ctrl+Alt+R");

    openLibrary(2);
    auto* rating = menuTitled(menu("Photo"), "Rating  (0–5)");
    QStringList titles;
    for (auto* action : rating->actions()) titles << action->text();
    EXPECT_EQ(titles, QStringList({"None", "★", "★★", "★★★", "★★★★", "★★★★★"}));
    actionTitled(rating, "★★★")->trigger();
    for (const auto& annotation : annotations()) EXPECT_EQ(annotation.rating, 3);

    struct FlagCase {
        const char* item;
        veldra::PhotoFlag flag;
    };
    // Unflag comes last on purpose: the photos are then marked as rejected, so getting none back
    // shows that the flag was really cleared.
    for (const auto& [item, flag] : {FlagCase{"Pick", veldra::PhotoFlag::pick},
                                     FlagCase{"Reject", veldra::PhotoFlag::reject},
                                     FlagCase{"Unflag", veldra::PhotoFlag::none}}) {
        actionTitled(menuTitled(menu("Photo"), "Flag  (P, X, U)"), item)->trigger();
        for (const auto& annotation : annotations()) EXPECT_EQ(annotation.flag, flag) << item;
    }
    actionTitled(menuTitled(menu("Photo"), "Color Label"), "Blue")->trigger();
    for (const auto& annotation : annotations()) EXPECT_EQ(annotation.colorLabel, veldra::ColorLabel::blue);
    saveMenus("menubar-selection");
}

// The hooks record what the menu items pass along, so the fixed arguments can be checked without
// any image work.
TEST_F(MenuBar, PhotoMenuPassesItsFixedArguments) {
    std::vector<std::tuple<std::size_t, bool, double>> merges;
    std::vector<double> recoveries;
    CommandTable::Hooks hooks;
    hooks.mergeToHDR = [&](std::vector<Path> urls, bool align, double deghosting) {
        merges.emplace_back(urls.size(), align, deghosting);
    };
    hooks.recoverDynamicRange = [&](double strength) { recoveries.push_back(strength); };
    bar = std::make_unique<CommandMenuBar>(*commands, hooks);

    openLibrary(1);
    // One photo is not enough to merge. After the second openLibrary() there are two, and the item
    // can be triggered.
    EXPECT_FALSE(actionTitled(menu("Photo"), "Merge to HDR")->isEnabled());
    openLibrary(2);
    actionTitled(menu("Photo"), "Merge to HDR")->trigger();
    actionTitled(menu("Photo"), "Recover Dynamic Range")->trigger();
    ASSERT_EQ(merges.size(), 1U);
    // Two photos, alignment on and a deghosting of 0.5; recovery passes a strength of 60.
    EXPECT_EQ(merges[0], std::make_tuple(std::size_t{2}, true, 0.5));
    EXPECT_EQ(recoveries, std::vector<double>{60});

    // The editor's photo is the action photo, but merging wants the library's selection.
    openEditor(*model, model->library().assets().front().url);
    EXPECT_FALSE(actionTitled(menu("Photo"), "Merge to HDR")->isEnabled());
}

// Every tool is disabled without an editor; with one open, the items act on its session and show
// its state.
TEST_F(MenuBar, ToolsMenuFollowsTheEditor) {
    for (auto* action : menu("Tools")->actions())
        if (!action->isSeparator()) {
            // Separators are left out, since they are actions too but have no state worth
            // checking.
            EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        }
    const std::map<QString, QString> keys{{"Compare Original and Edited", "Ctrl+Y"},
                                          {"Show Highlight Clipping", "Ctrl+Alt+J"},
                                          {"Show Shadow Clipping", "Ctrl+Alt+Shift+J"}};
    // The keys are there even while the items are disabled.
    for (const auto& [item, key] : keys) EXPECT_EQ(keyOf(menu("Tools"), item), key);

    const Path photo = folder.path() / "one.jpg";
    writePhoto(photo);
    auto session = openEditor(*model, photo);
    auto* compare = actionTitled(menu("Tools"), "Compare Original and Edited");
    ASSERT_TRUE(compare->isEnabled());
    compare->trigger();
    EXPECT_EQ(session->compareMode(), vodaz::CompareMode::split);
    // Sets the other compare mode, to show that the item turns comparing off from any active mode
    // and does not step from one to the next.
    session->setCompareMode(vodaz::CompareMode::sideBySide);
    actionTitled(menu("Tools"), "Compare Original and Edited")->trigger();
    EXPECT_EQ(session->compareMode(), vodaz::CompareMode::off);

    actionTitled(menu("Tools"), "Crop  (C)")->trigger();
    EXPECT_EQ(session->tool(), vodaz::EditorTool::crop);
    // The menu is fetched again, since the check mark appears only once the bar has refreshed.
    EXPECT_TRUE(actionTitled(menu("Tools"), "Crop  (C)")->isChecked());
    actionTitled(menu("Tools"), "Show Shadow Clipping")->trigger();
    EXPECT_TRUE(session->clipping().showShadows);
    // The two clipping displays are separate switches: turning on shadows must leave highlights
    // off.
    EXPECT_FALSE(session->clipping().showHighlights);
    saveMenus("menubar-editor");
}

} // namespace
} // namespace window_tests
