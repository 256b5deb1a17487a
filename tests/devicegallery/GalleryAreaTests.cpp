// The card gallery's widgets offscreen, driven with real events: each state's page, the grid with
// its band, pinned day headers and their Select button, cells in their selection looks, keys, the
// cell menu and the toolbar group. Each saves a screenshot.

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "VodazVivo/devicegallery/DeviceGalleryArea.h"
#include "VodazVivo/devicegallery/DeviceToolbarGroup.h"
#include "VodazVivo/devices/DeviceGalleryParts.h"
#include "VodazVivo/grid/ThumbnailRequests.h"
#include "VodazVivo/libraryviews/UriList.h"
#include "platform/image/Bitmap.h"
#include "tests/devicegallery/GallerySupport.h"
#include "tests/support/WidgetApplication.h"

namespace gallery_tests {
namespace {

using test_support::saveScreenshot;
using vodaz::DeviceGalleryArea;

// A thumbnail, 300 x 200, in a colour of the file's name, delivered at once.
QCoro::Task<vodaz::ThumbnailLoader::Image> colourful(Path url, int) {
    auto bitmap = std::make_shared<platform::image::BitmapImage>();
    bitmap->width = 300;
    bitmap->height = 200;
    // Rows are appended without padding, so a row is exactly 1200 bytes.
    bitmap->bytesPerRow = 300 * 4;
    // The channels stay within a byte: the hash gives red 0 to 199, x = 299 gives green 80 + 119 =
    // 199, and blue is y, at most 199.
    const auto hue = std::uint8_t(std::hash<std::string>()(url.string()) % 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            bitmap->bytes.insert(bitmap->bytes.end(), {hue, std::uint8_t(80 + x * 120 / 300), std::uint8_t(y), 255});
    co_return vodaz::ThumbnailLoader::Image(bitmap);
}

// Holds the window, its toolbar and the area under test, which show() builds. A test may fill the
// model before or after that call.
class GalleryArea : public GalleryTest {
protected:
    void TearDown() override {
        // The area goes first: deleting it takes it out of the window's children. The other way
        // round, the window would delete it and this pointer would dangle. Both go before the base
        // class cleans up, since the area works on the gallery kept there.
        delete area;
        area = nullptr;
        window.reset();
        GalleryTest::TearDown();
    }

    // The area in a plain window with a toolbar, as the main window holds it. The gallery is
    // shared with the area, which keeps it alive as the window's slot does.
    void show(QSize size = {900, 640}) {
        // The deleter does nothing because gallery already owns the model; a normal one would
        // delete it twice.
        shared = std::shared_ptr<vodaz::DeviceGalleryModel>(gallery.get(), [](vodaz::DeviceGalleryModel*) {});
        // A second call destroys the earlier window here, along with the children it still has.
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(toolbar = new QToolBar);
        area = new DeviceGalleryArea(shared, actions(), colourful, clock);
        layout->addWidget(area);
        area->attachToolbar(toolbar);
        window->resize(size);
        window->show();
        // Positions, visibility and clicks mean something only once the window is really on
        // screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // A widget reports keyboard focus only in the active window, and several tests check
        // focus.
        window->activateWindow();
        QCoreApplication::processEvents();
    }
    void settleThumbnails() {
        // Results from the pool arrive through the event loop, and handling them may request more
        // thumbnails, so waiting and processing take turns for a fixed five rounds.
        for (int i = 0; i < 5; ++i) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
    }
    // Sixty shots over three days (30, 20, 10), plus two undated, half of them RAW + JPEG pairs.
    void manyShots() {
        std::vector<MediaItem> items;
        // Shot i of a day is named 1000 + 100 x day + i, so IMG_1205 is the sixth shot of the
        // third day. The reopening test uses that one as its anchor.
        const int perDay[] = {30, 20, 10};
        for (int day = 0; day < 3; ++day)
            for (int i = 0; i < perDay[day]; ++i) {
                const std::string name = "IMG_" + std::to_string(1000 + day * 100 + i);
                // Odd shots are pairs and even ones a single JPEG. The drag test relies on this
                // when it expects a pair in row 1.
                const auto extensions = i % 2 ? std::vector<std::string>{".CR3", ".JPG"} : std::vector<std::string>{".JPG"};
                items.push_back(shot(name, extensions, noon(2026, 12, 15 - unsigned(day), 500 - i), 4'000'000));
            }
        items.push_back(shot("SCAN_1", {".HEIC"}));
        items.push_back(shot("SCAN_2", {".DNG"}));
        gallery->setItems(items);
    }
    // The cell's rectangle in viewport coordinates, so it holds only until the grid scrolls or
    // lays out again. An ID that isn't shown, for instance because of the filter, gives a null
    // rectangle.
    QRect cell(const std::string& id) {
        const auto& items = area->rows().items();
        for (std::size_t row = 0; row < items.size(); ++row)
            if (items[row].id == id) return area->grid().visualRect(area->rows().index(int(row)));
        return {};
    }

    std::shared_ptr<vodaz::DeviceGalleryModel> shared;
    std::unique_ptr<QWidget> window;
    QToolBar* toolbar = nullptr;
    // Belongs to the window once show() has added it. Null means there is no area, which makes the
    // delete in TearDown harmless.
    DeviceGalleryArea* area = nullptr;
};

TEST_F(GalleryArea, EachStateShowsItsPageAndItsButtonAsksTheApplication) {
    show();
    EXPECT_EQ(area->currentPage()->objectName(), "galleryPanel");
    EXPECT_FALSE(area->panelButton()->isVisible());
    saveScreenshot(*window, "device-gallery-no-photos");

    holdScanning();
    // The progress page is told apart by exclusion: it is neither the grid nor the panel.
    EXPECT_NE(area->currentPage(), &area->grid());
    EXPECT_NE(area->currentPage()->objectName(), "galleryPanel");
    saveScreenshot(*window, "device-gallery-scanning");

    gallery->setItems({shot("IMG_1", {".JPG"}, noon(2026, 12, 15))});
    EXPECT_EQ(area->currentPage(), &area->grid()) << "the grid replaces the progress page with the first shots";
    EXPECT_TRUE(area->grid().hasFocus());

    // The shot set above is still in the model, so this also shows that missing access wins over
    // the grid.
    gallery->setNeedsAccess(true);
    gallery->setAccessMessage("That wasn’t “EOS_DIGITAL”. Choose the device itself in the sidebar of the panel.");
    EXPECT_EQ(area->currentPage()->objectName(), "galleryPanel");
    EXPECT_EQ(area->panelButton()->text(), "Choose “EOS_DIGITAL”…");
    saveScreenshot(*window, "device-gallery-access");
    QTest::mouseClick(area->panelButton(), Qt::LeftButton);
    EXPECT_EQ(recorded->accessRequests, 1);
    // Without access there is nothing to filter, yet the card can still be ejected.
    EXPECT_FALSE(area->toolbarGroup().filter()->isEnabled());
    EXPECT_TRUE(area->toolbarGroup().ejectButton()->isEnabled());

    // Access is still marked as needed here, so a gone card must take precedence over that state.
    gallery->setIsGone(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(area->panelButton()->text(), "Close");
    EXPECT_FALSE(area->toolbarGroup().isVisible()) << "a gone card has no toolbar items";
    saveScreenshot(*window, "device-gallery-gone");
    // The same button now leaves the gallery instead of asking for access.
    QTest::mouseClick(area->panelButton(), Qt::LeftButton);
    EXPECT_EQ(recorded->left, 1);
}

TEST_F(GalleryArea, AFilterHidingEveryShotShowsItsEmptyStateInTheBandAboveAnEmptyGrid) {
    gallery->setItems({shot("IMG_1", {".JPG"}, noon(2026, 12, 15)), shot("IMG_2", {".JPG"}, noon(2026, 12, 15))});
    // Shown after the items were set, so the area has to pick up what the model already holds.
    show();
    auto* filterEmpty = area->band()->findChild<QWidget*>("filterEmpty");
    // Stops here when the widget is missing, because the lines below use the pointer.
    ASSERT_TRUE(filterEmpty);
    EXPECT_FALSE(filterEmpty->isVisible());
    // Segment 1 is the RAW filter, and both shots are JPEG only, so nothing is left to show.
    QTest::mouseClick(area->toolbarGroup().segment(1), Qt::LeftButton);
    EXPECT_EQ(gallery->filter(), MediaFilter::raw);
    // Unlike a card without photos, a filter without matches keeps the grid page, and the message
    // appears in the band.
    EXPECT_EQ(area->currentPage(), &area->grid());
    EXPECT_TRUE(filterEmpty->isVisible());
    EXPECT_EQ(area->rows().rowCount(), 0);
    const auto labels = filterEmpty->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) { return label->text() == "No RAW Photos"; }));
    EXPECT_FALSE(area->toolbarGroup().copyButton()->isEnabled()) << "nothing shown: nothing to copy";
    // The filter must stay usable, or there would be no way back to the hidden shots.
    EXPECT_TRUE(area->toolbarGroup().filter()->isEnabled());
    EXPECT_TRUE(area->toolbarGroup().sizeSlider()->isEnabled());
    EXPECT_TRUE(area->toolbarGroup().ejectButton()->isEnabled());
    saveScreenshot(*window, "device-gallery-filter-empty");
}

TEST_F(GalleryArea, KeysBandAndLayoutShareOneColumnCount) {
    manyShots();
    // A narrow, a middle and a wide window let the column count change between the rounds.
    for (const int width : {520, 900, 1300}) {
        show({width, 600});
        settleThumbnails();
        EXPECT_EQ(area->grid().columnCount(), area->view().columns()) << width;
        // A copy of the ID, so it doesn't depend on the row list staying unchanged.
        const auto first = area->rows().items().front().id;
        gallery->setFocusedID(first);
        QTest::keyClick(&area->grid(), Qt::Key_Down);
        const auto& items = area->rows().items();
        // Down moves by one whole row: with four columns it goes from item 0 to item 4. That holds
        // because the first day has 30 shots, more than one row of them.
        EXPECT_EQ(gallery->focusedID(), items[std::size_t(area->grid().columnCount())].id) << width;
        EXPECT_EQ(cell(*gallery->focusedID()).left(), cell(first).left()) << "the cell below, within the first day";
        // Removed before the next show() replaces the window. The null pointer also keeps TearDown
        // from deleting the last area again.
        delete area;
        area = nullptr;
    }
}

TEST_F(GalleryArea, CellsShowTheirSelectionLooksAndTheGridTakesRealClicksAndKeys) {
    manyShots();
    show();
    settleThumbnails();
    const auto& items = area->rows().items();
    // Item 3 is left out on purpose, so the Shift click below has a gap to fill.
    const std::string a = items[1].id, b = items[2].id, c = items[4].id;
    QTest::mouseClick(area->grid().viewport(), Qt::LeftButton, {}, cell(a).center());
    QTest::mouseClick(area->grid().viewport(), Qt::LeftButton, Qt::ControlModifier, cell(c).center());
    EXPECT_EQ(gallery->selection(), (IDs{a, c}));
    QTest::mouseClick(area->grid().viewport(), Qt::LeftButton, Qt::ShiftModifier, cell(b).center());
    // The focus is on item 4 after the Ctrl click, so Shift on item 2 selects 2 to 4. Item 1 drops
    // out, because the range replaces the old selection.
    EXPECT_EQ(gallery->selection(), (IDs{b, items[3].id, c})) << "Shift extends from the focused shot";
    EXPECT_TRUE(area->view().isFocused());
    saveScreenshot(*window, "device-gallery-grid-focused");

    QTest::keyClick(&area->grid(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(gallery->selection().size(), items.size());
    QTest::keyClick(&area->grid(), Qt::Key_Escape);
    EXPECT_TRUE(gallery->selection().empty());
    // Escape clears the selection but not the focus, which is why Return can still open this shot.
    EXPECT_EQ(gallery->focusedID(), b);
    QTest::keyClick(&area->grid(), Qt::Key_Return);
    EXPECT_EQ(recorded->opened, std::vector<std::string>{b});

    // Selects two shots again and then moves the focus to another widget, so the screenshot shows
    // selected cells in their unfocused look.
    gallery->setSelection({a, c});
    auto* other = new QPushButton("elsewhere", window.get());
    other->show();
    other->setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(area->view().isFocused());
    saveScreenshot(*window, "device-gallery-grid-unfocused");

    QTest::mouseDClick(area->grid().viewport(), Qt::LeftButton, {}, cell(c).center());
    EXPECT_EQ(recorded->opened.back(), c) << "a double click opens";
}

TEST_F(GalleryArea, TheBandScrollsAwayAndADaysHeaderStaysPinnedWithItsSelectButton) {
    manyShots();
    show({900, 640});
    settleThumbnails();
    saveScreenshot(*window, "device-gallery-band");
    // Taken before scrolling, since the band's position is compared with it afterwards.
    const int bandTop = area->band()->geometry().top();
    area->grid().verticalScrollBar()->setValue(900);
    QCoreApplication::processEvents();
    settleThumbnails();
    EXPECT_EQ(area->band()->geometry().top(), bandTop - 900) << "the band scrolls with the content";
    saveScreenshot(*window, "device-gallery-pinned-header");

    // The pinned header at the top belongs to the day under it; its button selects that day.
    const auto pinned = area->grid().geometry().pinnedHeader(area->grid().scrollY());
    ASSERT_TRUE(pinned);
    const auto& day = gallery->days()[std::size_t(pinned->first)];
    const std::string other = gallery->days()[2].items.front().id;
    // Part of the pinned day plus one shot from another day: the button must complete the first
    // and leave the second alone.
    gallery->setSelection({day.items[0].id, other});
    const QRect button =
        area->dayButtonRect(pinned->first, area->grid().viewport()->width()).translated(0, int(pinned->second));
    QTest::mouseClick(area->grid().viewport(), Qt::LeftButton, {}, button.center());
    // The day counts in full, and the other shot adds one: a day of 30 gives 31.
    EXPECT_EQ(gallery->selection().size(), day.items.size() + 1) << "the whole day, keeping the other day's shot";
    // Now the day is complete, so the same button takes it out of the selection again.
    QTest::mouseClick(area->grid().viewport(), Qt::LeftButton, {}, button.center());
    EXPECT_EQ(gallery->selection(), IDs{other});
}

TEST_F(GalleryArea, EachShownDaysSelectButtonIsAnAccessibleButtonThatPressesAsAClickDoes) {
    manyShots();
    show({900, 640});
    settleThumbnails();
    area->grid().verticalScrollBar()->setValue(900);
    QCoreApplication::processEvents();

    // After the cells, one button per header on screen, the pinned day's first.
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&area->grid());
    ASSERT_TRUE(grid);
    const int rows = area->rows().rowCount();
    // Cells come first and header buttons after them, so with 62 shots the first button is child
    // 62.
    ASSERT_EQ(grid->childCount(), rows + int(area->grid().visibleHeaders().size()));
    const auto pinned = area->grid().geometry().pinnedHeader(area->grid().scrollY());
    ASSERT_TRUE(pinned);
    QAccessibleInterface* button = grid->child(rows);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->role(), QAccessible::Button);
    const auto& day = gallery->days()[std::size_t(pinned->first)];
    const QString title = vodaz::DayHeader::title(day.date);
    EXPECT_EQ(button->text(QAccessible::Name), "Select photos from " + title);
    QWidget* viewport = area->grid().viewport();
    const QRect hit = area->dayButtonRect(pinned->first, viewport->width()).translated(0, int(pinned->second));
    // Accessibility rectangles are in screen coordinates, while dayButtonRect counts from the
    // header, so the expected one is moved to the header and then mapped.
    EXPECT_EQ(button->rect(), QRect(viewport->mapToGlobal(hit.topLeft()), hit.size()));
    ASSERT_TRUE(button->actionInterface());
    EXPECT_EQ(button->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});

