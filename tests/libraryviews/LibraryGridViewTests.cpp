/*
 * Exercises the library grid by calling the view's methods directly, as clicks, keys, drops and
 * scroll reports would. Most tests build a Grid, which opens a real model on small files and
 * connects the view to recorded actions. Results are then read from three places: the model's
 * selection and focus, the list of recorded calls, and the list of scroll requests. Folder opening
 * and scroll restoration finish later, so a test has to wait for the task or process events before
 * it checks their outcome.
 */
#include "VodazVivo/libraryviews/LibraryGridView.h"
#include "VodazVivo/libraryviews/UriList.h"
#include "platform/settings/SettingsStore.h"
#include "tests/libraryviews/LibraryGridTestSupport.h"
#include "tests/libraryviews/LibraryViewsSupport.h"

#include <fstream>

#include <QSettings>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace libraryviews_tests;
using vodaz::LibraryGridView;
using Path = std::filesystem::path;

namespace {

// Only b (1 star) and d (3 stars) are rated and nothing is flagged. A rating filter of 1 therefore
// leaves b and d, 3 leaves d, and 5 leaves nothing; the filter tests depend on these numbers.
std::map<std::string, Annotated> sixPhotos() {
    return {{"a.jpg", {}}, {"b.jpg", {1}}, {"c.jpg", {}}, {"d.jpg", {3}}, {"e.jpg", {}}, {"f.jpg", {}}};
}

// The view is built from the library and the recorder, so both are declared before it and are
// destroyed after it. The scroll callback and the actions hold addresses inside this object, so a
// Grid must stay where it was built.
struct Grid {
    explicit Grid(const std::map<std::string, Annotated>& photos = sixPhotos())
        : open(photos), view(*open.library, recorded.actions(*open.library)) {
        view.setScrollTo([this](const Path& url, LibraryGridView::Anchor anchor) {
            scrolls.push_back({url.filename().string(), anchor});
        });
    }
    vodaz::LibraryModel& library() { return *open.library; }
    Path url(const std::string& name) const { return open.url(name); }
    std::set<Path> urls(std::initializer_list<const char*> names) const {
        std::set<Path> set;
        for (const char* name : names) set.insert(url(name));
        return set;
    }

    OpenLibrary open;
    RecordedActions recorded;
    LibraryGridView view;
    std::vector<std::pair<std::string, LibraryGridView::Anchor>> scrolls;
};

} // namespace

TEST(LibraryGridView, ColumnsFollowWidthAndThumbnailSize) {
    // Each case is width, thumbnail size and expected columns. The count is not a bare division:
    // 800 / 110 is 7.27, yet 6 columns are expected. Zero, negative and too narrow widths still
    // give one column.
    const std::tuple<double, double, int> cases[] = {
        {800, 180, 4}, {800, 110, 6}, {800, 320, 2}, {100, 180, 1}, {0, 110, 1}, {-50, 320, 1}};
    for (const auto& [width, size, columns] : cases)
        EXPECT_EQ(LibraryGridView::columnCount(width, size), columns) << width << " " << size;
}

TEST(LibraryGridView, ThumbnailSizeIsReadWithinItsRangeAndFollowsTheSetting) {
    application();
    auto& store = platform::settings::SettingsStore::shared();
    // An unset value, text that is no number and infinity all fall back to 180. Text holding a
    // number is accepted, and finite values outside 110 to 320 are pulled to the nearer end: 50
    // becomes 110 and 900 becomes 320.
    const std::pair<QVariant, double> cases[] = {{QVariant(), 180},
                                                 {QVariant(200.0), 200},
                                                 {QVariant(QStringLiteral("250")), 250},
                                                 {QVariant(QStringLiteral("large")), 180},
                                                 {QVariant(std::numeric_limits<double>::infinity()), 180},
                                                 {QVariant(50.0), 110},
                                                 {QVariant(900.0), 320}};
    Grid grid;
    for (const auto& [stored, size] : cases) {
        // An invalid QVariant stands for a setting that was never stored, so the key is removed
        // rather than written.
        if (stored.isValid())
            store.setValue(LibraryGridView::thumbnailSizeKey, stored);
        else
            store.remove(LibraryGridView::thumbnailSizeKey);
        // Two views are compared: a new one, which must read the stored value when built, and the
        // one created before the loop, which must follow each stored value while it lives.
        EXPECT_EQ(LibraryGridView(grid.library(), {}).thumbnailSize(), size) << stored.toString().toStdString();
        EXPECT_EQ(grid.view.thumbnailSize(), stored.isValid() ? size : grid.view.thumbnailSize());
    }
    grid.view.setThumbnailSize(110);
    EXPECT_EQ(grid.view.thumbnailSize(), 110);
    // No width was set on this view, so the six columns come from its initial width.
    EXPECT_EQ(grid.view.columnCount(), 6);
    // The store is shared by the whole process. A size left behind would change the column count
    // in later tests, such as the arrow keys test, which counts on 180.
    store.remove(LibraryGridView::thumbnailSizeKey);
}

