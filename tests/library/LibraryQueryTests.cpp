/*
 * Checks sorting, filtering and the position queries of the library model: neighbor, nearest
 * visible photo, selection, on-screen record and anchor. Most tests describe a folder as a table
 * of names and facts; QueryHarness creates empty files for it and answers the model's detail
 * requests from the table, so no photo is decoded. The order is mostly made explicit with a sort
 * by file name before a filter is set, because the queries work on positions among the visible
 * photos. The closest-photo tests need no table, as they depend on names alone.
 */
#include "tests/library/LibrarySupport.h"

#include <gtest/gtest.h>


namespace library_tests {
namespace {

using vodaz::LibraryFilter;
using vodaz::LibrarySort;
using vodaz::PhotoAsset;
using veldra::PhotoFlag;

// Filled by position in the tables: {1, 4, PhotoFlag::reject} is hour 1, rating 4, rejected, while
// {{}, 3} has no metadata but a rating of 3.
struct Facts {
    std::optional<int> hour; // capture time on one day; none: no metadata
    std::int64_t rating = 0;
    PhotoFlag flag = PhotoFlag::none;
};

// A folder of empty files whose details come from the table, not from the files.
struct QueryHarness : ModelHarness {
    fixtures::TemporaryFolder folder;
    std::map<std::string, Facts> facts;