    // Pressing completes the day and keeps the other day's shot; pressing again takes exactly it away.
    const std::string other = gallery->days()[2].items.front().id;
    gallery->setSelection({day.items[0].id, other});
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(gallery->selection().size(), day.items.size() + 1);
    // The name follows the state: with the whole day selected, the button offers to deselect it.
    EXPECT_EQ(button->text(QAccessible::Name), "Deselect photos from " + title);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(gallery->selection(), IDs{other});
    EXPECT_EQ(button->text(QAccessible::Name), "Select photos from " + title);

    // The element's rectangle is where a click answers.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, viewport->mapFromGlobal(button->rect().center()));
    EXPECT_EQ(gallery->selection().size(), day.items.size() + 1);
}

TEST_F(GalleryArea, TheCellMenuListsItsActionsAndCopiesTheWholeSelection) {
    manyShots();
    show();
    const auto& items = area->rows().items();
    gallery->setSelection({items[0].id, items[1].id, items[2].id, items[3].id});
    // The menu is opened on a shot inside the selection, so its actions apply to all four selected
    // shots.
    auto menu = area->contextMenu(items[2].id);
    QStringList titles;
    for (QAction* action : menu->actions()) titles << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(titles, (QStringList{"Edit Photo", "-", "Export…", "Copy to Folder…", "-", "Show in File Manager"}));
    // popup returns at once, where exec would block the test until the menu closed.
    menu->popup(window->mapToGlobal(cell(items[2].id).center()));
    QCoreApplication::processEvents();
    saveScreenshot(*menu, "device-gallery-menu");
    // Separators count as actions, so index 3 is Copy to Folder.
    menu->actions()[3]->trigger();
    ASSERT_EQ(recorded->copied.size(), 1u);
    EXPECT_EQ(recorded->copied[0].first.size(), 4u);
    menu->close();
}

