// The window's own toolbar items over a real model in a real toolbar: the mode picker's rules,
// the share button, the inspector toggle, back and forward, the editor's history, compare, zoom
// and filmstrip controls, and the agent indicator over a fake agent server.

#include <QAbstractButton>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/UndoState.h"
#include "VodazVivo/canvas/CanvasState.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/window/MainToolbarItems.h"
#include "VodazVivo/window/ToolbarItemViews.h"
#include "platform/settings/SettingsStore.h"
#include "platform/undo/UndoManager.h"
#include "tests/window/WindowTestSupport.h"

namespace window_tests {
namespace {

using vodaz::AgentIndicator;
using vodaz::AppMode;
using vodaz::CompareMode;
using vodaz::EditorHistoryToolbarItems;

// Agent activity that a test controls by hand. set() updates both answers before it emits
// changed(), so a listener that asks back from within the signal already gets the new state.
class FakeAgent final : public vodaz::AgentActivity {
public:
    bool hasConnections() const override { return connected; }
    std::optional<std::string> lastToolName() const override { return lastTool; }
    // No tool name before the first call.
    void set(bool isConnected, const char* tool) {
        connected = isConnected;
        lastTool = tool ? std::optional<std::string>(tool) : std::nullopt;
        Q_EMIT changed();
    }

    bool connected = false;
    std::optional<std::string> lastTool;
};

// Fixture that puts the items into the toolbar of a shown main window. The tests act through the
// buttons or straight on the model, let pending events run, and then read both sides.
class Toolbar : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        model = makeModel();
        auto& window = shownMainWindow();
        toolbar = window.addToolBar("toolbar");
        agent = new FakeAgent;
        // The toolbar becomes the agent's owner, so the agent needs no delete here.
        agent->setParent(toolbar);
        // The callback is what the items run to open the settings; here it only counts, so no
        // settings window appears.
        items = new vodaz::MainToolbarItems(*model, *toolbar, agent, [this] { ++settingsOpened; });
        settle();
    }
    void TearDown() override {
        // A test may have given the model an undo manager from its own stack, which is gone by the
        // time this runs. The model must let go of it before the base class takes the rest down.
        if (model) model->setUndoManager(nullptr);
        WindowTest::TearDown();
    }
    // Goes through the picker's button and not through setMode(), so the picker's rules apply and
    // the model may end up in another mode than the one clicked.
    void click(AppMode mode) {
        QTest::mouseClick(items->modeButton(static_cast<int>(mode)), Qt::LeftButton);
        settle();
    }
    Path openLibrary() {
        const Path photos = folder.path() / "photos";
        std::filesystem::create_directories(photos);
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) writePhoto(photos / name);
        // Waits for the folder to finish opening, so that callers can set a selection on its
        // photos right away.
        QCoro::waitFor(model->library().openFolder(photos, false));
        return photos;
    }

    // The visible widgets of the toolbar, leading to trailing, by their first button's text.
    QStringList shownItems() const {
        QStringList texts;
        for (auto* action : toolbar->actions()) {
            auto* widget = toolbar->widgetForAction(action);
            if (!action->isVisible() || !widget) continue;
            // An item is either a tool button or a widget that holds some, and then the first
            // button found names it: "Back" in the expected lists stands for the back and forward
            // pair. Separators and buttons without text yield nothing.
            auto* button = qobject_cast<QToolButton*>(widget);
            if (!button) button = widget->findChild<QToolButton*>();
            if (button && !button->text().isEmpty()) texts << button->text();
        }
        return texts;
    }

    QToolBar* toolbar = nullptr;
    FakeAgent* agent = nullptr;
    vodaz::MainToolbarItems* items = nullptr;
    int settingsOpened = 0;
};

TEST_F(Toolbar, EditWithNothingToOpenStaysInLibrary) {
    click(AppMode::develop);
    EXPECT_EQ(model->mode(), AppMode::library);
    EXPECT_FALSE(model->editor());
    // The click landed on Edit, but the picker has to show the model's mode and not the last
    // button pressed.
    EXPECT_TRUE(items->modeButton(static_cast<int>(AppMode::library))->isChecked());
    EXPECT_FALSE(items->inspectorButton()->isVisible());
    saveScreenshot(toolbar, "toolbar-library");
}

