/*
 * Tests the grid area inside a plain window, from the user's side: clicks, keys, drops, menus and
 * the size slider go in, and the library's state or a list of recorded actions comes out. The
 * recorder stands in for the application, so opening a photo or rating it leaves a line of text to
 * compare. The library is declared before the window in each test and so outlives the area.
 * Results that depend on layout or loading are polled, and several steps also save screenshots.
 */
#include "VodazVivo/grid/ThumbnailGrid.h"
#include "VodazVivo/grid/ThumbnailRequests.h"
#include "VodazVivo/libraryviews/LibraryGridArea.h"
#include "tests/libraryviews/LibraryGridTestSupport.h"
#include "tests/libraryviews/LibraryViewsSupport.h"
#include "tests/support/EventLoop.h"

#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QThreadPool>
#include <QToolBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace libraryviews_tests;
using vodaz::LibraryGridArea;
using vodaz::LibraryGridView;
using Path = std::filesystem::path;

namespace {

// Remainders spread the annotations over the photos: number 4 gets 4 stars, the pick flag, label 4
// and no edits missing from the pattern, as 4 % 4 is 0; number 6 gets 0 stars, no flag, label 0
// and is unedited.
std::map<std::string, Annotated> photos(int count) {
    std::map<std::string, Annotated> result;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "IMG_%02d.jpg", i);
        Annotated annotated;
        annotated.rating = i % 6;
        annotated.flag = i % 3 == 1 ? veldra::PhotoFlag::pick : i % 3 == 2 ? veldra::PhotoFlag::reject
                                                                           : veldra::PhotoFlag::none;
        annotated.label = veldra::ColorLabel(i % 6);
        annotated.edited = i % 4 == 0;
        result[name] = annotated;
    }
    return result;
}

// A gradient thumbnail, 300 x 200, delivered at once.
QCoro::Task<vodaz::ThumbnailLoader::Image> gradient(Path, int) {
    // Red grows with the column and blue with the row while green stays at 120, so a flipped or
    // cropped thumbnail shows in a screenshot. The largest red is 299 x 255 / 300 = 254, which
    // fits a byte.
    auto bitmap = std::make_shared<platform::image::BitmapImage>();
    bitmap->width = 300;
    bitmap->height = 200;
    bitmap->bytesPerRow = 300 * 4;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            bitmap->bytes.insert(bitmap->bytes.end(),
                                 {std::uint8_t(x * 255 / 300), std::uint8_t(120), std::uint8_t(y * 255 / 200), 255});
    co_return vodaz::ThumbnailLoader::Image(bitmap);
}

// The area in a plain window with a toolbar, as the main window holds it.
struct Window {
    explicit Window(vodaz::LibraryModel& library, QSize size = {820, 560}) {
        application();
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(toolbar = new QToolBar);
        area = new LibraryGridArea(library, recorded.actions(library), gradient);
        layout->addWidget(area);
        area->attachToolbar(toolbar);
        window.resize(size);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Keyboard focus counts only in the active window, so the hasFocus checks need this and
        // the event pass after it.
        window.activateWindow();
        QCoreApplication::processEvents();
    }
    // The area is deleted by hand, ahead of the window that is its parent, so that the pool wait
    // and the last events come after it is gone. Qt takes a deleted child off its parent's list,
    // so the window does not delete it again.
    ~Window() {
        delete area;
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
    vodaz::ThumbnailGrid& grid() { return area->grid(); }
    // Viewport coordinates, valid until the next scroll or layout. A photo the model does not list
    // gives a null rectangle.
    QRect cell(const Path& url) {
        const auto row = area->gridModel().rowOf(url);
        return row ? grid().visualRect(area->gridModel().index(*row)) : QRect();
    }
    // Looks at the visible rows only, as cells off screen need not have loaded. Images are keyed
    // by the native path string. With no visible row the answer is true, so the grid has to be
    // laid out first.
    bool thumbnailsArrived() {
        for (int row : grid().visibleRows()) {
            const auto& url = area->gridModel().assets()[std::size_t(row)].url;
            if (area->thumbnails().image(QString::fromStdString(url.native())) == nullptr) return false;
        }
        return true;
    }

    RecordedActions recorded;
    QWidget window;
    QToolBar* toolbar;
    LibraryGridArea* area;
};

// The caller keeps the data alive: Qt's drag and drop events hold a plain pointer to it.
std::unique_ptr<QMimeData> uriData(const QByteArray& list) {
    auto data = std::make_unique<QMimeData>();
    data->setData("text/uri-list", list);
    return data;
}

} // namespace