TEST_F(GalleryArea, TheToolbarGroupFollowsTheSelectionAndItsSliderStoresTheSize) {
    manyShots();
    show();
    auto& group = area->toolbarGroup();
    EXPECT_TRUE(group.isVisible());
    // With nothing selected, copying covers every shot shown; the selection below narrows it.
    EXPECT_EQ(group.copyButton()->toolTip(), "Copy all shown photos to a folder on your computer");
    gallery->setSelection({area->rows().items()[0].id});
    EXPECT_EQ(group.copyButton()->toolTip(), "Copy the selected photos to a folder on your computer");
    EXPECT_EQ(group.ejectButton()->toolTip(), "Eject “EOS_DIGITAL”");
    QTest::mouseClick(group.copyButton(), Qt::LeftButton);
    ASSERT_EQ(recorded->copied.size(), 1u);
    // Only the selected shot is handed over, not all 62.
    EXPECT_EQ(recorded->copied[0].first.size(), 1u);
    QTest::mouseClick(group.ejectButton(), Qt::LeftButton);
    EXPECT_EQ(recorded->ejects, 1);
    saveScreenshot(*toolbar, "device-gallery-toolbar");

    const int before = area->grid().columnCount();
    // The slider's lower end is 140. Smaller thumbnails must give more columns than before.
    group.sizeSlider()->setValue(group.sizeSlider()->minimum());
    EXPECT_EQ(area->view().thumbnailSize(), 140);
    EXPECT_GT(area->grid().columnCount(), before) << "the grid follows the slider";
    // The End key takes the slider to its upper end through a real key press, not by setting the
    // value.
    QTest::keyClick(group.sizeSlider(), Qt::Key_End);
    EXPECT_EQ(area->view().thumbnailSize(), 360);

    area->hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(group.isVisible()) << "the group leaves the toolbar with the area";
}