TEST_F(Toolbar, EditOpensTheFirstSelectedInVisibleOrderAndLibraryRecordsThePlace) {
    const auto photos = openLibrary();
    model->library().setSelection({photos / "c.jpg", photos / "b.jpg"});
    // The expected photo is read from the library and not written out as a name, so the test holds
    // whichever way the photos are sorted.
    const auto first = model->library().selectedURLs().front();
    click(AppMode::develop);
    // The photo may finish opening after the click has been handled, so the editor is polled for;
    // the lines below use it without a null check.
    ASSERT_TRUE(waitUntil([&] { return model->editor() != nullptr; }));
    EXPECT_EQ(model->mode(), AppMode::develop);
    EXPECT_EQ(model->editor()->url(), first);
    EXPECT_TRUE(items->modeButton(static_cast<int>(AppMode::develop))->isChecked());
    EXPECT_TRUE(items->inspectorButton()->isVisible());
    EXPECT_EQ(items->inspectorButton()->toolTip(), "Hide Inspector (Ctrl+Alt+I)");
    saveScreenshot(toolbar, "toolbar-develop");

    const auto before = model->history().entries().size();
    click(AppMode::library);
    EXPECT_EQ(model->mode(), AppMode::library);
    EXPECT_EQ(model->history().entries().size(), before + 1) << "the place shown was not recorded";
    // The session stays with the model: Edit with nothing selected reopens its photo.
    model->library().setSelection({});
    // The focused photo is cleared along with the selection, as it could also name a photo to
    // open. What remains is the photo of the session the model kept.
    model->library().setFocusedURL(std::nullopt);
    click(AppMode::develop);
    EXPECT_EQ(model->mode(), AppMode::develop);
    EXPECT_EQ(model->editor()->url(), first);

    QTest::mouseClick(items->inspectorButton(), Qt::LeftButton);
    // The default passed in is true, so a false can only come from a value that the click really
    // stored.
    EXPECT_FALSE(platform::settings::SettingsStore::shared().boolValue("ShowInspector", true));
    EXPECT_EQ(items->inspectorButton()->toolTip(), "Show Inspector (Ctrl+Alt+I)");
}

TEST_F(Toolbar, ShareButtonExportsAndItsMenuSavesOnlyWithPhotos) {
    auto* share = items->shareButton();
    EXPECT_EQ(share->popupMode(), QToolButton::MenuButtonPopup);
    // Emitting the signal runs what the menu does as it opens, without putting a popup on the
    // screen. With no photos the first entry is then disabled while the last one stays enabled.
    Q_EMIT share->menu()->aboutToShow();
    EXPECT_FALSE(share->menu()->actions().front()->isEnabled());
    EXPECT_TRUE(share->menu()->actions().back()->isEnabled());
    // The button's main part acts apart from its menu: it presents a sheet even though no photo is
    // selected.
    share->click();
    settle();
    EXPECT_TRUE(model->presentedSheet().has_value());
}

TEST(AgentIndicatorText, ThePhraseNamesTheLastToolsGroup) {
    // Tools are grouped by exact name: update_recipe and manage_preset share one phrase. A name in
    // no group, the empty string included, gives "working"; only a missing name gives no phrase at
    // all.
    const std::pair<std::optional<std::string>, std::optional<QString>> cases[] = {
        {std::nullopt, std::nullopt},
        {"update_recipe", "changing edits"},
        {"manage_preset", "changing edits"},
        {"copy_from_device", "exporting"},
        {"get_photo_info", "looking at the photo"},
        {"list_presets", "browsing photos"},
        {"get_state", "working"},
        {"eject_device", "working"},
        {"Export", "working"},  // names compare exactly
        {"", "working"},
    };
    for (const auto& [tool, phrase] : cases)
        EXPECT_EQ(AgentIndicator::activity(tool), phrase) << tool.value_or("(none)");
    // Without a phrase the parentheses disappear as well, instead of staying in the text empty.
    EXPECT_EQ(AgentIndicator::helpText(std::nullopt), "An AI agent is connected. Click to manage AI agent access.");
    EXPECT_EQ(AgentIndicator::helpText("export"),
              "An AI agent is connected (exporting). Click to manage AI agent access.");
}

