/*
 * Checks that the sort and filter menu lists the right choices, writes them to the library and
 * keeps its check marks in step with it. fillSortFilterMenu fills a plain QMenu, and the helpers
 * then find submenus and items by their visible titles and trigger them as a user would. After a
 * trigger the tests read the library's filter, sort and visible photos, then the menu's checks
 * again. The steps of the second test build on each other, because the filter stays set from one
 * to the next.
 */
#include "VodazVivo/libraryviews/SortFilterMenu.h"
#include "tests/libraryviews/LibraryViewsSupport.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace libraryviews_tests;
using vodaz::LibraryFilter;
using vodaz::LibrarySort;

namespace {

// Only top-level actions that carry a menu count, so "Rating" finds the filter picker and not the
// item of that title inside Sort By. Returns null when nothing matches.
QMenu* submenu(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->menu() && action->text() == title) return action->menu();
    return nullptr;
}

// Returns null if either the picker or the title is missing. The tests use the result without a
// check, so titles must match the menu's text exactly, star signs included.
QAction* item(QMenu& menu, const QString& picker, const QString& title) {
    QMenu* sub = submenu(menu, picker);
    if (!sub) return nullptr;
    for (QAction* action : sub->actions())
        if (action->text() == title) return action;
    return nullptr;
}

// Relies on Clear Filter being the last action, an order that ContentInOrder pins down. The menu
// must have been filled first.
QAction* clearFilter(QMenu& menu) { return menu.actions().back(); }

// The titles of a picker's checked items.
QStringList checked(QMenu& menu, const QString& picker) {
    // Returning a list rather than one title lets a comparison with a single name also prove that
    // no second item is checked. The picker must exist, since its submenu is used directly.
    QStringList titles;
    for (QAction* action : submenu(menu, picker)->actions())
        if (action->isChecked()) titles << action->text();
    return titles;
}

} // namespace

TEST(SortFilterMenu, ContentInOrder) {
    OpenLibrary open({{"a.jpg", Annotated{}}});
    QMenu menu;
    vodaz::fillSortFilterMenu(menu, *open.library);
    QStringList top;
    for (QAction* action : menu.actions()) top << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(top, (QStringList{"Sort By", "-", "Rating", "Flag", "File Type", "-", "Clear Filter"}));
    const auto titles = [&](const QString& picker) {
        QStringList result;
        for (QAction* action : submenu(menu, picker)->actions()) result << action->text();
        return result;
    };
    EXPECT_EQ(titles("Sort By"), (QStringList{"Capture Time", "File Name", "Rating"}));
    EXPECT_EQ(titles("Rating"),
              (QStringList{"Any", "1 ★ or more", "2 ★ or more", "3 ★ or more", "4 ★ or more", "5 ★ or more"}));
    EXPECT_EQ(titles("Flag"), (QStringList{"Any", "Picks", "Rejected", "Unflagged"}));
    EXPECT_EQ(titles("File Type"), (QStringList{"All", "RAW", "JPEG", "HEIF", "PNG", "TIFF"}));
}

TEST(SortFilterMenu, ChoicesWriteTheLibraryAndMoveTheChecks) {
    // The three photos differ in rating, flag and, for one, file type, so the number of visible
    // photos tells which filter is in force.
    OpenLibrary open({{"a.jpg", {3, veldra::PhotoFlag::reject}},
                      {"b.jpg", {1, veldra::PhotoFlag::none}},
                      {"c.png", {5, veldra::PhotoFlag::pick}}});
    auto& library = *open.library;
    QMenu menu;
    vodaz::fillSortFilterMenu(menu, library);

    // The sort is not the default (file name), yet with the empty filter there is nothing to clear.
    EXPECT_EQ(checked(menu, "Sort By"), QStringList{"File Name"});
    EXPECT_FALSE(clearFilter(menu)->isEnabled());
    EXPECT_EQ(checked(menu, "Rating"), QStringList{"Any"});
    EXPECT_EQ(checked(menu, "Flag"), QStringList{"Any"});

    item(menu, "Rating", "3 ★ or more")->trigger();
    EXPECT_EQ(library.filter().minimumRating, 3);
    EXPECT_EQ(checked(menu, "Rating"), QStringList{"3 ★ or more"});
    EXPECT_TRUE(clearFilter(menu)->isEnabled());
    // Ratings 3 and 5 pass the minimum of 3; b.jpg with 1 drops out.
    EXPECT_EQ(library.visibleAssets().size(), 2u);

    item(menu, "Flag", "Rejected")->trigger();
    EXPECT_EQ(library.filter(), (LibraryFilter{3, veldra::PhotoFlag::reject, std::nullopt}));
    // The flag adds to the rating filter instead of replacing it: of the two photos left, only
    // a.jpg is rejected.
    EXPECT_EQ(library.visibleAssets().size(), 1u);
    item(menu, "Sort By", "Rating")->trigger();
    clearFilter(menu)->trigger();
    EXPECT_EQ(library.filter(), LibraryFilter{});
    EXPECT_EQ(library.sort(), LibrarySort::rating);  // the sort order stays
    EXPECT_FALSE(clearFilter(menu)->isEnabled());
    EXPECT_EQ(checked(menu, "Rating"), QStringList{"Any"});

    // "Unflagged" and "Any" are different filters with their own checks.
    item(menu, "Flag", "Unflagged")->trigger();
    EXPECT_EQ(checked(menu, "Flag"), QStringList{"Unflagged"});
    // Only b.jpg has no flag. Choosing Any next lifts the condition and brings back all three.
    EXPECT_EQ(library.visibleAssets().size(), 1u);
    item(menu, "Flag", "Any")->trigger();
    EXPECT_EQ(checked(menu, "Flag"), QStringList{"Any"});
    EXPECT_EQ(library.visibleAssets().size(), 3u);

    item(menu, "File Type", "PNG")->trigger();
    EXPECT_EQ(library.filter().fileType, tessaly::PhotoFileType::png);
    EXPECT_EQ(library.visibleAssets().size(), 1u);

    // Filling again leaves one set of items that still follows the library.
    vodaz::fillSortFilterMenu(menu, library);
    // Seven is the top level of one filling: four submenus, two separators and Clear Filter. Items
    // left from the first filling would raise it.
    EXPECT_EQ(menu.actions().size(), 7);
    EXPECT_EQ(checked(menu, "File Type"), QStringList{"PNG"});
    item(menu, "Rating", "2 ★ or more")->trigger();
    EXPECT_EQ(library.filter().minimumRating, 2);
    EXPECT_EQ(checked(menu, "Rating"), QStringList{"2 ★ or more"});

    // popup() returns at once, where exec() would wait for a choice. The menu is shown first so
    // that its width can place the rating submenu beside it for the screenshots.
    menu.popup({0, 0});
    QMenu* rating = submenu(menu, "Rating");
    rating->popup({menu.width(), 0});
    saveScreenshot(menu, "sort-filter-menu");
    saveScreenshot(*rating, "sort-filter-menu-rating");
    rating->close();
    menu.close();
}