TEST(LibraryGridView, AreaStatesAndPanels) {
    using State = LibraryGridView::AreaState;
    application();
    {
        // This part needs a model without a folder, which OpenLibrary cannot give because its
        // constructor opens one.
        fixtures::TemporaryFolder storage;
        vodaz::ThumbnailCache cache;
        vodaz::LibraryModel library(brenlo::SidecarStore(storage.path(), [](const Path&) { return false; }), cache,
                                    std::make_shared<platform::dispatch::ManualClock>());
        LibraryGridView view(library, {});
        // Stops the test here on failure, because the panel is dereferenced below and exists only
        // in some states.
        ASSERT_EQ(view.areaState(), State::noFolder);
        const auto panel = view.panel();
        EXPECT_EQ(panel->title, "No Folder Open");
        EXPECT_EQ(panel->symbol, "folder");
        EXPECT_TRUE(panel->offersOpenFolder);
        EXPECT_FALSE(panel->offersClearFilter);

        fixtures::TemporaryFolder empty;
        // The task starts running when it is created, so the loading state can be seen between
        // this call and the wait below. No panel is shown while loading.
        auto opening = library.openFolder(empty.path(), false);
        EXPECT_EQ(view.areaState(), State::loading);
        EXPECT_FALSE(view.panel());
        QCoro::waitFor(std::move(opening));
        ASSERT_EQ(view.areaState(), State::noPhotos);
        EXPECT_EQ(view.panel()->title, "No Photos");
        EXPECT_EQ(view.panel()->symbol, "photo.on.rectangle");
        EXPECT_EQ(view.panel()->description, "This folder has no supported photos.");
        EXPECT_FALSE(view.panel()->offersClearFilter);
        EXPECT_FALSE(view.panel()->offersOpenFolder);

        QCoro::waitFor(library.openFolder(empty.path() / "gone", false));
        ASSERT_TRUE(library.folderUnreadable());
        EXPECT_EQ(view.panel()->description, "This folder cannot be read.");
        // With both an unreadable folder and an active filter, the read failure keeps the
        // description, while the button to clear the filter is still offered.
        library.setFilter({3, std::nullopt, std::nullopt});
        EXPECT_EQ(view.panel()->description, "This folder cannot be read.");
        EXPECT_TRUE(view.panel()->offersClearFilter);
        // Lets jobs on the global pool finish while the model, the cache and the temporary folders
        // still exist.
        QThreadPool::globalInstance()->waitForDone();
    }

    Grid grid;
    EXPECT_EQ(grid.view.areaState(), State::grid);
    struct Case {
        vodaz::LibraryFilter filter;
        State state;
    };
    // The pick filter matches nothing because no photo is flagged; for the same reason, filtering
    // for no flag still shows the grid.
    const Case cases[] = {{{5, std::nullopt, std::nullopt}, State::noPhotos},
                          {{0, veldra::PhotoFlag::pick, std::nullopt}, State::noPhotos},
                          {{0, veldra::PhotoFlag::none, std::nullopt}, State::grid},
                          {{3, std::nullopt, std::nullopt}, State::grid}};
    for (const Case& test : cases) {
        grid.library().setFilter(test.filter);
        EXPECT_EQ(grid.view.areaState(), test.state);
    }
    grid.library().setFilter({5, std::nullopt, std::nullopt});
    EXPECT_EQ(grid.view.panel()->description, "No photos match the filter.");
    EXPECT_TRUE(grid.view.panel()->offersClearFilter);
    grid.view.clearFilter();
    EXPECT_FALSE(grid.library().filter().isActive());
    EXPECT_EQ(grid.view.areaState(), State::grid);
}