TEST_F(GalleryArea, DragsCarryTheShownFilesAsAURIListAndTheSelectActionToggles) {
    manyShots();
    show();
    // A copy, because the RAW filter set below changes what the rows hold.
    const MediaItem pair = area->rows().items()[1];  // a RAW + JPEG pair
    ASSERT_EQ(pair.files.size(), 2u);
    QTest::mouseClick(area->toolbarGroup().segment(1), Qt::LeftButton);
    // With nothing selected, the drag carries just the shot it starts on.
    gallery->setSelection({});
    auto data = area->dragData(pair.id);
    ASSERT_TRUE(data->hasFormat("text/uri-list"));
    const auto urls = vodaz::uriList::decode(data->data("text/uri-list"));
    ASSERT_EQ(urls.size(), 1u) << "under the RAW filter a pair drags its RAW file only";
    EXPECT_EQ(urls[0], pair.files[0].url);

    // Taken after the filter was set, so row 1 may now be another shot than the pair above.
    const QModelIndex index = area->rows().index(1);
    EXPECT_EQ(area->grid().accessibleActionNames(index),
              (QStringList{QAccessibleActionInterface::pressAction(), "Select"}));
    gallery->setSelection({area->rows().items()[1].id});
    area->grid().performAccessibleAction(index, "Select");
    EXPECT_TRUE(gallery->selection().empty()) << "Select on a selected shot deselects it";
    // The action moves the focus to its shot as well, even though it deselects it.
    EXPECT_EQ(gallery->focusedID(), area->rows().items()[1].id);
    // Press opens the shot, as Return does, while Select only changes the selection.
    area->grid().performAccessibleAction(index, QAccessibleActionInterface::pressAction());
    EXPECT_EQ(recorded->opened, std::vector<std::string>{area->rows().items()[1].id});
}