TEST_F(Toolbar, ItemsSitInTheirPlacesForEachMode) {
    EXPECT_EQ(shownItems(), (QStringList{"Back", "Library", "Edit", "Export"}));
    // Develop without a photo: the inspector toggle, none of the editor's items.
    model->setMode(AppMode::develop);
    settle();
    EXPECT_EQ(shownItems(), (QStringList{"Back", "Library", "Edit", "Export", "Inspector"}));

    const Path photo = folder.path() / "a.jpg";
    writePhoto(photo);
    openEditor(*model, photo);
    settle();
    EXPECT_EQ(shownItems(), (QStringList{"Back", "Undo", "Library", "Edit", "Before & After", "Export", "Inspector"}));
    auto* zoom = items->editorItems()->zoomButton();
    EXPECT_EQ(zoom->text(), "Fit");
    EXPECT_FALSE(zoom->icon().isNull()) << "the zoom menu shows no icon";

    // The indicator comes with the first connection; over a card it shows only in the editor.
    agent->set(true, "export");
    settle();
    EXPECT_TRUE(shownItems().contains("AI Agent Connected"));
    EXPECT_EQ(items->agentIndicator()->button()->toolTip(),
              "An AI agent is connected (exporting). Click to manage AI agent access.");
    // A toolbar too narrow for its items moves the last ones into an extension button, so it is
    // made wide for the picture.
    toolbar->resize(1100, toolbar->sizeHint().height());
    saveScreenshot(toolbar, "toolbar-develop-editing");
    // The same card is tried in both modes and then taken away. The indicator's return after that
    // shows that the card hid it, not the library mode.
    model->setDevice(std::make_shared<vodaz::DeviceGalleryModel>(
        tessaly::MediaVolume(folder.path(), "CARD", true, true, false, true), std::nullopt));
    settle();
    EXPECT_TRUE(shownItems().contains("AI Agent Connected"));
    model->setMode(AppMode::library);
    settle();
    EXPECT_FALSE(shownItems().contains("AI Agent Connected"));
    model->setDevice(nullptr);
    settle();
    EXPECT_EQ(shownItems(), (QStringList{"Back", "Library", "Edit", "AI Agent Connected", "Export"}));
    saveScreenshot(toolbar, "toolbar-library-agent");
    // The tool name stays set on purpose: the connection alone decides whether the indicator is
    // shown.
    agent->set(false, "export");
    settle();
    EXPECT_FALSE(shownItems().contains("AI Agent Connected"));
}

TEST_F(Toolbar, ACardsItemsArePresentInTheLibraryWhileItIsMounted) {
    // Holds each gallery the factory was called with. Two at the end means one call per card: the
    // change of mode and the unmounting did not build the first card's items again.
    std::vector<std::shared_ptr<vodaz::DeviceGalleryModel>> made;
    items->setDeviceItemsFactory([&](vodaz::AppModel&, const std::shared_ptr<vodaz::DeviceGalleryModel>& gallery) {
        made.push_back(gallery);
        auto* button = new QToolButton;
        button->setText(QString::fromStdString("Card " + gallery->volume().name));
        return button;
    });
    // Setting the factory builds nothing yet; that waits for a card.
    EXPECT_EQ(items->deviceItems(), nullptr);
    // The cards share a folder and differ only by name. The factory puts that name into its
    // button's text, so shownItems() tells whose items are up.
    const auto card = [&](const char* name) {
        return std::make_shared<vodaz::DeviceGalleryModel>(
            tessaly::MediaVolume(folder.path(), name, true, true, false, true), std::nullopt);
    };
    const auto first = card("ONE");
    model->setDevice(first);
    settle();
    // The card's items open the trailing area, before the share button.
    EXPECT_EQ(shownItems(), (QStringList{"Back", "Library", "Edit", "Card ONE", "Export"}));
    model->setMode(AppMode::develop);
    settle();
    EXPECT_FALSE(shownItems().contains("Card ONE"));
    // Back to the library before the card is marked as gone: in develop the items are hidden
    // anyway, and the next check would prove nothing.
    model->setMode(AppMode::library);
    first->setIsGone(true);
    settle();
    EXPECT_FALSE(shownItems().contains("Card ONE")) << "an unmounted card keeps its tools";
    // The new card takes the place of one that is gone but still set, with no empty state in
    // between.
    model->setDevice(card("TWO"));
    settle();
    EXPECT_EQ(shownItems(), (QStringList{"Back", "Library", "Edit", "Card TWO", "Export"}));
    model->setDevice(nullptr);
    settle();
    EXPECT_EQ(items->deviceItems(), nullptr);
    EXPECT_EQ(made.size(), 2u);
}