TEST(LibraryGridArea, EachStateShowsItsPanelAndClearFilterBringsTheGridBack) {
    // Window holds a QWidget member, which is built before its constructor body runs, so the
    // application has to exist by now.
    application();
    {
        fixtures::TemporaryFolder storage;
        vodaz::ThumbnailCache cache;
        vodaz::LibraryModel library(brenlo::SidecarStore(storage.path(), [](const Path&) { return false; }), cache,
                                    std::make_shared<platform::dispatch::ManualClock>());
        // No folder has been opened yet, which is the state that offers the open button.
        Window window(library);
        EXPECT_TRUE(window.area->openFolderButton()->isVisible());
        EXPECT_FALSE(window.area->clearFilterButton()->isVisible());
        QTest::mouseClick(window.area->openFolderButton(), Qt::LeftButton);
        EXPECT_EQ(window.recorded.calls, std::vector<std::string>{"chooseFolder"});
        saveScreenshot(window.window, "library-area-no-folder");
        // The window's own button takes the panel's place and follows its rule.
        auto* own = new QPushButton("Open Folder…");
        window.area->setOpenFolderButton(own);
        EXPECT_EQ(window.area->openFolderButton(), own);
        EXPECT_TRUE(own->isVisible());

        fixtures::TemporaryFolder empty;
        // The task is kept instead of awaited so that the reading state can be seen. A small
        // folder may already be done after one event pass, so the screenshot is conditional, and
        // the task is awaited below either way.
        auto opening = library.openFolder(empty.path(), false);
        QCoreApplication::processEvents();
        if (library.isLoading()) saveScreenshot(window.window, "library-area-reading");
        QCoro::waitFor(std::move(opening));
        EXPECT_FALSE(window.area->openFolderButton()->isVisible());
        EXPECT_FALSE(window.area->clearFilterButton()->isVisible());
        saveScreenshot(window.window, "library-area-no-photos");

        // The path does not exist; awaiting the failed open leaves the panel for an unreadable
        // folder on screen.
        QCoro::waitFor(library.openFolder(empty.path() / "gone", false));
        saveScreenshot(window.window, "library-area-unreadable");
    }

    OpenLibrary open(photos(8));
    Window window(*open.library);
    EXPECT_TRUE(window.grid().isVisible());
    EXPECT_TRUE(window.grid().hasFocus()) << "the grid takes the keys when it comes on screen";
    // The photos include picks (1, 4 and 7), but they are JPEGs, so asking for HEIF as well leaves
    // nothing and the panel replaces the grid.
    open.library->setFilter({0, veldra::PhotoFlag::pick, tessaly::PhotoFileType::heif});
    EXPECT_FALSE(window.grid().isVisible());
    ASSERT_TRUE(window.area->clearFilterButton()->isVisible());
    saveScreenshot(window.window, "library-area-filter-hides-all");
    QTest::mouseClick(window.area->clearFilterButton(), Qt::LeftButton);
    // The button has to reset the library's own filter, not just bring the grid back on screen.
    EXPECT_FALSE(open.library->filter().isActive());
    EXPECT_TRUE(window.grid().isVisible());
}

