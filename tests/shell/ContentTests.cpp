// The main window's content: title and subtitle for each state of the model, what the detail
// shows, the save-failure item with its popover, the saved notice, and screenshots of each.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <QWindow>

#include <fstream>

#include "Brenlo/SidecarStore.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/window/AppDelegate.h"
#include "VodazVivo/window/ContentModel.h"
#include "VodazVivo/window/ContentView.h"
#include "VodazVivo/window/SaveFailureToolbarItem.h"
#include "VodazVivo/window/SavedNoticeView.h"
#include "VodazVivo/window/WindowAssembly.h"
#include "VodazVivo/window/WindowDialogs.h"
#include "platform/settings/SettingsStore.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

using namespace window_tests;
using brenlo::EditSaveStatus;
using vodaz::AppMode;
using vodaz::ContentModel;
using Detail = vodaz::ContentModel::Detail;

// The two saved states differ just in the sidecar's location, so the location has to reach the
// text. The reason of a failure does not: "The disk is full." still gives the short "Edits not
// saved".
TEST(SaveStatusSubtitle, OneTextPerState) {
    const std::pair<EditSaveStatus, QString> cases[] = {
        {EditSaveStatus::unedited(), "No edits"},
        {EditSaveStatus::pending(), "Saving…"},
        {EditSaveStatus::failed("The disk is full."), "Edits not saved"},
        {EditSaveStatus::saved(brenlo::SidecarLocation::applicationStorage), "Edits saved in Vodaz"},
        {EditSaveStatus::saved(brenlo::SidecarLocation::besidePhoto), "Edits saved next to the original"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(vodaz::saveStatusSubtitle(status), text);
}

// An empty subtitle adds no dash, so "No Folder" stays as it is.
TEST(WindowTitleText, JoinsTheSubtitleAndKeepsALiteralPlaceholder) {
    EXPECT_EQ(vodaz::windowTitleText("No Folder", ""), "No Folder");
    EXPECT_EQ(vodaz::windowTitleText("Trip", "5 photos"), "Trip — 5 photos");
    // Qt treats [*] in a window title as the place of its modified marker and shows a doubled
    // [*][*] as a literal [*]. Without the doubling, a file named a[*].jpg would lose those
    // characters in the title bar.
    EXPECT_EQ(vodaz::windowTitleText("a[*].jpg", "No edits"), "a[*][*].jpg — No edits");
}

// Holds a model without a window. The helpers bring it into the states the tests need: an open
// folder, a card with or without a running scan, an editor with or without its photo loaded, and a
// save that fails or succeeds.
class Content : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        model = makeModel();
    }
    void TearDown() override {
        // Lets a scanner that is still looping finish before the model goes, also when a test
        // stopped early. The flag is null in tests that started no scan.
        if (release) *release = true;
        model.reset();
        WindowTest::TearDown();
    }

    // Drives the event loop until the folder is open, so a caller can check the title and the
    // photo count on its next line.
    void openFolder(const Path& folder) { QCoro::waitFor(model->openFolder(folder, true, vodaz::HistoryRecording::visit)); }

    // The session shares the model's processor, sidecars and segmentation, and takes the test's
    // clock in its services. With load false the photo stays unloaded, a state of its own in which
    // the subtitle is empty.
    std::shared_ptr<vodaz::EditorSession> openEditor(const Path& photo, bool load) {
        vodaz::EditorSession::Services services;
        services.clock = clock;
        auto session = vodaz::EditorSession::make(photo, model->processor(), model->sidecars(), model->segmentation(),
                                                  std::nullopt, nullptr, services);
        // The editor goes in before the mode: develop mode without an editor is the "no photo
        // selected" state, which the window would otherwise pass through.
        model->setEditor(session);
        model->setMode(AppMode::develop);
        if (load) {
            // A copy, so the new viewport size reaches the session through setCanvas and has to be
            // set before load() runs.
            auto canvas = session->canvas();
            canvas.viewportSize = {1, 1};
            session->setCanvas(canvas);
            QCoro::waitFor(session->load());
        }
        return session;
    }

    // Shows a card of the given number of shots. With scanning true its scan runs until *release
    // is set, so a test can look at the scanning state for as long as it needs.
    std::shared_ptr<vodaz::DeviceGalleryModel> showCard(int items, bool scanning) {
        tessaly::MediaVolume volume(photos(), "EOS_DIGITAL", true, true, false, true);
        auto gallery = std::make_shared<vodaz::DeviceGalleryModel>(volume, std::nullopt);
        gallery->setItems(shots(items));
        if (scanning) {
            // A new flag for each scanning card. A card shown without a scan leaves the member
            // untouched.
            release = std::make_shared<std::atomic<bool>>(false);
            // The scanner holds its own share of the flag, so the flag stays valid for a scan that
            // outlasts the fixture's member. It reports no group, so the shots set above are the
            // ones on show while it runs.
            gallery->setScanner([release = release](const Path&, const std::function<bool()>& shouldContinue,
                                                    const std::function<void(vodaz::DeviceGalleryModel::Group)>&) {
                while (!*release && shouldContinue()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
            gallery->startScan();
        }
        model->setDevice(gallery);
        return gallery;
    }

    // The paths name files that are not created here: titles and counts need just the items. Ids
    // are "0", "1" and so on.
    std::vector<tessaly::MediaItem> shots(int count) const {
        std::vector<tessaly::MediaItem> items;
        for (int i = 0; i < count; ++i)
            items.push_back({std::to_string(i), {tessaly::MediaFile{photos() / ("IMG_" + std::to_string(i) + ".JPG")}}});
        return items;
    }

    // Makes the photo's next save fail: the file beside it is no document.
    static void breakSaving(const Path& photo) {
        // The stream is a temporary, closed at the end of this statement, so the bad file is
        // complete on return. Tests repair saving by removing this same path.
        std::ofstream(brenlo::SidecarStore::besidePhotoURL(photo)) << "{ not a document";
    }

    // One edit, saved at once.
    static void editAndSave(vodaz::EditorSession& session) {
        // The recipe is changed as a copy and handed in as one edit. Adding 0.5 rather than
        // setting a value makes it differ from the current recipe on a repeated call too. The
        // direct save() means callers can read the status right after.
        auto recipe = session.recipe();
        recipe.light.exposure += 0.5;
        session.applyEdit(recipe, "Exposure");
        session.save();
    }

    std::unique_ptr<vodaz::AppModel> model;
    std::shared_ptr<std::atomic<bool>> release;
};

// Leads one ContentModel through the states in turn, each starting from what the last left behind,
// so the order of the steps matters.
TEST_F(Content, TitleAndSubtitleFollowFolderCardAndPhoto) {
    ContentModel content(*model);
    EXPECT_EQ(content.title(), "No Folder");
    EXPECT_EQ(content.subtitle(), "");

    for (int i = 0; i < 5; ++i) writePhoto(photos() / ("p" + std::to_string(i) + ".jpg"));
    openFolder(photos());
    EXPECT_EQ(content.title(), "photos");
    EXPECT_EQ(content.subtitle(), "5 photos");

    auto card = showCard(5, true);
    // The folder is still open, yet the card takes over the title. Both hold five photos, so the
    // title and the scanning suffix tell them apart.
    EXPECT_EQ(content.title(), "EOS_DIGITAL");
    EXPECT_EQ(content.subtitle(), "5 photos, scanning…");
    *release = true;
    ASSERT_TRUE(waitUntil([&] { return !card->isScanning(); }));
    // The scanner reported nothing, so the five shots are set again once the scan has ended.
    card->setItems(shots(5));
    EXPECT_EQ(content.subtitle(), "5 photos");
    card->setNeedsAccess(true);
    EXPECT_EQ(content.subtitle(), "Access needed");
    // Access is cleared before the card is marked gone, so each of the two texts is checked on its
    // own.
    card->setNeedsAccess(false);
    card->setIsGone(true);
    EXPECT_EQ(content.subtitle(), "Disconnected");
    model->setDevice(nullptr);

    auto session = openEditor(photos() / "p1.jpg", false);
    EXPECT_EQ(content.title(), "p1.jpg");
    // Until the photo is loaded nothing is known about its edits, so the subtitle stays empty
    // instead of claiming "No edits".
    EXPECT_EQ(content.subtitle(), "");
    QCoro::waitFor(session->load());
    EXPECT_EQ(content.subtitle(), "No edits");
    // The pending state is read before any save has run; editAndSave then saves directly and
    // brings the final text.
    session->scheduleSave(false);
    EXPECT_EQ(content.subtitle(), "Saving…");
    editAndSave(*session);
    EXPECT_EQ(content.subtitle(), "Edits saved next to the original");
}

TEST_F(Content, DetailInspectorAndFilmstripFollowModeAndSettings) {
    auto& settings = platform::settings::SettingsStore::shared();
    ContentModel content(*model);
    // Attached before the first change. The mode switch and the two inspector settings below make
    // three changes; the check is a minimum, so additional signals do no harm.
    QSignalSpy changes(&content, &ContentModel::changed);
    EXPECT_EQ(content.detail(), Detail::libraryGrid);
    EXPECT_FALSE(content.showsInspector());

    model->setMode(AppMode::develop);
    EXPECT_EQ(content.detail(), Detail::noPhotoSelected);
    EXPECT_TRUE(content.showsInspector());
    settings.setValue("ShowInspector", false);
    EXPECT_FALSE(content.showsInspector());
    settings.setValue("ShowInspector", true);
    EXPECT_GE(changes.count(), 3);

    // The user closing the column counts only in develop mode.
    model->setMode(AppMode::library);
    content.setInspectorPresented(false);
    // The column is hidden in library mode anyway. If that counted as the user closing it, the
    // inspector would be missing on the next visit to develop mode.
    EXPECT_TRUE(settings.boolValue("ShowInspector", true));

    // A card stays behind the editor in develop mode.
    showCard(1, false);
    // The mode is library here, and the card replaces the grid.
    EXPECT_EQ(content.detail(), Detail::deviceGallery);
    writePhoto(photos() / "a.jpg");
    openEditor(photos() / "a.jpg", false);
    EXPECT_EQ(content.detail(), Detail::editor);
    EXPECT_EQ(content.title(), "a.jpg");
    // No filmstrip for a folder without photos; with photos, even all filtered out.
    EXPECT_FALSE(content.showsFilmstrip());
    model->setDevice(nullptr);
    openFolder(photos());
    // Opened again because the filmstrip needs both an editor in develop mode and a folder with
    // photos; the first editor had no folder open behind it.
    openEditor(photos() / "a.jpg", false);
    EXPECT_TRUE(content.showsFilmstrip());
    vodaz::LibraryFilter onlyPNG;
    // The folder's one photo is a JPEG, so this filter leaves nothing to list while the folder
    // itself is not empty.
    onlyPNG.fileType = tessaly::PhotoFileType::png;
    model->library().setFilter(onlyPNG);
    EXPECT_TRUE(content.showsFilmstrip());
    settings.setValue("ShowFilmstrip", false);
    EXPECT_FALSE(content.showsFilmstrip());
}

// The whole window, offscreen.
class Window : public Content {
protected:
    void SetUp() override {
        Content::SetUp();
        // Answers each quit warning with false, which the closing test relies on: a warning then
        // means that the window stays.
        delegate = std::make_unique<vodaz::AppDelegate>([](const vodaz::QuitWarning&) { return false; });
        view = std::make_unique<vodaz::ContentView>(*model, *delegate, vodaz::WindowStartup{});
        // Sized but not shown. Tests call show() themselves, since the first appearance has
        // effects of its own.
        view->resize(1100, 700);
    }
    void TearDown() override {
        // Before the base class destroys the model the window was built on.
        view.reset();
        Content::TearDown();
    }

    // Reads the title of the native window, so it covers the whole way from the model to the
    // system. There is no native window before the first show, and the text is then empty.
    QString shownTitle() const { return view->windowHandle() ? view->windowHandle()->title() : QString(); }

    std::unique_ptr<vodaz::AppDelegate> delegate;
    std::unique_ptr<vodaz::ContentView> view;
};

TEST_F(Window, ShowsTheDetailForEachStateAndTheTitleWithItsSubtitle) {
    writePhoto(photos() / "a.jpg");
    writePhoto(photos() / "b.jpg");
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The first appearance hands over the undo manager and the model.
    EXPECT_EQ(model->undoManager(), &view->undoManager());
    // The undo manager is there as soon as the window is exposed, while the delegate may get the
    // model a little later, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return delegate->model() == model.get(); }));

    openFolder(photos());
    // The pages of the stack stand in the order of the Detail values, so a new value has to be
    // added at the same place in both.
    EXPECT_EQ(view->detailStack()->currentIndex(), int(Detail::libraryGrid));
    EXPECT_EQ(shownTitle(), "photos — 2 photos");
    EXPECT_FALSE(view->inspectorColumn()->isVisible());
    saveScreenshot(*view, "library");

    model->setMode(AppMode::develop);
    EXPECT_EQ(view->detailStack()->currentWidget()->objectName(), "noPhotoSelected");
    EXPECT_TRUE(view->inspectorColumn()->isVisible());
    saveScreenshot(*view, "no-photo-selected");

    // Loaded, because the title checked below ends in "No edits", which an unloaded photo does not
    // show.
    auto session = openEditor(photos() / "a.jpg", true);
    EXPECT_EQ(view->detailStack()->currentIndex(), int(Detail::editor));
    EXPECT_TRUE(view->filmstripArea()->isVisible());
    EXPECT_EQ(shownTitle(), "a.jpg — No edits");
    saveScreenshot(*view, "editor");
}

TEST_F(Window, TheAssembledToolbarLeadsWithNavigationAndTrailsWithTheGridsItems) {
    writePhoto(photos() / "a.jpg");
    auto* dialogs = new vodaz::WindowDialogs(*model, view.get());
    // Done before the window is shown, so its first appearance already has the assembled toolbar.
    vodaz::installViews(*view, *model, *dialogs);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    openFolder(photos());
    // The shown toolbar items, leading to trailing, by their kind.
    const auto order = [&] {
        QStringList kinds;
        for (auto* action : view->toolbar()->actions()) {
            auto* widget = view->toolbar()->widgetForAction(action);
            // Hidden actions and those without a widget are left out, and a widget that fits none
            // of the kinds below adds nothing.
            if (!action->isVisible() || !widget) continue;
            // Tested first, so its holder is not listed by the text of a button inside it. It
            // tells that the item has its place in the toolbar, not that a failure is showing: the
            // editor's toolbar below lists it with no failed save.
            if (widget->findChild<vodaz::SaveFailureToolbarItem*>()) kinds << "saveFailure";
            else if (qobject_cast<QSlider*>(widget)) kinds << "sizeSlider";
            else if (auto* button = qobject_cast<QToolButton*>(widget); button && !button->text().isEmpty())
                kinds << button->text();
            else if (auto* inner = widget->findChild<QToolButton*>()) kinds << inner->text();
        }
        return kinds;
    };
    const auto library = order();
    ASSERT_GE(library.size(), 6) << library.join(", ").toStdString();
    EXPECT_EQ(library.front(), "Back");
    EXPECT_LT(library.indexOf("Edit"), library.indexOf("sizeSlider")) << "the grid's items left the trailing area";
    EXPECT_LT(library.indexOf("sizeSlider"), library.indexOf("Export"));
    saveScreenshot(*view->toolbar(), "window-toolbar-library");

    auto session = openEditor(photos() / "a.jpg", true);
    // Lets toolbar updates queued by the change of mode run before the order is read.
    QCoreApplication::processEvents();
    const auto editing = order();
    EXPECT_EQ(editing.mid(0, 3), (QStringList{"Back", "Undo", "saveFailure"})) << editing.join(", ").toStdString();
    EXPECT_FALSE(editing.contains("sizeSlider"));
    EXPECT_TRUE(editing.contains("Before & After"));
    EXPECT_EQ(editing.back(), "Inspector");
    saveScreenshot(*view->toolbar(), "window-toolbar-editor");
}

// Follows one failure from the first failed save through a vain retry to the repaired one, with
// the popover opened and closed in each way on offer. The item and its popover are the same
// objects throughout.
TEST_F(Window, AFailedSaveShowsNotSavedWithItsPopoverAndTryAgainAfterTheFixClosesIt) {
    const Path photo = photos() / "IMG_1.jpg";
    writePhoto(photo);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    auto session = openEditor(photo, true);
    // Broken after the load, so the photo opens normally and the save is the first thing to fail.
    breakSaving(photo);
    auto* item = view->saveFailureItem();
    EXPECT_FALSE(item->isVisible());

    editAndSave(*session);
    ASSERT_EQ(session->saveStatus().state, EditSaveStatus::State::failed);
    EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(item->text(), "Not Saved");
    // Nothing was clicked: a failed save opens its details by itself.
    EXPECT_TRUE(item->isShowingDetails());
    auto* popover = item->details()->window();
    EXPECT_TRUE(popover->isVisible());
    // Compared with the session's own reason, not a fixed text, since the wording comes from the
    // save that failed.
    EXPECT_EQ(item->details()->reasonLabel()->text().toStdString(), session->saveStatus().reason);
    EXPECT_EQ(shownTitle(), "IMG_1.jpg — Edits not saved");
    saveScreenshot(*view, "save-failed");
    saveScreenshot(*item->details(), "save-failure-popover");

    // Clicking the item closes the details, and again opens them.
    QTest::mouseClick(item, Qt::LeftButton);
    EXPECT_FALSE(popover->isVisible());
    QTest::mouseClick(item, Qt::LeftButton);
    EXPECT_TRUE(popover->isVisible());

    // Still broken: the popover stays.
    QTest::mouseClick(item->details()->tryAgainButton(), Qt::LeftButton);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(item->isVisible());

    // A press elsewhere closes it too.
    QTest::mouseClick(view->detailStack(), Qt::LeftButton);
    EXPECT_FALSE(popover->isVisible());
    // Opened once more, as the last retry is made from inside the popover.
    QTest::mouseClick(item, Qt::LeftButton);
    ASSERT_TRUE(popover->isVisible());

    // With the bad file gone the next save can write its own. Return on the button has to do the
    // same as a click, and the result is there as soon as the key is handled.
    std::filesystem::remove(brenlo::SidecarStore::besidePhotoURL(photo));
    QTest::keyClick(item->details()->tryAgainButton(), Qt::Key_Return);
    EXPECT_EQ(session->saveStatus().state, EditSaveStatus::State::saved);
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(item->isVisible());
    EXPECT_EQ(shownTitle(), "IMG_1.jpg — Edits saved next to the original");
}

TEST_F(Window, ExportFromThePopoverOffersTheOpenPhotoOnly) {
    writePhoto(photos() / "a.jpg");
    const Path photo = photos() / "b.jpg";
    writePhoto(photo);
    openFolder(photos());
    // Both photos are selected, so an export that went by the selection would offer two files
    // instead of the open one.
    model->library().setSelection({photos() / "a.jpg", photo});
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    auto session = openEditor(photo, true);
    breakSaving(photo);
    editAndSave(*session);
    auto* item = view->saveFailureItem();
    ASSERT_TRUE(item->isShowingDetails());

    QTest::mouseClick(item->details()->exportButton(), Qt::LeftButton);
    EXPECT_FALSE(item->isShowingDetails());
    ASSERT_TRUE(model->presentedSheet());
    // Null when the sheet on show is of another kind, so it is checked before its urls are read.
    const auto* sheet = std::get_if<vodaz::AppModel::PresentedSheet::Export>(&model->presentedSheet()->value);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->urls, std::vector<Path>{photo});
}

TEST_F(Window, TheSavedNoticeShowsOverTheLibraryAndShowInFileManagerRemovesIt) {
    std::vector<Path> revealed;
    // The callback refers to the local vector, so it must not run after the test's body has ended.
    model->setShowInFileManager([&](const Path& file) { revealed.push_back(file); });
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    model->showSavedNotice("Saved as “a.jpg”.", photos() / "a.jpg");
    auto* notice = view->libraryHost()->notice();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->messageLabel()->text(), "Saved as “a.jpg”.");
    saveScreenshot(*view, "saved-notice");

    QTest::mouseClick(notice->showButton(), Qt::LeftButton);
    EXPECT_EQ(revealed, std::vector<Path>{photos() / "a.jpg"});
    EXPECT_FALSE(model->savedNotice());
    EXPECT_FALSE(notice->isVisible());
    // The notice's own timer was cancelled: nothing is left to clear it.
    EXPECT_FALSE(model->savedNoticeTask());
}

TEST_F(Window, ClosingAsksTheDelegateAndCancelledKeepsTheWindow) {
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The delegate can judge a close by unsaved edits once it has the model, so the close has to
    // wait for that.
    ASSERT_TRUE(waitUntil([&] { return delegate->model() == model.get(); }));
    const Path photo = photos() / "a.jpg";
    writePhoto(photo);
    breakSaving(photo);
    auto recipe = veldra::EditRecipe::neutral();
    recipe.light.exposure = 1;
    // A document waiting to be written, with its exposure at 1 instead of neutral. Its sidecar
    // path is blocked by the broken file, so writing it fails.
    model->setUnsavedDocument(veldra::RecipeDocument(model->sidecars().sourceReference(photo), recipe, {}), photo);
    QSignalSpy quits(view.get(), &vodaz::ContentView::quitConfirmed);

    // The document cannot be saved and the delegate's callback answers false, so the close is
    // refused and no quit is announced.
    EXPECT_FALSE(view->close());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(quits.count(), 0);

    std::filesystem::remove(brenlo::SidecarStore::besidePhotoURL(photo));
    // The callback would still answer false, so this close succeeds because the save now works and
    // no warning comes up.
    EXPECT_TRUE(view->close());
    EXPECT_EQ(quits.count(), 1);
}

TEST_F(Content, ClosingTheWindowWhileTheStartUpWaitsForACardOpensNoSheet) {
    auto card = showCard(2, true);
    // Answers true, so the close goes through while the start-up is still waiting. The delegate is
    // declared before the view and therefore outlives it.
    vodaz::AppDelegate delegate([](const vodaz::QuitWarning&) { return true; });
    vodaz::ContentView view(*model, delegate, vodaz::WindowStartup{{"Vodaz+", "--quick-convert"}, folder.path(), {}, {}});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(view.isStartingUp());
    clock->advance(std::chrono::seconds(1));

    EXPECT_TRUE(view.close());
    *release = true;
    ASSERT_TRUE(waitUntil([&] { return !card->isScanning(); }));
    // Well past the two minutes a start-up waits for a scan. A wait that survived the close would
    // have opened the export sheet by now.
    clock->advance(std::chrono::seconds(200));
    EXPECT_FALSE(model->presentedSheet());
}

} // namespace