TEST_F(Toolbar, AgentIndicatorOpensTheAgentsPane) {
    // Null stands for an agent that is connected but has not called a tool yet, hence a tooltip
    // without a phrase in parentheses.
    agent->set(true, nullptr);
    settle();
    auto* button = items->agentIndicator()->button();
    EXPECT_EQ(button->toolTip(), "An AI agent is connected. Click to manage AI agent access.");
    // The click has to do two things: store the agents pane under the key from which the settings
    // window picks its tab, and run the callback that opens the window.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(platform::settings::SettingsStore::shared().text("SettingsPane"), "agents");
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(Toolbar, BackAndForwardFollowTheHistory) {
    auto* back = items->backForward()->backButton();
    auto* forward = items->backForward()->forwardButton();
    EXPECT_EQ(back->toolTip(), "Back (Ctrl+[)");
    EXPECT_EQ(forward->toolTip(), "Forward (Ctrl+])");
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());

    std::vector<Path> folders;
    for (const char* name : {"one", "two"}) {
        folders.push_back(folder.path() / name);
        std::filesystem::create_directories(folders.back());
        writePhoto(folders.back() / "a.jpg");
        // Each folder is opened as a visit, which leaves two places in the history with the second
        // one current: one step back is possible and none forward.
        QCoro::waitFor(model->openFolder(folders.back(), true, vodaz::HistoryRecording::visit));
        settle();
    }
    // A single place: neither way; two: back only.
    EXPECT_TRUE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());
    QTest::mouseClick(back, Qt::LeftButton);
    // Going back opens a folder again, which may take longer than the click, so the test waits for
    // the library to show it before it reads the buttons.
    ASSERT_TRUE(waitUntil([&] { return model->library().folder() == folders.front(); }));
    settle();
    EXPECT_FALSE(back->isEnabled());
    EXPECT_TRUE(forward->isEnabled());
}