TEST_F(GalleryArea, AReopenedCardCentresItsAnchorOnceTheScanFindsIt) {
    // The model is made anew with the shot to return to, before any shots are known.
    remake(card(), "IMG_1205");
    holdScanning();
    show({900, 640});
    // No shots have been found yet, so there is no grid that could scroll to the anchor.
    EXPECT_NE(area->currentPage(), &area->grid());
    manyShots();  // published while the scan still runs
    QCoreApplication::processEvents();
    // The area got this clock in show(), so the test moves its time forward without sleeping.
    clock->advance(std::chrono::milliseconds(100));
    clock->advance(std::chrono::milliseconds(0));
    QCoreApplication::processEvents();
    // Looked up only now, because the rectangle depends on the scroll position.
    const QRect anchor = cell("IMG_1205");
    const QRect viewport = area->grid().viewport()->rect();
    // The whole cell has to be in view, not just a part of it.
    ASSERT_TRUE(viewport.contains(anchor)) << "scrolled to " << area->grid().scrollY();
    // Allows half a cell's height and one pixel of deviation from the exact middle.
    EXPECT_NEAR(anchor.center().y(), viewport.center().y(), anchor.height() / 2 + 1) << "centred";
    // The model has to learn that the anchor is visible, not just the widget.
    EXPECT_TRUE(gallery->visibleInGallery().contains("IMG_1205"));
    saveScreenshot(*window, "device-gallery-reopened");
}

} // namespace
} // namespace gallery_tests
