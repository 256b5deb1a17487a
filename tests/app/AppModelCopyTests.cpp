// Copying a card's shots into a folder through the application model's batch.

#include <filesystem>
#include <regex>

#include "Tessaly/media/MediaScanner.h"
#include "VodazVivo/app/BatchController.h"
#include "tests/app/OutputTestSupport.h"
#include "tests/media/MediaSupport.h"

namespace {

using namespace app_tests;
using vodaz::BatchController;
namespace fs = std::filesystem;

// Writes small DNG and JPEG files into a card-like folder, copies them with copyFromDevice and
// checks the batch's record against what lies on disk. Each test builds its shots first, since
// shot() writes the files that the returned item points to. The copy call starts the batch,
// finishBatch() waits for it, and only then are failures, outputs and folder contents read. Source
// and destination sit under the same temporary folder, except in the test that mounts a card image
// as the target.
class AppModelCopyTest : public OutputTest {
protected:
    // A shot of the given files, written under the card folder, dated or not.
    tessaly::MediaItem shot(const std::string& id, const std::vector<std::string>& names, std::optional<tessaly::Date> date) {
        tessaly::MediaItem item{id, {}};
        for (const auto& name : names) {
            const auto url = card() / name;
            fs::create_directories(url.parent_path());
            if (name.ends_with(".DNG"))
                fixtures::writeFile(url, fixtures::makeDNG(fixtures::patchScene(32, 24), {}));
            else
                fixtures::writeBitmap(url, fixtures::patchScene(32, 24), fixtures::BitmapFormat::jpeg, {});
            // The size is read back from the file just written, so the write has to come first. An
            // equal-size comparison at the destination relies on this number matching the real
            // file.
            item.files.push_back(tessaly::MediaFile{url, name.ends_with(".DNG"), date, std::int64_t(fs::file_size(url))});
        }
        return item;
    }
    Path card() const { return folder.path() / "card" / "DCIM" / "100VODAZ"; }
    Path destination() const { return folder.path() / "imported"; }
    const tessaly::Date day = tessaly::Date(std::chrono::seconds(1700000000));
};

TEST_F(AppModelCopyTest, aPairLandsInOneDayFolderAnUndatedShotInUndated) {
    const auto pair = shot("IMG_1", {"IMG_1.DNG", "IMG_1.JPG"}, day);
    const auto undated = shot("IMG_2", {"IMG_2.DNG", "IMG_2.JPG"}, std::nullopt);
    model->copyFromDevice({pair, undated}, destination(), true, false);
    // Read before finishBatch(), so the title has to be in place as soon as the call returns. It
    // counts files, not shots: two pairs make 4.
    EXPECT_EQ(model->batch()->title(), "Copying 4 files");
    finishBatch();
    EXPECT_TRUE(model->batch()->failures().empty());
    EXPECT_EQ(model->batch()->completion(), BatchController::Completion::copied);
    EXPECT_EQ(model->batch()->outputs().size(), 4u);

    const auto folders = namesIn(destination());
    ASSERT_EQ(folders.size(), 2u);
    // Only the shape of the name is matched, so the test does not depend on the calendar day that
    // the instant falls on in the local time zone. A digit sorts before the U of Undated, which
    // puts the day folder first.
    EXPECT_TRUE(std::regex_match(folders[0], std::regex(R"(\d{4}-\d{2}-\d{2})"))) << folders[0];
    EXPECT_EQ(folders[1], "Undated");
    EXPECT_EQ(namesIn(destination() / folders[0]), (std::vector<std::string>{"IMG_1.DNG", "IMG_1.JPG"}));
    EXPECT_EQ(namesIn(destination() / "Undated"), (std::vector<std::string>{"IMG_2.DNG", "IMG_2.JPG"}));
}

TEST_F(AppModelCopyTest, anEqualSizedFileThereIsSkippedAndLeftOutOfTheHeadline) {
    const auto pair = shot("IMG_1", {"IMG_1.DNG", "IMG_1.JPG"}, day);
    fs::create_directories(destination());
    // A plain copy has the same byte count as the source, which is what makes the file count as
    // already there.
    fs::copy_file(card() / "IMG_1.JPG", destination() / "IMG_1.JPG");
    model->copyFromDevice({pair}, destination(), false, true);
    finishBatch();
    const auto& batch = *model->batch();
    EXPECT_EQ(batch.skippedCount(), 1);
    EXPECT_EQ(batch.outputs().size(), 2u);
    EXPECT_NE(std::find(batch.outputs().begin(), batch.outputs().end(), destination() / "IMG_1.JPG"),
              batch.outputs().end());
    // A skipped file is also listed among the outputs, so it has to be subtracted: 2 outputs less
    // 1 skipped gives 1.
    EXPECT_EQ(BatchController::headline(int(batch.outputs().size()) - batch.skippedCount(), *batch.completion()),
              "Copied 1 Files");
    EXPECT_EQ(namesIn(destination()), (std::vector<std::string>{"IMG_1.DNG", "IMG_1.JPG"}));
}

TEST_F(AppModelCopyTest, aFileListedTwiceIsCopiedOnce) {
    const auto pair = shot("IMG_1", {"IMG_1.DNG", "IMG_1.JPG"}, day);
    auto again = pair;
    // Drops the DNG, leaving a second item that lists only the JPEG already in the pair. Three
    // listed files thus come to a total of 2.
    again.files.erase(again.files.begin());
    model->copyFromDevice({pair, again}, destination(), false, false);
    EXPECT_EQ(model->batch()->total(), 2);
    finishBatch();
    EXPECT_EQ(namesIn(destination()), (std::vector<std::string>{"IMG_1.DNG", "IMG_1.JPG"}));
}

TEST_F(AppModelCopyTest, aCopyOntoACardWritesNothingAndFailsEachFile) {
    media_tests::CardImage target(true);
    MOUNT_OR_SKIP(target);
    const auto pair = shot("IMG_1", {"IMG_1.DNG", "IMG_1.JPG"}, day);
    model->copyFromDevice({pair}, target.mountPoint() / "Imported", true, false);
    finishBatch();
    EXPECT_EQ(model->batch()->failures().size(), 2u);
    EXPECT_TRUE(model->batch()->outputs().empty());
    // Not even the target folder is made, so the refusal comes before any directory is created.
    EXPECT_FALSE(fs::exists(target.mountPoint() / "Imported"));
}

} // namespace