TEST_F(Toolbar, HistoryButtonsFollowTheUndoManagerWithOneRefreshPerUndo) {
    const Path photo = folder.path() / "a.jpg";
    writePhoto(photo);
    const auto session = openEditor(*model, photo);
    // The window hands its manager over as the model hands it to the open session.
    platform::undo::UndoManager manager;
    model->setUndoManager(&manager);
    settle();
    auto* history = items->history();
    EXPECT_FALSE(history->undoButton()->isEnabled());
    EXPECT_EQ(history->undoButton()->toolTip(), "Undo (Ctrl+Z)");
    EXPECT_EQ(history->redoButton()->toolTip(), "Redo (Ctrl+Shift+Z)");
    EXPECT_FALSE(history->resetButton()->isEnabled());

    auto recipe = session->recipe();
    recipe.light.exposure = 0.3;
    session->setRecipe(recipe);
    // Closes the change as one named step; this name is what the undo and redo tooltips show.
    session->commit("Exposure +0.30");
    settle();
    EXPECT_TRUE(history->undoButton()->isEnabled());
    EXPECT_EQ(history->undoButton()->toolTip(), "Undo Exposure +0.30 (Ctrl+Z)");
    EXPECT_TRUE(history->resetButton()->isEnabled());

    // The undo changes the history's index and the manager posts its own notices: one refresh.
    const int before = history->refreshCount();
    QTest::mouseClick(history->undoButton(), Qt::LeftButton);
    // Pending events run before the count is read, so a second refresh queued by another notice
    // would show up as well.
    settle();
    EXPECT_EQ(history->refreshCount(), before + 1);
    EXPECT_FALSE(history->undoButton()->isEnabled());
    EXPECT_EQ(history->undoButton()->toolTip(), "Undo (Ctrl+Z)");
    EXPECT_TRUE(history->redoButton()->isEnabled());
    EXPECT_EQ(history->redoButton()->toolTip(), "Redo Exposure +0.30 (Ctrl+Shift+Z)");
    // Index 0 is the state before the first step. The commit had moved it to 1, and the redo below
    // returns there.
    EXPECT_EQ(session->history().currentIndex(), 0);

    QTest::mouseClick(history->redoButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(session->history().currentIndex(), 1);
    EXPECT_EQ(history->undoButton()->toolTip(), "Undo Exposure +0.30 (Ctrl+Z)");

    // Reset asks for the confirmation once, however often it is clicked.
    int requests = 0;
    QObject::connect(model.get(), &vodaz::AppModel::isConfirmingResetChanged, [&] { ++requests; });
    QTest::mouseClick(history->resetButton(), Qt::LeftButton);
    // The first click sets the model's flag and the second finds it already set, so the change is
    // announced just once.
    QTest::mouseClick(history->resetButton(), Qt::LeftButton);
    EXPECT_TRUE(model->isConfirmingReset());
    EXPECT_EQ(requests, 1);
}

TEST_F(Toolbar, EditorItemsCompareZoomAndToggleTheFilmstrip) {
    const Path photo = folder.path() / "a.jpg";
    writePhoto(photo);
    const auto session = openEditor(*model, photo);
    settle();
    auto* editorItems = items->editorItems();

    auto* compare = editorItems->compareButton();
    EXPECT_EQ(compare->toolTip(), "Compare with the original. Hold Space to show the original temporarily.");
    QStringList modes;
    // Separators are left out of the names but still count in the indexes used below, where [1] is
    // Off and [2] is Side by Side; the entry at 0 is a separator.
    for (auto* action : compare->menu()->actions())
        if (!action->isSeparator()) modes << action->text();
    EXPECT_EQ(modes, (QStringList{"Off", "Side by Side", "Split"}));
    session->setCompareMode(CompareMode::sideBySide);
    settle();
    EXPECT_TRUE(compare->menu()->actions()[2]->isChecked()) << "side by side carries no check mark";
    // The button: any comparison turns off, off turns to split.
    compare->click();
    EXPECT_EQ(session->compareMode(), CompareMode::off);
    compare->click();
    EXPECT_EQ(session->compareMode(), CompareMode::split);
    compare->menu()->actions()[1]->trigger();
    EXPECT_EQ(session->compareMode(), CompareMode::off);

    auto* zoom = editorItems->zoomButton();
    EXPECT_EQ(zoom->toolTip(), "Zoom (double-click the photo to switch between Fit and 100%)");
    QStringList levels;
    for (auto* action : zoom->menu()->actions()) levels << action->text();
    EXPECT_EQ(levels, (QStringList{"Fit", "Fill", "25%", "50%", "100%", "200%", "400%"}));
    // This menu has no separators, so the index matches the list above: Fit is 0, Fill 1, 25% 2,
    // 50% 3 and 100% 4.
    zoom->menu()->actions()[4]->trigger();
    settle();
    EXPECT_EQ(session->canvas().zoom, vodaz::ZoomLevel::percent(100));
    // The button's text follows the zoom level of the session's canvas; with the photo just opened
    // it read "Fit".
    EXPECT_EQ(zoom->text(), "100%");

    auto* filmstrip = editorItems->filmstripButton();
    // The filmstrip counts as shown until the setting says otherwise, so the first click hides it
    // and stores false.
    EXPECT_TRUE(filmstrip->isChecked());
    EXPECT_EQ(filmstrip->toolTip(), "Hide the filmstrip");
    QTest::mouseClick(filmstrip, Qt::LeftButton);
    EXPECT_FALSE(platform::settings::SettingsStore::shared().boolValue("ShowFilmstrip", true));
    EXPECT_FALSE(filmstrip->isChecked());
    EXPECT_EQ(filmstrip->toolTip(), "Show the filmstrip");
    // The View menu writes the same setting; the toggle follows it.
    platform::settings::SettingsStore::shared().setValue("ShowFilmstrip", true);
    EXPECT_TRUE(filmstrip->isChecked());
}

} // namespace
} // namespace window_tests