    explicit QueryHarness(std::map<std::string, Facts> table) : facts(std::move(table)) {
        for (const auto& [name, fact] : facts) touch(folder / name);
        // Must be set before the open below, which is when details are requested. The loader
        // captures this and looks names up in facts, so the harness has to stay at one address.
        model->setDetailLoading(
            [this](const Path& url) {
                // A name outside the table makes at() throw instead of passing as a photo without
                // facts.
                const auto& fact = facts.at(url.filename());
                PhotoAsset asset(url);
                // Without an hour the metadata itself stays empty, as for a file that could not be
                // read.
                if (fact.hour) {
                    asset.metadata.emplace();
                    // The 20000 days are the same for all photos, so the hour alone decides the
                    // order: {9} comes before {10}.
                    asset.metadata->captureDate = veldra::Date(std::chrono::hours(24 * 20000 + *fact.hour));
                }
                asset.annotations = veldra::PhotoAnnotations(fact.rating, fact.flag, veldra::ColorLabel::none);
                return asset;
            },
            [] { return std::chrono::nanoseconds(0); });
        // Waits until the details are in, so a test starts with a loaded and sorted list.
        open(folder.path());
    }
    Path url(const std::string& name) const { return folder / name; }
    // Returns the whole list, not the visible part, so a filter has no influence on it.
    std::vector<std::string> sortedBy(LibrarySort sort) {
        model->setSort(sort);
        return names(model->assets());
    }
};

TEST(LibrarySort, OrdersByEachKeyWithPlainNameOrderAsTieBreak) {
    struct Case {
        std::map<std::string, Facts> facts;
        LibrarySort sort;
        std::vector<std::string> expected;
    };
    // Photos without a date come before dated ones, and ratings run from high to low. Ties fall
    // back to plain name order, which knows neither case nor numbers: "B" precedes "a" and
    // "IMG_10" precedes "IMG_2", because '1' is less than '2'. Sorting by file name turns both
    // pairs round.
    const std::vector<Case> cases{
        {{{"c.jpg", {10}}, {"b.jpg", {}}, {"a.jpg", {9}}}, LibrarySort::captureTime, {"b.jpg", "a.jpg", "c.jpg"}},
        {{{"B.jpg", {10}}, {"a.jpg", {10}}}, LibrarySort::captureTime, {"B.jpg", "a.jpg"}},
        {{{"B.jpg", {10}}, {"a.jpg", {10}}}, LibrarySort::fileName, {"a.jpg", "B.jpg"}},
        {{{"IMG_2.jpg", {}}, {"IMG_10.jpg", {}}}, LibrarySort::captureTime, {"IMG_10.jpg", "IMG_2.jpg"}},
        {{{"IMG_2.jpg", {}}, {"IMG_10.jpg", {}}}, LibrarySort::fileName, {"IMG_2.jpg", "IMG_10.jpg"}},
        {{{"z.jpg", {1, 3}}, {"y.jpg", {1, 5}}, {"x.jpg", {1, 3}}}, LibrarySort::rating, {"y.jpg", "x.jpg", "z.jpg"}},
        // Composed and decomposed é are one name to plain order; the bytes still tell them apart.
        {{{"e\xcc\x81" "b.jpg", {}}, {"\xc3\xa9" "a.jpg", {}}}, LibrarySort::captureTime, {"\xc3\xa9" "a.jpg", "e\xcc\x81" "b.jpg"}},
    };
    for (const auto& c : cases) {
        QueryHarness harness(c.facts);
        EXPECT_EQ(harness.sortedBy(c.sort), c.expected) << veldra::rawValue(c.sort);
    }
}

TEST(LibrarySort, OpenSortsOnceDetailsAreInAndSettingTheSameSortSortsSilently) {
    QueryHarness harness({{"a.jpg", {12}}, {"b.jpg", {8}}, {"c.jpg", {10}}});
    // No sort was set, so this is the default, capture time: hours 8, 10, 12.
    EXPECT_EQ(names(harness.model->assets()), (std::vector<std::string>{"b.jpg", "c.jpg", "a.jpg"}));
    // Connected after the open, so the signals sent while loading are not counted.
    const auto sortChanged = countSignal(harness.model.get(), &vodaz::LibraryModel::sortChanged);
    const auto assetsChanged = countSignal(harness.model.get(), &vodaz::LibraryModel::assetsChanged);
    harness.model->setSort(LibrarySort::captureTime);
    EXPECT_EQ(*sortChanged, 0);
    // The list is sorted and announced again although the sort did not change; sortChanged is kept
    // for a real change.
    EXPECT_EQ(*assetsChanged, 1);
    harness.model->setSort(LibrarySort::fileName);
    EXPECT_EQ(*sortChanged, 1);
    EXPECT_EQ(names(harness.model->assets()), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

TEST(LibrarySort, RawValuesAndTitles) {
    EXPECT_EQ(veldra::fromRawValue<LibrarySort>("fileName"), LibrarySort::fileName);
    // An unknown raw value gives nothing rather than a default sort.
    EXPECT_EQ(veldra::fromRawValue<LibrarySort>("name"), std::nullopt);
    EXPECT_EQ(vodaz::title(LibrarySort::captureTime), "Capture Time");
}

TEST(LibraryFilter, RatingFlagAndTypeByName) {
    QueryHarness harness({{"a.jpg", {1, 0, PhotoFlag::pick}},
                          {"b.tif", {{}, 3}},
                          {"c.jpg", {1, 4, PhotoFlag::reject}},
                          {"d.TIFF", {1, 5}}});
    // By capture time the undated b.tif would come first; by file name the expected lists are
    // alphabetical.
    harness.model->setSort(LibrarySort::fileName);
    const auto visible = [&](LibraryFilter filter) {
        harness.model->setFilter(filter);
        return names(harness.model->visibleAssets());
    };
    EXPECT_EQ(visible({}), (std::vector<std::string>{"a.jpg", "b.tif", "c.jpg", "d.TIFF"}));
    // PhotoFlag::none is a condition of its own and keeps unflagged photos. An empty optional, as
    // in the line above, means that the flag does not matter.
    EXPECT_EQ(visible({0, PhotoFlag::none, {}}), (std::vector<std::string>{"b.tif", "d.TIFF"}));
    EXPECT_EQ(visible({0, PhotoFlag::pick, {}}), (std::vector<std::string>{"a.jpg"}));
    // The rating is a minimum, so 4 lets 4 and 5 through. The rejected c.jpg stays because no flag
    // was asked for.
    EXPECT_EQ(visible({4, {}, {}}), (std::vector<std::string>{"c.jpg", "d.TIFF"}));
    // The type comes from the name: b.tif has no metadata at all.
    EXPECT_EQ(visible({0, {}, tessaly::PhotoFileType::tiff}), (std::vector<std::string>{"b.tif", "d.TIFF"}));
    // All conditions must hold: b.tif has the right type but is rated 3.
    EXPECT_EQ(visible({4, {}, tessaly::PhotoFileType::tiff}), (std::vector<std::string>{"d.TIFF"}));
    EXPECT_TRUE(visible({6, {}, {}}).empty());
}

// Seven photos p0...p6 in name order; the filter shows only those rated 1.
QueryHarness positions(std::initializer_list<int> shown) {
    std::map<std::string, Facts> table;
    // None has a date, so the default sort by capture time falls back to the name and the number
    // equals the position.
    for (int i = 0; i < 7; ++i) table["p" + std::to_string(i) + ".jpg"] = Facts{};
    // operator[] also adds a missing name: with 7 in the list the folder gets one more photo,
    // p7.jpg.
    for (const int i : shown) table["p" + std::to_string(i) + ".jpg"].rating = 1;
    // Built directly in the caller's variable, without a move, so the this pointer held by the
    // detail loader stays valid.
    return QueryHarness(table);
}

TEST(LibraryQueries, NeighborMovesAmongVisiblePhotosWithoutWrapping) {
    QueryHarness harness({{"a.jpg", {1, 1}}, {"b.jpg", {1, 0}}, {"c.jpg", {1, 1}}, {"d.jpg", {1, 1}}});
    harness.model->setSort(LibrarySort::fileName);
    harness.model->setFilter({1, {}, {}});
    const auto at = [&](const char* name) { return std::optional<Path>(harness.url(name)); };
    EXPECT_EQ(harness.model->neighbor(at("b.jpg"), 1), at("a.jpg")); // hidden: the first visible
    // Without a current photo the answer is the first visible one, even for a step backwards.
    EXPECT_EQ(harness.model->neighbor(std::nullopt, -1), at("a.jpg"));
    // With b.jpg hidden, the visible photos are a, c, d, so one step from a lands on c.
    EXPECT_EQ(harness.model->neighbor(at("a.jpg"), 1), at("c.jpg"));
    EXPECT_EQ(harness.model->neighbor(at("d.jpg"), 1), std::nullopt);
    EXPECT_EQ(harness.model->neighbor(at("a.jpg"), -1), std::nullopt);
    // d is at position 2 of a, c, d, and two steps back reach position 0.
    EXPECT_EQ(harness.model->neighbor(at("d.jpg"), -2), at("a.jpg"));
    harness.model->setFilter({5, {}, {}});
    EXPECT_EQ(harness.model->neighbor(at("a.jpg"), 1), std::nullopt);
}

TEST(LibraryQueries, NearestVisiblePrefersTheEarlierOfTwoAtTheSameDistance) {
    struct Case {
        std::initializer_list<int> shown;
        int from;
        std::optional<int> expected;
    };
    // From p5, p3 and p7 are both two away and the earlier wins. With p2 and p7 the distances are
    // 3 and 2, so p7 wins. A visible photo is its own nearest, and with none visible there is no
    // answer.
    for (const Case& c : {Case{{3, 7}, 5, 3}, Case{{2, 7}, 5, 7}, Case{{5}, 5, 5}, Case{{}, 5, {}}}) {
        auto harness = positions(c.shown);
        harness.model->setFilter({1, {}, {}});
        const auto expected = c.expected ? std::optional<Path>(harness.url("p" + std::to_string(*c.expected) + ".jpg"))
                                         : std::nullopt;
        EXPECT_EQ(harness.model->nearestVisibleURL(harness.url("p" + std::to_string(c.from) + ".jpg")), expected)
            << "from p" << c.from;
    }
    auto harness = positions({1});
    // A photo that is not in the list has no position to measure from, so there is no answer
    // although photos are visible.
    EXPECT_EQ(harness.model->nearestVisibleURL(harness.url("gone.jpg")), std::nullopt);
}

TEST(LibraryQueries, SelectedURLsInGridOrderWithoutHiddenPhotos) {
    QueryHarness harness({{"a.jpg", {1, 2}}, {"b.jpg", {1, 0}}, {"c.jpg", {1, 2}}});
    harness.model->setSort(LibrarySort::fileName);
    // Given in reverse, with b.jpg, which the filter hides afterwards, and a name that is not in
    // the folder. Neither of these two may come back, and the rest must follow the grid.
    harness.model->setSelection({harness.url("c.jpg"), harness.url("b.jpg"), harness.url("a.jpg"), harness.url("other.jpg")});
    harness.model->setFilter({1, {}, {}});
    EXPECT_EQ(names(harness.model->selectedURLs()), (std::vector<std::string>{"a.jpg", "c.jpg"}));
}

TEST(LibraryQueries, OnScreenRecordBelongsToItsFolder) {
    auto harness = positions({0, 1, 2, 3, 4, 5, 6});
    harness.model->setSort(LibrarySort::fileName);
    EXPECT_EQ(harness.model->firstVisibleURL(), std::nullopt);
    // Reported out of order on purpose: the first visible photo is p2 by its place in the list,
    // not p4 by its place in the report.
    harness.model->reportVisible({harness.url("p4.jpg"), harness.url("p2.jpg")});
    EXPECT_TRUE(harness.model->isVisibleInGrid(harness.url("p4.jpg")));
    EXPECT_EQ(harness.model->firstVisibleURL(), harness.url("p2.jpg"));
    // The filter hides both: the nearest visible photo to one of them.
    harness.model->setFilter({0, {}, tessaly::PhotoFileType::png});
    EXPECT_EQ(harness.model->firstVisibleURL(), std::nullopt);

    fixtures::TemporaryFolder other;
    // The new folder is empty, so the table loader is not asked for names it does not hold.
    harness.open(other.path());
    EXPECT_FALSE(harness.model->isVisibleInGrid(harness.url("p4.jpg")));
    EXPECT_EQ(harness.model->firstVisibleURL(), std::nullopt);
}

TEST(LibraryQueries, TheClosestPhotoStandsWhereTheTargetStoodInNameOrderWhateverItsCase) {
    const std::vector<Path> listed = {"/f/IMG_2.JPG", "/f/IMG_4.JPG", "/f/IMG_7.JPG"};
    // A name that is not listed gives the photo that follows its place, not the nearest number: 5
    // falls between 4 and 7 and gives 7. Past the end, as with 9, the last photo is taken.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"IMG_4.JPG", "IMG_4.JPG"}, {"img_4.JPG", "IMG_4.JPG"}, {"Img_4.jpg", "IMG_4.JPG"},
        {"img_7.jpg", "IMG_7.JPG"}, {"IMG_1.JPG", "IMG_2.JPG"}, {"img_5.JPG", "IMG_7.JPG"},
        {"img_9.jpg", "IMG_7.JPG"},
    };
    for (const auto& [target, closest] : cases)
        EXPECT_EQ(vodaz::LibraryModel::closestURL(Path("/f") / target, listed), Path("/f") / closest) << target;
    EXPECT_EQ(vodaz::LibraryModel::closestURL("/f/IMG_4.JPG", {}), std::nullopt);
}

TEST(LibraryQueries, AnchorRecordsTheClosestListedPhoto) {
    fixtures::TemporaryFolder folder;
    for (const char* name : {"IMG_2.jpg", "IMG_10.jpg", "IMG_30.jpg"}) touch(folder / name);
    ModelHarness harness;
    const auto anchored = [&](const std::string& anchor) -> std::optional<std::string> {
        QCoro::waitFor(harness.model->openFolder(folder.path(), false, folder / anchor));
        const auto& record = harness.model->visibleInGrid();
        if (!record) return std::nullopt;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda has to
        // return one.
        EXPECT_EQ(record->urls.size(), 1u);
        return record->urls.begin()->filename().native();
    };
    EXPECT_EQ(anchored("IMG_10.jpg"), "IMG_10.jpg");
    // 9 sorts before 10 by value, so IMG_10 follows it; 99 lies past the end and gives the last
    // photo.
    EXPECT_EQ(anchored("IMG_9.jpg"), "IMG_10.jpg");
    EXPECT_EQ(anchored("IMG_99.jpg"), "IMG_30.jpg");
    fixtures::TemporaryFolder empty;
    QCoro::waitFor(harness.model->openFolder(empty.path(), false, folder / "IMG_2.jpg"));
    // With nothing listed there is no closest photo, and the record of the previous folder must
    // not remain.
    EXPECT_FALSE(harness.model->visibleInGrid());
}

} // namespace
} // namespace library_tests