TEST(LibraryGridArea, CellsShowBadgesSelectionAndSpeak) {
    OpenLibrary open(photos(14));
    auto& library = *open.library;
    Window window(library);
    library.setSelection({open.url("IMG_02.jpg"), open.url("IMG_03.jpg")});
    library.setFocusedURL(open.url("IMG_03.jpg"));
    ASSERT_TRUE(test_support::waitUntil([&] { return window.thumbnailsArrived(); }));
    EXPECT_EQ(window.grid().columnCount(), 4);

    const auto& model = window.area->gridModel();
    const auto index = model.index(*model.rowOf(open.url("IMG_08.jpg")));
    // 8: rating 2, reject, Yellow (label 2), edited.
    EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), "IMG_08.jpg, 2 stars, rejected, Yellow label, edited");
    EXPECT_TRUE(model.index(*model.rowOf(open.url("IMG_02.jpg"))).data(vodaz::ThumbnailGrid::SelectedRole).toBool());
    EXPECT_EQ(window.grid().accessibleActionNames(index).size(), 1);
    // The action is run by the name the grid itself reports, the way assistive technology would,
    // and has to open the photo just as a double click does.
    window.grid().performAccessibleAction(index, window.grid().accessibleActionNames(index).front());
    EXPECT_EQ(window.recorded.calls, std::vector<std::string>{"openPhoto IMG_08.jpg"});

    window.grid().setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.area->view().isFocused());
    saveScreenshot(window.window, "library-grid-focused");
    // Another widget has to take the focus for the grid to lose it; the event pass lets the change
    // reach the view.
    window.toolbar->setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.area->view().isFocused());
    saveScreenshot(window.window, "library-grid-unfocused");

    // The toolbar's slider writes the size; the grid follows at once.
    window.area->sizeSlider()->setValue(110);
    EXPECT_EQ(window.area->view().thumbnailSize(), 110);
    // The new column count is read after an event pass, which gives the grid a chance to lay
    // itself out at the smaller size.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.grid().columnCount(), 6);
    saveScreenshot(window.window, "library-grid-small");
    window.area->sizeSlider()->setValue(180);
}

