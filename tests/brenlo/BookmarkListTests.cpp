/*
 * Tests a newest-first list of folder bookmarks with a size limit, a single remembered location,
 * and the calls that make bookmark data. The tests share a fixture that pairs a temporary folder
 * with in-memory settings, so a test can read or overwrite the stored value under the same key the
 * list uses. Folders are created on disk before they are added, because adding one that cannot be
 * examined throws.
 */
#include "Brenlo/BookmarkList.h"
#include "Brenlo/SecurityScope.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/bookmarks/Bookmark.h"
#include "tests/fixtures/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using brenlo::BookmarkedLocation;
using brenlo::BookmarkList;
using brenlo::MemoryUserDefaults;

struct Folders {
    fixtures::TemporaryFolder folder;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();

    fs::path make(const std::string& name) {
        fs::create_directories(folder / name);
        return folder / name;
    }
};

TEST(BookmarkList, KeepsTheNewestUpToItsLimit) {
    Folders f;
    const BookmarkList list("RecentFolderBookmarks", 8, f.defaults);
    std::vector<fs::path> added;
    for (int i = 0; i < 10; ++i) {
        added.push_back(f.make("folder" + std::to_string(i)));
        list.add(added.back());
    }
    // Reverse iterators start at the last addition, so eight steps give folder9 down to folder2;
    // folder0 and folder1 have dropped off the end.
    const std::vector<fs::path> expected(added.rbegin(), added.rbegin() + 8);
    EXPECT_EQ(list.load(), expected);
}

TEST(BookmarkList, AddingAgainMovesToTheFrontWithoutDuplicates) {
    Folders f;
    const BookmarkList list("Recent", 8, f.defaults);
    const auto a = f.make("a"), b = f.make("b");
    list.add(a);
    list.add(b);
    // A trailing slash, and below it a detour through . and .., still name folders already listed,
    // so spelling must not create a second entry. The list goes a; b, a; a, b; b, a; and finally
    // a, b.
    list.add(a.string() + "/");
    list.add(b / "." / ".." / "b");
    list.add(a);
    EXPECT_EQ(list.load(), (std::vector<fs::path>{a, b}));
}

TEST(BookmarkList, AGoneFolderIsLeftOutButKept) {
    Folders f;
    const BookmarkList list("Recent", 8, f.defaults);
    const auto a = f.make("a"), card = f.make("card");
    list.add(card);
    list.add(a);
    // Loading must not write the shortened list back: card returns in its old place, behind a, as
    // soon as a folder exists at its path again.
    fs::remove(card);
    EXPECT_EQ(list.load(), std::vector<fs::path>{a});
    f.make("card");
    EXPECT_EQ(list.load(), (std::vector<fs::path>{a, card}));
}

TEST(BookmarkList, ClearForgetsEverything) {
    Folders f;
    const BookmarkList list("Recent", 8, f.defaults);
    list.add(f.make("a"));
    list.clear();
    EXPECT_TRUE(list.load().empty());
    EXPECT_EQ(f.defaults->data("Recent"), std::nullopt);
}

TEST(BookmarkList, AFolderThatCannotBeExaminedIsRefused) {
    Folders f;
    const BookmarkList list("Recent", 8, f.defaults);
    list.add(f.make("a"));
    EXPECT_THROW(list.add(f.folder / "missing"), fs::filesystem_error);
    EXPECT_EQ(list.load(), std::vector<fs::path>{f.folder / "a"});
}

TEST(BookmarkList, DamagedSettingsGiveWhatCanBeRead) {
    Folders f;
    const BookmarkList list("Recent", 8, f.defaults);
    for (const char* name : {"a", "b", "c"}) list.add(f.make(name));
    const auto good = *f.defaults->data("Recent");
    std::mt19937 random(3);
    for (int round = 0; round < 500; ++round) {
        auto bytes = fixtures::randomlyDamaged(good, random, good.size());
        // Cuts the damaged bytes to a random length, from nothing to all of them, so truncation is
        // tried as well as altered content. Three folders were stored, so damage may lose entries
        // but must not produce more.
        bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size())(random));
        f.defaults->setData("Recent", bytes);
        EXPECT_LE(list.load().size(), 3u);
    }
}

TEST(BookmarkedLocation, RemembersOnePlace) {
    Folders f;
    const BookmarkedLocation location("ExportDestinationBookmark", f.defaults);
    EXPECT_EQ(location.load(), std::nullopt);
    const auto exports = f.make("exports");
    location.save(exports);
    EXPECT_EQ(location.load(), exports);
    // A missing folder makes load return nothing while its data stays in the settings. Saving
    // std::nullopt is what removes the key.
    fs::remove(exports);
    EXPECT_EQ(location.load(), std::nullopt);
    EXPECT_TRUE(f.defaults->data("ExportDestinationBookmark").has_value());
    location.save(std::nullopt);
    EXPECT_EQ(f.defaults->data("ExportDestinationBookmark"), std::nullopt);
}

TEST(SecurityScope, GivesBookmarksOfPlacesThatExist) {
    Folders f;
    const auto place = f.make("card");
    EXPECT_TRUE(brenlo::SecurityScope::startAccessing(place));
    const auto data = brenlo::SecurityScope::bookmark(place, true);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(platform::bookmarks::resolveBookmark(*data)->path, place);
    EXPECT_EQ(brenlo::SecurityScope::bookmark(f.folder / "missing", true), std::nullopt);
}

} // namespace
