// Merging a bracket to HDR through the application model: where the TIFF lands, what the library
// and the editor then show, and the notice.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/OutputTestSupport.h"
#include "tests/media/MediaSupport.h"

namespace {

using namespace app_tests;
namespace fs = std::filesystem;

class AppModelMergeTest : public OutputTest {
protected:
    // Two frames of one scene, the second a stop darker.
    std::vector<Path> bracket(const Path& folder) {
        // Creates missing parents too, since some tests ask for nested folders such as
        // DCIM/100VODAZ.
        fs::create_directories(folder);
        auto picture = fixtures::patchScene(48, 32);
        fixtures::writeBitmap(folder / "IMG_1.jpg", picture, fixtures::BitmapFormat::jpeg, {});
        // The first frame is already written, so scaling the samples in place affects only the
        // second: 0.5 becomes 0.3.
        for (auto& v : picture.rgb) v *= 0.6f;
        fixtures::writeBitmap(folder / "IMG_2.jpg", picture, fixtures::BitmapFormat::jpeg, {});
        // The order matters to callers: the output and a failure are both named after the first
        // photo, so IMG_1.jpg gives IMG_1-HDR.tif.
        return {folder / "IMG_1.jpg", folder / "IMG_2.jpg"};
    }
    // Returns once the batch has finished, so callers can check files, editor and notice directly.
    void merge(const std::vector<Path>& urls) {
        model->mergeToHDR(urls, false, 0.5);
        finishBatch();
    }
    // Without an editor this is an empty optional, so a test that expects a text fails its
    // comparison instead of following a null pointer.
    std::optional<std::string> notice() const {
        return model->editor() ? model->editor()->notice() : std::nullopt;
    }
    Path fallback() const { return home() / "Pictures" / "Vodaz HDR"; }
};

TEST_F(AppModelMergeTest, besideTheOriginalsTheLibraryListsItAndTheEditorOpensIt) {
    const auto urls = bracket(photos());
    // The folder is listed with its two frames before the merge, so a count of three afterwards
    // proves a new listing.
    QCoro::waitFor(model->library().openFolder(photos(), false));
    merge(urls);
    // The streamed message is evaluated only when the assertion fails, so indexing the first
    // failure is valid there.
    ASSERT_TRUE(model->batch()->failures().empty()) << model->batch()->failures()[0].message.toStdString();
    const auto output = photos() / "IMG_1-HDR.tif";
    EXPECT_TRUE(fs::is_regular_file(output));
    EXPECT_EQ(model->library().folder(), photos());
    EXPECT_EQ(model->library().assets().size(), 3u) << "the folder was listed again";
    ASSERT_NE(model->editor(), nullptr);
    EXPECT_EQ(model->editor()->url(), output);
    EXPECT_EQ(notice(), "HDR image saved next to the originals as “IMG_1-HDR.tif”.");
    EXPECT_EQ(model->batch()->outputs(), std::vector<Path>{output}) << "the merged file is the job's output";

    // The same bracket again finds its name taken: the new file gets the suffix -2 instead of
    // replacing the first, and the editor moves on to it.
    merge(urls);
    EXPECT_TRUE(fs::is_regular_file(photos() / "IMG_1-HDR-2.tif"));
    EXPECT_EQ(model->editor()->url(), photos() / "IMG_1-HDR-2.tif");
}

// The merged file is half floats in the working space; the editor develops it like any photo.
TEST_F(AppModelMergeTest, theEditorLoadsTheMergedFile) {
    const auto urls = bracket(photos());
    merge(urls);
    ASSERT_TRUE(model->batch()->failures().empty()) << model->batch()->failures()[0].message.toStdString();
    const auto session = model->editor();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->url(), photos() / "IMG_1-HDR.tif");
    // Waiting for either end lets a failed load show its error in the next check instead of
    // running into the timeout.
    ASSERT_TRUE(waitUntil([&] { return session->isLoaded() || session->loadError(); }));
    EXPECT_EQ(session->loadError(), std::nullopt);
    EXPECT_TRUE(session->isLoaded());
    // Developed, it shows the scene, not black.
    EXPECT_NEAR(meanBrightness(session->url()), meanBrightness(urls[0]), 0.1);
}

TEST_F(AppModelMergeTest, aBracketInAFolderThatCannotBeWrittenGoesToPictures) {
    const auto urls = bracket(photos() / "locked");
    // Locked only after the frames are written, since an immutable folder takes no new files.
    ImmutableFolder locked(photos() / "locked");
    if (!locked.immutable()) GTEST_SKIP() << "the immutable attribute needs root on ext2/3/4";
    merge(urls);
    ASSERT_TRUE(model->batch()->failures().empty());
    EXPECT_TRUE(fs::is_regular_file(fallback() / "IMG_1-HDR.tif"));
    // No folder was open before, so this one was opened by the merge.
    EXPECT_EQ(model->library().folder(), fallback()) << "the library shows the output's folder";
    EXPECT_EQ(notice(), "HDR image saved to Pictures › Vodaz HDR as “IMG_1-HDR.tif” (the original folder isn’t "
                        "writable).");
}

