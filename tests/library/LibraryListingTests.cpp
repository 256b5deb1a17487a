/*
 * Runs the library model against real temporary folders to check which files it lists, in what
 * order, and what it knows of them once details are in. Listing alone goes through the static
 * photoURLs, which needs no model; asset state, metadata and recent folders go through a
 * ModelHarness. Files and edit documents must be on disk before the harness opens the folder,
 * because the assertions read the model as it stands right after that open.
 */
#include "tests/library/LibrarySupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <set>

#include "VodazVivo/library/PhotoNameOrder.h"

namespace library_tests {
namespace {

using vodaz::LibraryModel;

TEST(LibraryListing, KeepsPhotoFilesByExtensionOnly) {
    fixtures::TemporaryFolder folder;
    // The upper-case .DNG counts as a photo. A leading dot hides a file even with a photo
    // extension, and the edit document b.jpg.vodaz.json is judged by its last extension, so it is
    // not taken for a JPEG.
    for (const char* name : {"a.DNG", "b.jpg", "c.txt", ".hidden.jpg", "b.jpg.vodaz.json", "noextension"})
        touch(folder / name);
    std::filesystem::create_directory(folder / "d");
    EXPECT_EQ(names(LibraryModel::photoURLs(folder.path())), (std::vector<std::string>{"a.DNG", "b.jpg"}));
}

TEST(LibraryListing, OrdersNamesAsTheFileBrowserDoes) {
    fixtures::TemporaryFolder folder;
    // Numbers compare by value and case is ignored: 2, 3, 10 within the IMG names, with a.tif
    // before and Z.png after them. Sorting by bytes would give IMG_10, IMG_2, Z, a, img_3.
    for (const char* name : {"IMG_10.JPG", "IMG_2.JPG", "img_3.jpg", "Z.png", "a.tif"}) touch(folder / name);
    EXPECT_EQ(names(LibraryModel::photoURLs(folder.path())),
              (std::vector<std::string>{"a.tif", "IMG_2.JPG", "img_3.jpg", "IMG_10.JPG", "Z.png"}));
}

TEST(LibraryListing, NamesThatAreNotUTF8KeepTheirBytesAndStayApart) {
    fixtures::TemporaryFolder folder;
    const std::string first = "x\xff\xfe.jpg", second = "x\xfe\xff.jpg"; // both read as "x??.jpg"
    // Only this file holds a capture date. Finding the date on its asset further down shows that
    // the exact bytes of the name reached the detail loader, not a cleaned-up text form.
    writePhoto(folder / first, "2026:03:05 10:00:00");
    touch(folder / second);
    const auto urls = LibraryModel::photoURLs(folder.path());
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(names(urls), (std::vector<std::string>{second, first})); // tie broken on the raw bytes

    ModelHarness harness;
    harness.open(folder.path());
    const auto& assets = harness.model->assets();
    ASSERT_EQ(assets.size(), 2u);
    const auto photo = std::find_if(assets.begin(), assets.end(), [&](const auto& a) { return a.url.filename() == first; });
    ASSERT_NE(photo, assets.end());
    ASSERT_TRUE(photo->metadata);
    EXPECT_TRUE(photo->metadata->captureDate);
}

TEST(LibraryListing, NamesOfAnyBytesListOnceInOneTotalOrder) {
    fixtures::TemporaryFolder folder;
    // The fixed seed gives the same names on every run, so a failure can be repeated.
    std::mt19937 random(11);
    std::set<std::string> created;
    // Counts distinct names rather than attempts, since names of one or two bytes can come up
    // twice.
    while (created.size() < 300) {
        std::string name;
        const int length = 1 + int(random() % 12);
        for (int i = 0; i < length; ++i) {
            char byte = char(random() % 256);
            // A slash would split the path and a zero byte would end it, so neither can be part of
            // a file name.
            if (byte == '/' || byte == '\0') byte = 'x';
            name += byte;
        }
        // A leading dot would make the file hidden, and the listing would rightly leave it out.
        if (name.front() == '.') name.front() = '_';
        name += random() % 2 ? ".jpg" : ".NEF";
        if (created.insert(name).second) touch(folder / name);
    }
    const auto first = LibraryModel::photoURLs(folder.path());
    const auto listed = names(first);
    // The count is compared as well as the set, because turning the list into a set would swallow
    // a name listed twice.
    EXPECT_EQ(listed.size(), created.size());
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), created);
    // The same order from another start: the keys decide every pair.
    std::vector<Path> shuffled = first;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    vodaz::FileBrowserOrder().sort(shuffled);
    EXPECT_EQ(shuffled, first);
}

