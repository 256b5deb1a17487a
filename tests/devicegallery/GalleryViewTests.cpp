// The rules of the card gallery's view: the stored size and its columns, which state shows, the
// keys, drags and the scroll back to where the user was.

#include <cmath>
#include <limits>

#include "platform/settings/SettingsStore.h"
#include "tests/devicegallery/GallerySupport.h"

namespace gallery_tests {
namespace {

using vodaz::DeviceGalleryView;
using State = DeviceGalleryView::State;
using namespace std::chrono_literals;

class GalleryView : public GalleryTest {
protected:
    std::unique_ptr<DeviceGalleryView> view() {
        // The view is tied to the model of this moment, so a test that calls remake() has to do so
        // first. The manual clock means delayed work runs only when a test advances it.
        return std::make_unique<DeviceGalleryView>(*gallery, actions(), clock);
    }
    // Two days: four shots on the 15th (A1...A4) and three on the 14th (B1...B3), in that order.
    void twoDays() {
        std::vector<MediaItem> items;
        // Minutes fall as the index rises, so A1 at 12:09 is the latest shot of its day and A4 at
        // 12:06 the earliest.
        for (int i = 1; i <= 4; ++i) items.push_back(shot("A" + std::to_string(i), {".JPG"}, noon(2026, 12, 15, 10 - i)));
        for (int i = 1; i <= 3; ++i) items.push_back(shot("B" + std::to_string(i), {".JPG"}, noon(2026, 12, 14, 10 - i)));
        gallery->setItems(items);
        // The key and range tests count positions in this order. A failed assertion here leaves
        // only this helper, not the test that called it.
        ASSERT_EQ(shownIDs(), (std::vector<std::string>{"A1", "A2", "A3", "A4", "B1", "B2", "B3"}));
    }
};

TEST_F(GalleryView, ColumnsFollowTheWidthAndSizeAndNeverDropBelowOne) {
    struct Case {
        double width, size;
        int columns;
    };
    // Plain division would give 800 / 200 = 4 and 1000 / 140 = 7 columns. The expected 3 and 6
    // leave room for more than the cells themselves, and widths too small for one cell, even 0,
    // still give one column.
    for (const auto& c : std::vector<Case>{{800, 200, 3}, {250, 200, 1}, {100, 200, 1}, {1000, 140, 6}, {0, 360, 1}})
        EXPECT_EQ(DeviceGalleryView::columns(c.width, c.size), c.columns) << c.width << " / " << c.size;
    EXPECT_EQ(view()->columns(), 3) << "the first width is 800 at the default size";
}

TEST_F(GalleryView, TheStoredSizeReadsAsAFiniteNumberWithinTheSlidersRange) {
    struct Case {
        QVariant stored;
        double size;
    };
    // A missing value, text that is no number, NaN and infinity all read as the default of 200.
    // Infinity is not cut to the maximum, whereas finite values are: 100 becomes 140 and 900
    // becomes 360. Text that holds a number is accepted.
    const std::vector<Case> cases = {{QVariant(), 200},
                                     {QVariant("large"), 200},
                                     {QVariant(std::numeric_limits<double>::quiet_NaN()), 200},
                                     {QVariant(std::numeric_limits<double>::infinity()), 200},
                                     {QVariant(100.0), 140},
                                     {QVariant(900.0), 360},
                                     {QVariant("250.5"), 250.5}};
    auto& settings = platform::settings::SettingsStore::shared();
    // This local view hides the fixture's model of the same name. It is made once for all cases,
    // so thumbnailSize() has to read the setting anew on each call.
    const auto gallery = view();
    for (const auto& c : cases) {
        // An invalid QVariant marks the case with no stored value, so the key is removed and the
        // previous case's value cannot linger.
        if (c.stored.isValid()) settings.setValue(DeviceGalleryView::thumbnailSizeKey, c.stored);
        else settings.remove(DeviceGalleryView::thumbnailSizeKey);
        EXPECT_EQ(gallery->thumbnailSize(), c.size) << c.stored.toString().toStdString();
        EXPECT_GE(gallery->columns(), 1);
    }
}

// The conditions are piled up from the weakest to the strongest and none is taken back, so each
// new state has to win over all those set before it.
TEST_F(GalleryView, GoneWinsOverAccessWhichWinsOverItemsThenTheGridThenScanning) {
    const auto gallery_view = view();
    EXPECT_EQ(gallery_view->state(), State::noPhotos);
    EXPECT_EQ(gallery_view->panel()->description, "“EOS_DIGITAL” has no supported photos.");
    EXPECT_EQ(gallery_view->panel()->title, "No Photos");

    // The held walk publishes nothing, which keeps the model scanning with no items until the test
    // adds one.
    holdScanning();
    EXPECT_EQ(gallery_view->state(), State::scanning);
    EXPECT_EQ(gallery_view->scanningTitle(), "Looking for photos on “EOS_DIGITAL”…");
    EXPECT_FALSE(gallery_view->panel());

    gallery->setItems({shot("IMG_1")});
    EXPECT_EQ(gallery_view->state(), State::grid) << "the grid shows once the scan publishes its first shots";

    // The shot and the running scan are both still there, yet the access panel takes the place of
    // the grid.
    gallery->setNeedsAccess(true);
    EXPECT_EQ(gallery_view->state(), State::needsAccess);
    gallery->setAccessMessage("That wasn’t “EOS_DIGITAL”. Choose the device itself in the sidebar of the panel.");
    auto panel = *gallery_view->panel();
    EXPECT_EQ(panel.title, "Allow Access to “EOS_DIGITAL”");
    EXPECT_EQ(panel.note, "That wasn’t “EOS_DIGITAL”. Choose the device itself in the sidebar of the panel.");
    EXPECT_EQ(panel.button, "Choose “EOS_DIGITAL”…");
    // The one panel button acts according to the state: it asks for access at this point and
    // leaves the device once the card is gone.
    gallery_view->pressPanelButton();
    EXPECT_EQ(recorded->accessRequests, 1);

    gallery->setIsGone(true);
    EXPECT_EQ(gallery_view->state(), State::gone);
    panel = *gallery_view->panel();
    EXPECT_EQ(panel.title, "“EOS_DIGITAL” Is No Longer Available");
    EXPECT_EQ(panel.symbol, "sdcard");
    EXPECT_EQ(panel.button, "Close");
    gallery_view->pressPanelButton();
    EXPECT_EQ(recorded->left, 1);
}

TEST_F(GalleryView, AJPEGOnlyCardUnderTheRAWFilterShowsTheFiltersEmptyStateOverAnEmptyGrid) {
    gallery->setItems({shot("IMG_1"), shot("IMG_2")});
    const auto gallery_view = view();
    EXPECT_FALSE(gallery_view->filterEmptyPanel());
    gallery->setFilter(MediaFilter::raw);
    // The state depends on the shots found, not on those shown. Two JPEGs keep it at the grid
    // although the filter leaves no day to draw, so this message comes from a panel of its own.
    EXPECT_EQ(gallery_view->state(), State::grid);
    EXPECT_TRUE(gallery->days().empty());
    const auto panel = gallery_view->filterEmptyPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->title, "No RAW Photos");
    EXPECT_EQ(panel->description, "Change the filter to see other photos.");
}

// The seven shots have positions 0 to 6, and Up or Down moves by three. From A3 at 2, Down reaches
// 5, which is B2. From B1 at 4 it would reach 7, past the end, so it stops at 6, B3.
TEST_F(GalleryView, UpAndDownMoveByTheColumnsInFlatOrderAcrossDays) {
    twoDays();
    const auto gallery_view = view();  // 3 columns
    struct Case {
        std::string from;
        int key;
        std::string to;
    };
    const std::vector<Case> cases = {
        {"A3", Qt::Key_Down, "B2"},  // not the cell drawn below: day A's last row holds A4 alone
        {"A4", Qt::Key_Down, "B3"},
        {"B2", Qt::Key_Up, "A3"},
        {"A2", Qt::Key_Up, "A1"},  // the first row goes to the first shot
        {"B1", Qt::Key_Down, "B3"},  // the last row goes to the last shot
        {"A2", Qt::Key_Right, "A3"},
        {"A2", Qt::Key_Left, "A1"},
        {"A1", Qt::Key_Left, "A1"},
    };
    for (const auto& c : cases) {
        // Setting the start each time keeps the cases independent. The key then moves the focus
        // and also makes the target the only selected shot.
        gallery->setFocusedID(c.from);
        EXPECT_TRUE(gallery_view->handleKey(c.key));
        EXPECT_EQ(gallery->focusedID(), c.to) << c.from << " key " << c.key;
        EXPECT_EQ(gallery->selection(), IDs{c.to});
    }
    gallery->setFocusedID(std::nullopt);
    gallery_view->handleKey(Qt::Key_Down);
    EXPECT_EQ(gallery->focusedID(), "A1") << "with nothing focused, the first shot";

    // The order of the shots stays as it was; only the meaning of Left and Right is swapped, so
    // the two presses go from A2 to A3 and back.
    gallery_view->setRightToLeft(true);
    gallery->setFocusedID("A2");
    gallery_view->handleKey(Qt::Key_Left);
    EXPECT_EQ(gallery->focusedID(), "A3") << "right to left, Left moves forward";
    gallery_view->handleKey(Qt::Key_Right);
    EXPECT_EQ(gallery->focusedID(), "A2");
}

TEST_F(GalleryView, EscapeEmptiesTheSelectionAndReturnOpensTheFocusedShotEvenFilteredOut) {
    gallery->setItems({shot("PAIR", {".CR3", ".JPG"}), shot("JPEG_ONLY")});
    const auto gallery_view = view();
    gallery->select("JPEG_ONLY", false, false);
    EXPECT_TRUE(gallery_view->handleKey(Qt::Key_Escape));
    EXPECT_TRUE(gallery->selection().empty());
    EXPECT_EQ(gallery->focusedID(), "JPEG_ONLY") << "Escape keeps the focus";
    EXPECT_TRUE(gallery_view->handleKey(Qt::Key_Escape)) << "taken also when there is nothing to empty";

    // The focused JPEG is now hidden, but Return finds it among all the items and not just the
    // shown ones.
    gallery->setFilter(MediaFilter::raw);
    EXPECT_TRUE(gallery_view->handleKey(Qt::Key_Return));
    EXPECT_EQ(recorded->opened, std::vector<std::string>{"JPEG_ONLY"});

    // This id matches no shot. The key still counts as handled, so the return value says nothing
    // about whether a shot was opened.
    gallery->setFocusedID("GONE");
    EXPECT_TRUE(gallery_view->handleKey(Qt::Key_Enter));
    gallery->setFocusedID(std::nullopt);
    EXPECT_TRUE(gallery_view->handleKey(Qt::Key_Return));
    EXPECT_EQ(recorded->opened.size(), 1u) << "no focused shot, or one no longer found: nothing opens";
    EXPECT_FALSE(gallery_view->handleKey(Qt::Key_A)) << "other keys pass on";
}

TEST_F(GalleryView, ClicksSelectWithCtrlTogglingAndShiftExtendingAndTheSecondClickOpens) {
    twoDays();
    const auto gallery_view = view();
    gallery_view->click("A2", 1, Qt::NoModifier);
    // The range runs from the shot clicked before to this one in gallery order, across the day
    // boundary: A2, A3, A4, B1.
    gallery_view->click("B1", 1, Qt::ShiftModifier);
    EXPECT_EQ(gallery->selection(), (IDs{"A2", "A3", "A4", "B1"}));
    gallery_view->click("A3", 1, Qt::ControlModifier);
    EXPECT_EQ(gallery->selection(), (IDs{"A2", "A4", "B1"}));
    // A4 is already selected, so this toggles it off as a Ctrl click would, and the focus moves to
    // it all the same.
    gallery_view->accessibleSelect("A4");
    EXPECT_EQ(gallery->selection(), (IDs{"A2", "B1"}));
    EXPECT_EQ(gallery->focusedID(), "A4");
    gallery_view->click("B2", 2, Qt::NoModifier);
    EXPECT_EQ(recorded->opened, std::vector<std::string>{"B2"});
    gallery_view->selectAll();
    EXPECT_EQ(gallery->selection().size(), 7u);
}

TEST_F(GalleryView, DragsCarryOnlyTheFilesTheFilterShows) {
    gallery->setItems({shot("P1", {".ARW", ".JPG"}), shot("P2", {".ARW", ".JPG"}), shot("J3")});
    const auto gallery_view = view();
    // With nothing selected the drag takes the files of the dragged shot alone.
    EXPECT_EQ(gallery_view->dragURLs("P1"), (std::vector<Path>{"/card/DCIM/P1.ARW", "/card/DCIM/P1.JPG"}));
    gallery->setFilter(MediaFilter::raw);
    EXPECT_EQ(gallery_view->dragURLs("P1"), std::vector<Path>{"/card/DCIM/P1.ARW"});
    gallery->setSelection({"P1", "P2"});
    std::vector<Path> raws;
    // The expected paths are built from the shown order, so the test does not assume how shots
    // without dates are sorted.
    for (const auto& id : shownIDs())
        if (id != "J3") raws.push_back("/card/DCIM/" + id + ".ARW");
    EXPECT_EQ(gallery_view->dragURLs("P2"), raws) << "a selected shot drags the whole selection, in gallery order";
}

TEST_F(GalleryView, AReopenedCardCentresItsAnchorOnceTheScanFindsIt) {
    // The anchor is given to the model when it is built, so both the held scan and the view have
    // to come after this call.
    remake(card(), "B2");
    holdScanning();
    const auto gallery_view = view();
    std::vector<std::string> scrolled;
    gallery_view->setScrollTo([&](const std::string& id) { scrolled.push_back(id); });
    gallery_view->restoreScroll();
    EXPECT_EQ(gallery_view->restoringScrollTo(), "B2");
    // The first batch lacks B2. As the scan is still open the search goes on, and the report of A1
    // must not replace the anchor as the remembered position.
    gallery->setItems({shot("A1", {".JPG"}, noon(2026, 12, 15))});
    gallery_view->recordVisibleItems({"A1"});
    EXPECT_EQ(gallery->visibleInGallery(), IDs{"B2"}) << "reports without the anchor are ignored while it is sought";
    clock->advance(350ms);
    EXPECT_TRUE(scrolled.empty());

    twoDays();
    // The first step lets the next poll find B2, and the step of zero runs work that has become
    // due without moving the time on.
    clock->advance(100ms);
    clock->advance(0ms);
    EXPECT_EQ(scrolled, std::vector<std::string>{"B2"});
    // This report contains the anchor, which ends the restore; from then on, reports that are not
    // empty are stored as they come.
    gallery_view->recordVisibleItems({"B1", "B2", "B3"});
    EXPECT_EQ(gallery->visibleInGallery(), (IDs{"B1", "B2", "B3"}));
    EXPECT_FALSE(gallery_view->restoringScrollTo());
    gallery_view->recordVisibleItems({});
    EXPECT_EQ(gallery->visibleInGallery(), (IDs{"B1", "B2", "B3"})) << "an empty report changes nothing";
}

TEST_F(GalleryView, AnAnchorNeverFoundEndsWithTheScanAndScrollsNowhere) {
    remake(card(), "MISSING");
    holdScanning();
    const auto gallery_view = view();
    int scrolls = 0;
    gallery_view->setScrollTo([&](const std::string&) { ++scrolls; });
    gallery_view->restoreScroll();
    gallery->setItems({shot("A1", {".JPG"}, noon(2026, 12, 15))});
    clock->advance(1s);
    EXPECT_EQ(clock->pendingCount(), 1u) << "it polls while the scan runs";
    // Ending the held scan is what settles the search: the next poll finds no anchor and no scan
    // left to wait for, so it schedules nothing more.
    release();
    clock->advance(100ms);
    clock->advance(0ms);
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(clock->pendingCount(), 0u);
}

// The visible set stays at A1 to A3 throughout, so the focus alone decides the target. B3 is
// outside it and is centred itself; A1 is inside it, so the middle one, A2, is used and the view
// stays where it was.
TEST_F(GalleryView, BackFromTheEditorCentresTheFocusedShotWhenItIsOffScreen) {
    twoDays();
    gallery->setVisibleInGallery({"A1", "A2", "A3"});
    const auto gallery_view = view();
    std::vector<std::string> scrolled;
    gallery_view->setScrollTo([&](const std::string& id) { scrolled.push_back(id); });
    gallery->setFocusedID("B3");
    gallery_view->restoreScroll();
    clock->advance(0ms);
    gallery->setFocusedID("A1");
    gallery_view->restoreScroll();
    clock->advance(0ms);
    EXPECT_EQ(scrolled, (std::vector<std::string>{"B3", "A2"})) << "on screen: the middle on-screen shot";

    gallery_view->restoreScroll();
    // restoreScroll() only schedules the scroll, so a cancel before the clock moves still stops it
    // and the count stays at two.
    gallery_view->cancelRestore();
    clock->advance(0ms);
    EXPECT_EQ(scrolled.size(), 2u) << "a grid that went away scrolls no more";
}

} // namespace
} // namespace gallery_tests