TEST(LibraryGridView, ClicksSelectToggleAndExtend) {
    Grid grid;
    auto& library = grid.library();
    grid.view.select(grid.url("b.jpg"), {});
    // The range runs from the focused photo to the clicked one, and the clicked one then takes the
    // focus. Clicking b and then Shift-clicking e selects b to e, so the next Shift-click starts
    // at e.
    grid.view.select(grid.url("e.jpg"), Qt::ShiftModifier);
    EXPECT_EQ(library.selection(), grid.urls({"b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
    grid.view.select(grid.url("a.jpg"), Qt::ShiftModifier);
    EXPECT_EQ(library.selection(), grid.urls({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})) << "from e back to a";
    grid.view.select(grid.url("c.jpg"), Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(library.selection(), grid.urls({"a.jpg", "b.jpg", "d.jpg", "e.jpg"})) << "Ctrl wins over Shift";
    // Ctrl-click moves the focus even when it takes the photo out of the selection, so the focused
    // photo need not be selected.
    EXPECT_EQ(library.focusedURL(), grid.url("c.jpg"));

    grid.view.select(grid.url("f.jpg"), {});
    grid.view.select(grid.url("f.jpg"), Qt::ControlModifier);
    EXPECT_TRUE(library.selection().empty());
    EXPECT_EQ(library.focusedURL(), grid.url("f.jpg"));

    // The focused photo is hidden by the filter: Shift-click selects only the clicked photo.
    grid.view.select(grid.url("a.jpg"), {});
    library.setFilter({1, std::nullopt, std::nullopt});
    grid.view.select(grid.url("d.jpg"), Qt::ShiftModifier);
    EXPECT_EQ(library.selection(), grid.urls({"d.jpg"}));

    // Without a focused photo there is no start for a range, so Shift-click acts like a plain
    // click. The rating filter of 1 is still active, and b passes it.
    library.setFocusedURL(std::nullopt);
    grid.view.select(grid.url("b.jpg"), Qt::ShiftModifier);
    EXPECT_EQ(library.selection(), grid.urls({"b.jpg"}));

    // A click count of 2 opens the photo. The selecting clicks above left no recorded calls, so
    // this is the single entry.
    grid.view.click(grid.url("d.jpg"), 2, {});
    EXPECT_EQ(grid.recorded.calls, std::vector<std::string>{"openPhoto d.jpg"});
}

TEST(LibraryGridView, KeysAgainstTheTable) {
    struct Case {
        const char* name;
        int key;
        QString text;
        Qt::KeyboardModifiers modifiers;
        bool handled;
        std::vector<std::string> calls;
    };
    // With b and c selected and c focused, flags and ratings go to both photos in grid order,
    // while Return opens just c. Letters work with Shift but are refused with Ctrl, Alt or Meta.
    // Digits go by the typed text: Ctrl-5 still rates, Shift-1 arrives as "!" and is refused, and
    // 7 lies outside the ratings.
    const Case cases[] = {
        {"p", Qt::Key_P, "p", {}, true, {"setFlag setFlag 1 b.jpg,c.jpg"}},
        {"Shift-P", Qt::Key_P, "P", Qt::ShiftModifier, true, {"setFlag setFlag 1 b.jpg,c.jpg"}},
        {"Ctrl-P", Qt::Key_P, "\x10", Qt::ControlModifier, false, {}},
        {"Alt-x", Qt::Key_X, "x", Qt::AltModifier, false, {}},
        {"Meta-u", Qt::Key_U, "u", Qt::MetaModifier, false, {}},
        {"x", Qt::Key_X, "x", {}, true, {"setFlag setFlag 2 b.jpg,c.jpg"}},
        {"u", Qt::Key_U, "u", {}, true, {"setFlag unflag 0 b.jpg,c.jpg"}},
        {"0", Qt::Key_0, "0", {}, true, {"setRating rating 0 b.jpg,c.jpg"}},
        {"Ctrl-5", Qt::Key_5, "5", Qt::ControlModifier, true, {"setRating rating 5 b.jpg,c.jpg"}},
        {"7", Qt::Key_7, "7", {}, false, {}},
        {"Shift-1 as !", Qt::Key_1, "!", Qt::ShiftModifier, false, {}},
        {"Return", Qt::Key_Return, "\r", {}, true, {"openPhoto c.jpg"}},
        {"Enter", Qt::Key_Enter, "\r", {}, true, {"openPhoto c.jpg"}},
        {"q", Qt::Key_Q, "q", {}, false, {}},
    };
    for (const Case& test : cases) {
        // A new grid for each key keeps the calls and the selection of one case out of the next.
        Grid grid;
        grid.library().setSelection(grid.urls({"b.jpg", "c.jpg"}));
        grid.library().setFocusedURL(grid.url("c.jpg"));
        EXPECT_EQ(grid.view.handleKey(test.key, test.text, test.modifiers), test.handled) << test.name;
        EXPECT_EQ(grid.recorded.calls, test.calls) << test.name;
    }

    Grid grid;
    auto& library = grid.library();
    library.setSelection(grid.urls({"b.jpg"}));
    library.setFocusedURL(grid.url("b.jpg"));
    EXPECT_TRUE(grid.view.handleKey(Qt::Key_Escape, "\x1b", {}));
    EXPECT_TRUE(library.selection().empty());
    EXPECT_TRUE(grid.view.handleKey(Qt::Key_Return, "\r", {}));
    EXPECT_EQ(grid.recorded.calls, std::vector<std::string>{"openPhoto b.jpg"}) << "Escape keeps the focus";
    library.setFocusedURL(std::nullopt);
    EXPECT_TRUE(grid.view.handleKey(Qt::Key_Return, "\r", {})) << "taken without a focused photo";
    // The key counts as handled, yet nothing is opened: the one call is still the earlier one for
    // b.
    EXPECT_EQ(grid.recorded.calls.size(), 1u);
    grid.view.selectAll();
    EXPECT_EQ(library.selection().size(), 6u);
}

TEST(LibraryGridView, ArrowsMoveTheFocusAndScrollOnlyToPhotosOffScreen) {
    Grid grid;
    auto& library = grid.library();
    // The rows are a b c d and e f, so Up and Down are steps of -4 and +4.
    grid.view.setGridWidth(800);  // 4 columns at 180
    // Marks the first row as on screen. Moving to e or f then has to ask for a scroll, and moving
    // within the first row does not.
    library.reportVisible({grid.url("a.jpg"), grid.url("b.jpg"), grid.url("c.jpg"), grid.url("d.jpg")});

    EXPECT_TRUE(grid.view.handleKey(Qt::Key_Right, {}, {}));
    EXPECT_EQ(library.focusedURL(), grid.url("a.jpg")) << "nothing focused: the first photo";
    EXPECT_EQ(library.selection(), grid.urls({"a.jpg"}));
    EXPECT_TRUE(grid.scrolls.empty()) << "on screen: no scrolling";

    grid.view.handleKey(Qt::Key_Up, {}, {});
    EXPECT_EQ(library.focusedURL(), grid.url("a.jpg")) << "up on the first row";
    grid.view.handleKey(Qt::Key_Down, {}, {});
    EXPECT_EQ(library.focusedURL(), grid.url("e.jpg"));
    ASSERT_EQ(grid.scrolls.size(), 1u);
    EXPECT_EQ(grid.scrolls[0], std::pair(std::string("e.jpg"), LibraryGridView::Anchor::bottom));
    // From e, four steps on would pass the end. The focus stays on e and does not fall back to f,
    // the last photo.
    grid.view.handleKey(Qt::Key_Down, {}, {});
    EXPECT_EQ(library.focusedURL(), grid.url("e.jpg")) << "no photo a full row further";

    // In a right-to-left layout Left moves forward through the photos, so it goes from e to f,
    // which is off screen and adds the second scroll.
    grid.view.setRightToLeft(true);
    grid.view.handleKey(Qt::Key_Left, {}, {});
    EXPECT_EQ(library.focusedURL(), grid.url("f.jpg"));
    grid.view.handleKey(Qt::Key_Left, {}, {});
    EXPECT_EQ(library.focusedURL(), grid.url("f.jpg")) << "past the last photo";
    grid.view.setRightToLeft(false);
    // Up from f is four steps back, which is b.
    grid.view.handleKey(Qt::Key_Up, {}, {});
    EXPECT_EQ(library.focusedURL(), grid.url("b.jpg"));
    EXPECT_EQ(grid.scrolls.size(), 2u) << "b is on screen: no scrolling";
    EXPECT_EQ(grid.scrolls.back(), std::pair(std::string("f.jpg"), LibraryGridView::Anchor::bottom));
}

TEST(LibraryGridView, MarqueeEndDropsHiddenHitsAndFocusesTheFirstHit) {
    Grid grid;
    auto& library = grid.library();
    library.setSelection(grid.urls({"a.jpg", "b.jpg", "d.jpg"}));
    library.setFocusedURL(grid.url("a.jpg"));
    library.setFilter({1, std::nullopt, std::nullopt});  // hides a, c, e, f
    // The hit a is hidden by the filter and must be dropped, although it was selected and focused
    // before. The focus goes to b, the first remaining hit in grid order.
    grid.view.marqueeDidEnd(grid.urls({"a.jpg", "d.jpg", "b.jpg"}));
    EXPECT_EQ(library.selection(), grid.urls({"b.jpg", "d.jpg"}));
    EXPECT_EQ(library.focusedURL(), grid.url("b.jpg"));
    EXPECT_TRUE(grid.view.isFocused());
    grid.view.marqueeDidEnd(grid.urls({"a.jpg"}));
    EXPECT_EQ(library.focusedURL(), grid.url("b.jpg")) << "no visible hit: the focus stays";
}

TEST(LibraryGridView, DropsOpenTheFirstLocalURLsFolder) {
    Grid grid;
    fixtures::TemporaryFolder place;
    std::filesystem::create_directories(place / "one");
    std::filesystem::create_directories(place / "two");
    std::ofstream(place / "one" / "photo.jpg") << "x";
    struct Case {
        const char* name;
        QByteArray list;
        bool taken;
        std::string opened;
    };
    const QByteArray one = "file://" + QByteArray((place / "one").c_str());
    const QByteArray two = "file://" + QByteArray((place / "two").c_str());
    // The first entry alone decides. A folder opens itself, and a file opens its parent even when
    // the file is missing. A web address in front refuses the whole drop although a valid folder
    // follows, and so does a file URL that names another host.
    const Case cases[] = {
        {"a photo", one + "/photo.jpg\r\n", true, (place / "one").string()},
        {"two folders", one + "\r\n" + two + "\r\n", true, (place / "one").string()},
        {"a missing file", one + "/gone.jpg\r\n", true, (place / "one").string()},
        {"a web URL first", "https://example.com/a.jpg\r\n" + one + "\r\n", false, ""},
        {"a remote host", "file://server" + QByteArray((place / "one").c_str()) + "\r\n", false, ""},
        {"only comments", "# nothing\r\n", false, ""},
        {"nothing", "", false, ""},
    };
    for (const Case& test : cases) {
        // One grid serves all cases, so calls from the previous drop have to be cleared first.
        grid.recorded.calls.clear();
        EXPECT_EQ(grid.view.handleDrop(test.list), test.taken) << test.name;
        const std::vector<std::string> expected =
            test.taken ? std::vector<std::string>{"openFolder " + test.opened} : std::vector<std::string>{};
        EXPECT_EQ(grid.recorded.calls, expected) << test.name;
    }
}

TEST(LibraryGridView, UriListsKeepEveryByteOfANameAndDragsCarryTheSelectionInOrder) {
    // The lone byte E9 is not valid UTF-8, so passing the name through decoded text would lose it.
    // Encoding byte by byte gives %E9, and the space, # and % are escaped as %20, %23 and %25.
    const std::vector<Path> paths{Path("/photos/caf\xe9 #1.jpg"), Path("/photos/na\xc3\xafve 100%.dng")};
    const QByteArray bytes = vodaz::uriList::encode(paths);
    EXPECT_EQ(bytes, "file:///photos/caf%E9%20%231.jpg\r\nfile:///photos/na%C3%AFve%20100%25.dng\r\n");
    const auto decoded = vodaz::uriList::decode(bytes);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0], paths[0]);
    EXPECT_EQ(decoded[1], paths[1]);
    // The host localhost counts as local, and a line may end in a bare line feed.
    EXPECT_EQ(vodaz::uriList::decode("file://localhost/a/b\n")[0], Path("/a/b"));

    Grid grid;
    grid.library().setSelection(grid.urls({"e.jpg", "b.jpg", "c.jpg"}));
    // Dragging a selected photo carries the whole selection in grid order. Dragging a, which is
    // not selected, carries a alone.
    EXPECT_EQ(grid.view.dragURLs(grid.url("c.jpg")),
              (std::vector<Path>{grid.url("b.jpg"), grid.url("c.jpg"), grid.url("e.jpg")}));
    EXPECT_EQ(grid.view.dragURLs(grid.url("a.jpg")), std::vector<Path>{grid.url("a.jpg")});
}

TEST(LibraryGridView, ScrollRestorationCentresAnOffScreenFocusAndHoldsReportsUntilItShows) {
    Grid grid;
    auto& library = grid.library();
    // With nothing focused, the first photo reported on screen becomes the one to restore at the
    // top.
    grid.view.visibleIDsChanged({grid.url("b.jpg"), grid.url("c.jpg")});
    EXPECT_EQ(grid.view.scrollRestoreTarget(), std::pair(grid.url("b.jpg"), LibraryGridView::Anchor::top));

    library.setFocusedURL(grid.url("c.jpg"));
    EXPECT_EQ(grid.view.scrollRestoreTarget(), std::pair(grid.url("b.jpg"), LibraryGridView::Anchor::top))
        << "a focused photo on screen keeps the first one at the top";

    library.setFocusedURL(grid.url("f.jpg"));
    // The target is set at once, but the scroll itself waits for the next turn of the event loop.
    // Until the target is reported on screen, other reports do not reach the model.
    grid.view.restoreScroll();
    EXPECT_EQ(grid.view.restoringScrollTo(), grid.url("f.jpg"));
    EXPECT_TRUE(grid.scrolls.empty()) << "scrolls one turn later";
    grid.view.visibleIDsChanged({grid.url("a.jpg")});
    EXPECT_FALSE(library.isVisibleInGrid(grid.url("a.jpg"))) << "held back while restoring";
    QCoreApplication::processEvents();
    ASSERT_EQ(grid.scrolls.size(), 1u);
    EXPECT_EQ(grid.scrolls[0], std::pair(std::string("f.jpg"), LibraryGridView::Anchor::center));
    // This report contains the target f, so it ends the restoration and is passed on to the model.
    grid.view.visibleIDsChanged({grid.url("e.jpg"), grid.url("f.jpg")});
    EXPECT_FALSE(grid.view.restoringScrollTo());
    EXPECT_TRUE(library.isVisibleInGrid(grid.url("f.jpg")));

    // Leaving the screen before the scroll drops it.
    library.setFocusedURL(grid.url("a.jpg"));
    // The last report had e and f on screen, so a would need a scroll; without the cancel, the
    // next turn would add a second one.
    grid.view.restoreScroll();
    grid.view.cancelRestore();
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.scrolls.size(), 1u);
}