TEST(LibraryListing, AFolderThatCannotBeReadListsEmptyAndSaysSo) {
    fixtures::TemporaryFolder folder;
    touch(folder / "file.jpg");
    // One path does not exist and the other is a plain file. Both give an empty list, so
    // folderUnreadable is what tells them apart from a folder without photos.
    for (const Path& place : {folder / "missing", folder / "file.jpg"}) {
        EXPECT_TRUE(LibraryModel::photoURLs(place).empty());
        ModelHarness harness;
        harness.open(place);
        EXPECT_TRUE(harness.model->assets().empty());
        EXPECT_TRUE(harness.model->folderUnreadable()) << place;
        EXPECT_FALSE(harness.model->isLoadingDetails());
        EXPECT_EQ(harness.model->folder(), place);
    }
    // The counter-check: a folder that can be read leaves the flag unset.
    ModelHarness readable;
    readable.open(folder.path());
    EXPECT_FALSE(readable.model->folderUnreadable());
}

TEST(LibraryListing, OpenStandardizesTheFolder) {
    fixtures::TemporaryFolder folder;
    touch(folder / "a.jpg");
    ModelHarness harness;
    // Appending "." and then an empty part yields a path ending in "/./". Both the dot and the
    // trailing separator have to go, or the folder and the asset paths built from it would not
    // compare equal to the plain ones.
    harness.open(folder.path() / "." / "");
    EXPECT_EQ(harness.model->folder(), folder.path());
    ASSERT_EQ(harness.model->assets().size(), 1u);
    EXPECT_EQ(harness.model->assets()[0].url, folder / "a.jpg");
}

TEST(LibraryDetails, ReadsMetadataAndTheEditDocumentAndKeepsDefaultsWhenEitherFails) {
    fixtures::TemporaryFolder folder;
    writePhoto(folder / "rated.jpg", "2026:03:05 10:00:00");
    writePhoto(folder / "damaged-document.jpg");
    touch(folder / "empty.jpg");
    ASSERT_EQ(mkfifo((folder / "x.jpg").c_str(), 0600), 0); // must neither block nor load
    ModelHarness harness;
    veldra::EditRecipe adjusted;
    adjusted.light.exposure = 1;
    // Saved through the model's own sidecar store, the one it reads from when the folder is
    // opened. The exposure makes the photo count as edited; rating, flag and label are the
    // annotations.
    harness.model->sidecars().save(veldra::RecipeDocument({}, adjusted, veldra::PhotoAnnotations(4, veldra::PhotoFlag::pick, veldra::ColorLabel::red)),
                                   folder / "rated.jpg", true);
    // The temporary stream closes at the end of this statement, so the broken text is on disk
    // before the folder is opened.
    std::ofstream(folder / "damaged-document.jpg.vodaz.json") << "{ not json";

    harness.open(folder.path());
    EXPECT_FALSE(harness.model->isLoading());
    EXPECT_FALSE(harness.model->isLoadingDetails());
    std::map<std::string, vodaz::PhotoAsset> byName;
    for (const auto& asset : harness.model->assets()) byName[asset.url.filename()] = asset;
    // Checked before the lookups below, since operator[] on a missing name would quietly insert a
    // default asset.
    ASSERT_EQ(byName.size(), 4u);

    const auto& rated = byName["rated.jpg"];
    ASSERT_TRUE(rated.metadata && rated.metadata->captureDate);
    EXPECT_EQ(rated.annotations, veldra::PhotoAnnotations(4, veldra::PhotoFlag::pick, veldra::ColorLabel::red));
    EXPECT_TRUE(rated.isEdited);

    // The two sources fail independently: the metadata still loads while the annotations and the
    // edited state stay at their defaults.
    EXPECT_TRUE(byName["damaged-document.jpg"].metadata);
    EXPECT_EQ(byName["damaged-document.jpg"].annotations, veldra::PhotoAnnotations());
    EXPECT_FALSE(byName["damaged-document.jpg"].isEdited);
    // Comparing with an asset made from the path alone covers all compared fields at once: nothing
    // was filled in.
    EXPECT_EQ(byName["empty.jpg"], vodaz::PhotoAsset(folder / "empty.jpg"));
    EXPECT_EQ(byName["x.jpg"], vodaz::PhotoAsset(folder / "x.jpg"));
}

TEST(LibraryRecents, AnOpenThatAsksAddsTheFolderFirst) {
    fixtures::TemporaryFolder first, second;
    ModelHarness harness;
    // The list is stored outside any one model, so entries from earlier opens would spoil the
    // counts. The harness is built first because its constructor sends the settings to a temporary
    // folder.
    LibraryModel::recentFolderList().clear();
    QCoro::waitFor(harness.model->openFolder(first.path(), true));
    // The list is updated in the background after the open has finished. Waiting here before the
    // second open fixes the order of the two entries.
    EXPECT_TRUE(waitUntil([&] { return harness.model->recentFolders().size() == 1; }));
    QCoro::waitFor(harness.model->openFolder(second.path(), true));
    EXPECT_TRUE(waitUntil([&] { return harness.model->recentFolders().size() == 2; }));
    EXPECT_EQ(harness.model->recentFolders(), (std::vector<Path>{second.path(), first.path()}));
    ModelHarness later;        // a new model reads the stored list
    EXPECT_EQ(later.model->recentFolders(), (std::vector<Path>{second.path(), first.path()}));
}

} // namespace
} // namespace library_tests