TEST(LibraryGridArea, ClicksAndKeysReachTheModel) {
    OpenLibrary open(photos(10));
    auto& library = *open.library;
    Window window(library);
    QWidget* viewport = window.grid().viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, window.cell(open.url("IMG_01.jpg")).center());
    // The plain click sets the start of the range; Shift extends it from 01 to 03 and takes in 02,
    // which was never clicked.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, window.cell(open.url("IMG_03.jpg")).center());
    EXPECT_EQ(library.selectedURLs(),
              (std::vector<Path>{open.url("IMG_01.jpg"), open.url("IMG_02.jpg"), open.url("IMG_03.jpg")}));
    EXPECT_TRUE(window.grid().hasFocus());

    QTest::keyClick(&window.grid(), Qt::Key_X);
    QTest::keyClick(&window.grid(), Qt::Key_4);
    // With Ctrl held, P is not a flag key: three key presses leave two recorded calls.
    QTest::keyClick(&window.grid(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(window.recorded.calls, (std::vector<std::string>{"setFlag setFlag 2 IMG_01.jpg,IMG_02.jpg,IMG_03.jpg",
                                                               "setRating rating 4 IMG_01.jpg,IMG_02.jpg,IMG_03.jpg"}));
    QTest::keyClick(&window.grid(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(library.selection().size(), 10u);
    // Selecting everything leaves the focus on IMG_03, the last photo clicked, so Right goes to
    // IMG_04 and cuts ten selected photos down to that one.
    QTest::keyClick(&window.grid(), Qt::Key_Right);
    EXPECT_EQ(library.focusedURL(), open.url("IMG_04.jpg"));
    EXPECT_EQ(library.selection().size(), 1u);

    window.recorded.calls.clear();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, window.cell(open.url("IMG_06.jpg")).center());
    // The double click comes on top of a separate click, yet the photo has to be opened exactly
    // once.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, window.cell(open.url("IMG_06.jpg")).center());
    EXPECT_EQ(library.selectedURLs(), std::vector<Path>{open.url("IMG_06.jpg")}) << "the first click selected";
    EXPECT_EQ(window.recorded.calls, std::vector<std::string>{"openPhoto IMG_06.jpg"});
}

TEST(LibraryGridArea, DropsShowTheOverlayAndOpenTheFolder) {
    OpenLibrary open(photos(6));
    Window window(*open.library);
    const QByteArray list = "file://" + QByteArray(open.url("IMG_01.jpg").c_str()) + "\r\n";
    auto data = uriData(list);
    const QPoint at = window.area->rect().center();
    // Events are built by hand and sent synchronously, so the acceptance and the overlay state can
    // be read on the next line, with no real drag.
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(window.area, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(window.area->view().isDropTargeted());
    saveScreenshot(window.window, "library-grid-drop-overlay");

    QDropEvent drop(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(window.area, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(window.area->view().isDropTargeted());
    // The dropped item is a photo, but the recorded call names the folder that contains it.
    EXPECT_EQ(window.recorded.calls, std::vector<std::string>{"openFolder " + open.folder.path().string()});

    // A web address is no local file. The drop is sent whatever the enter event returned, so the
    // drop handler has to refuse it by itself, and the call count stays at 1.
    auto web = uriData("https://example.com/a.jpg\r\n");
    QDragEnterEvent webEnter(at, Qt::CopyAction, web.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(window.area, &webEnter);
    QDropEvent webDrop(at, Qt::CopyAction, web.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(window.area, &webDrop);
    EXPECT_FALSE(webDrop.isAccepted());
    EXPECT_EQ(window.recorded.calls.size(), 1u);
}

TEST(LibraryGridArea, ContextMenuActsOnTheClickedPhoto) {
    OpenLibrary open(photos(8));
    auto& library = *open.library;
    Window window(library);
    // IMG_05 is left out of the selection on purpose: the menu has to act on it alone and replace
    // these three, as the checks at the end show.
    library.setSelection({open.url("IMG_00.jpg"), open.url("IMG_01.jpg"), open.url("IMG_02.jpg")});
    auto menu = window.area->contextMenu(open.url("IMG_05.jpg"));
    // popup() returns at once, where exec() would block the test until the menu closes.
    menu->popup(window.window.mapToGlobal(window.cell(open.url("IMG_05.jpg")).center()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    saveScreenshot(*menu, "library-grid-context-menu");
    QAction* rating = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "Rating") rating = action;
    ASSERT_TRUE(rating && rating->menu());
    // The whole text is compared, so the entries with three or more stars, which contain the same
    // two, do not match.
    for (QAction* action : rating->menu()->actions())
        if (action->text() == QString("★★")) action->trigger();
    menu->close();
    EXPECT_EQ(window.recorded.calls, std::vector<std::string>{"setRating rating 2 IMG_05.jpg"});
    EXPECT_EQ(library.selection(), std::set{open.url("IMG_05.jpg")});
    EXPECT_EQ(library.focusedURL(), open.url("IMG_05.jpg"));
}

TEST(LibraryGridArea, BackFromTheEditorCentresAnOffScreenFocus) {
    OpenLibrary open(photos(60));
    auto& library = *open.library;
    Window window(library, {820, 500});
    // Waits until the first layout has reported its visible photos, so that the scroll position
    // taken next is a settled one.
    ASSERT_TRUE(test_support::waitUntil([&] { return library.isVisibleInGrid(open.url("IMG_00.jpg")); }));
    const double top = window.grid().scrollY();

    // A photo on screen: nothing moves.
    library.setFocusedURL(open.url("IMG_01.jpg"));
    // Hiding and showing the area stands for a trip to the editor and back; the area and its
    // scroll position survive it.
    window.area->hide();
    window.area->show();
    // No movement is expected, so there is no condition to poll; the event passes give a wrong
    // scroll the chance to happen before the comparison.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.grid().scrollY(), top);

    // A photo far below: centred.
    library.setFocusedURL(open.url("IMG_45.jpg"));
    window.area->hide();
    window.area->show();
    const auto centred = [&] {
        // Read again at every poll, because the rectangle moves with the scroll.
        const QRect cell = window.cell(open.url("IMG_45.jpg"));
        return std::abs(cell.center().y() - window.grid().viewport()->height() / 2) <= 2;
    };
    EXPECT_TRUE(test_support::waitUntil(centred));
    EXPECT_TRUE(test_support::waitUntil([&] { return library.isVisibleInGrid(open.url("IMG_45.jpg")); }));
    // The pending scroll target has to be gone once the photo is reached, so nothing is left
    // waiting to move the grid again.
    EXPECT_FALSE(window.area->view().restoringScrollTo());
}