TEST_F(AppModelMergeTest, aBracketOnACardGoesToPictures) {
    media_tests::CardImage card(true);
    MOUNT_OR_SKIP(card);
    const auto urls = bracket(card.mountPoint() / "DCIM" / "100VODAZ");
    merge(urls);
    ASSERT_TRUE(model->batch()->failures().empty());
    EXPECT_TRUE(fs::is_regular_file(fallback() / "IMG_1-HDR.tif"));
    // The card is mounted writable, as bracket() has just written to it. The file is kept off it
    // because it is a card, not because a write failed, and the notice gives that reason.
    EXPECT_FALSE(fs::exists(card.mountPoint() / "DCIM" / "100VODAZ" / "IMG_1-HDR.tif"));
    EXPECT_EQ(notice(), "HDR image saved to Pictures › Vodaz HDR as “IMG_1-HDR.tif” (Vodaz never writes to a memory "
                        "card).");
}

TEST_F(AppModelMergeTest, aBracketOnAReadOnlyDiskThatIsNoCardSaysTheFolderIsNotWritable) {
    media_tests::CardImage disk(false);
    MOUNT_OR_SKIP(disk);
    const auto urls = bracket(disk.mountPoint() / "Brackets");
    // Made read-only after the frames are on it. The output goes to the same place as for a card,
    // but the notice must name the folder as the reason.
    ASSERT_TRUE(disk.remountReadOnly());
    merge(urls);
    ASSERT_TRUE(model->batch()->failures().empty());
    EXPECT_TRUE(fs::is_regular_file(fallback() / "IMG_1-HDR.tif"));
    EXPECT_EQ(notice(), "HDR image saved to Pictures › Vodaz HDR as “IMG_1-HDR.tif” (the original folder isn’t "
                        "writable).");
}

TEST_F(AppModelMergeTest, aFailedMergeIsOneFailureAndChangesNothingShown) {
    const auto urls = bracket(photos());
    // This frame is 40 by 32 against 48 by 32 for IMG_1.jpg, so the two cannot be merged.
    fixtures::writeBitmap(photos() / "IMG_3.jpg", fixtures::patchScene(40, 32), fixtures::BitmapFormat::jpeg, {});
    merge({urls[0], photos() / "IMG_3.jpg"});
    ASSERT_EQ(model->batch()->failures().size(), 1u);
    // The job is one item for the whole bracket and carries the name of its first photo, though it
    // is the second that does not fit.
    EXPECT_EQ(model->batch()->failures()[0].fileName, "IMG_1.jpg");
    EXPECT_EQ(model->batch()->failures()[0].message,
              QString::fromUtf8("The photos have different dimensions and can’t be merged."));
    EXPECT_EQ(model->editor(), nullptr);
    EXPECT_EQ(model->library().folder(), std::nullopt);
}

TEST_F(AppModelMergeTest, withNoFolderThatTakesTheFileTheFailureIsThePermissionError) {
    const auto urls = bracket(photos() / "locked");
    // A plain file named Pictures means no folder can be created below it, so the fallback is
    // closed as well as the original folder.
    std::ofstream(home() / "Pictures") << "a file where the folder should be";
    ImmutableFolder locked(photos() / "locked");
    if (!locked.immutable()) GTEST_SKIP() << "the immutable attribute needs root on ext2/3/4";
    merge(urls);
    ASSERT_EQ(model->batch()->failures().size(), 1u);
    // The user sees the system's text for a denied permission, not one about a path part that is
    // no folder.
    EXPECT_EQ(model->batch()->failures()[0].message.toStdString(), std::generic_category().message(EACCES));
}

TEST_F(AppModelMergeTest, aCancelledMergeLeavesNoFileAndOpensNothing) {
    const auto urls = bracket(photos());
    const auto output = photos() / "IMG_1-HDR.tif";
    QCoro::waitFor(model->library().openFolder(photos(), false));
    // Cancelled as the merge begins, and once its file is written but before the main thread
    // hears of it: the main thread takes no events while the test waits for the file.
    for (const bool afterTheWrite : {false, true}) {
        SCOPED_TRACE(afterTheWrite ? "after the write" : "at once");
        // The first round must leave no output behind, because the second takes the appearance of
        // that same name as the sign that the write has happened.
        model->mergeToHDR(urls, false, 0.5);
        endPass();
        if (afterTheWrite) {
            // Real time with a limit, so a merge that never writes fails the assertion below
            // instead of hanging the test.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!fs::exists(output) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(fs::exists(output));
        }
        model->batch()->cancel();
        finishBatch();
        EXPECT_TRUE(model->batch()->wasCancelled());
        EXPECT_TRUE(model->batch()->failures().empty());
        // In the second round the finished file existed when the job was cancelled, so cancelling
        // has to delete it again.
        EXPECT_EQ(namesIn(photos()), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg"}));
        EXPECT_EQ(model->editor(), nullptr);
        EXPECT_EQ(model->library().assets().size(), 2u);
    }
}

TEST_F(AppModelMergeTest, oneItemForTheWholeBracketAndNothingForASinglePhoto) {
    const auto urls = bracket(photos());
    // One photo is no bracket: the call returns without starting a job, and the total stays 0.
    model->mergeToHDR({urls[0]}, true, 0.5);
    EXPECT_FALSE(model->batch()->isRunning());
    EXPECT_EQ(model->batch()->total(), 0);

    std::vector<Path> five;
    // Alternates the two frames, so IMG_1 comes three times and IMG_2 twice. Repeats count towards
    // the five in the title, while the total stays one item.
    for (int i = 0; i < 5; ++i) five.push_back(urls[i % 2]);
    model->mergeToHDR(five, false, 0);
    EXPECT_EQ(model->batch()->title(), "Merging 5 photos to HDR");
    EXPECT_EQ(model->batch()->total(), 1);
    // The title and total are read while the job may still run; it has to end before the fixture
    // is taken down.
    finishBatch();
}

} // namespace
