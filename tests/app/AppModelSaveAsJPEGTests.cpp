// Save as JPEG through the application model: real photos, the real processor, read-only mounts
// and card images where the machine allows them, and scripted panels.

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/library/LibraryModel.h"
#include "tests/app/OutputTestSupport.h"
#include "tests/media/MediaSupport.h"

namespace {

using namespace app_tests;
using vodaz::BatchController;
using Answer = vodaz::OutputPanels::ConflictAnswer;
using tessaly::SaveAsJPEG::Conflict;
using tessaly::SaveAsJPEG::Job;
namespace fs = std::filesystem;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would end the helper and let the test run on.
#define READ_ONLY_OR_SKIP(mount) \
    if (!(mount).mounted()) GTEST_SKIP() << "a read-only bind mount needs root"

// The tests script the panels' answers before a save and afterwards read what the panels were
// asked, what the batch reports and which files exist.
class AppModelSaveAsJPEGTest : public OutputTest {
protected:
    // Nothing was written beside the photos or in the pictures folder.
    void expectNoJPEGWritten() {
        // The search starts at the fixture's root folder and goes through all subfolders. It
        // recognises a result by the "edited" that default names carry, so a JPEG saved under a
        // freely chosen name would not be noticed here.
        for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
            EXPECT_EQ(entry.path().filename().string().find("edited"), std::string::npos) << entry.path();
    }
};

TEST_F(AppModelSaveAsJPEGTest, cancellingTheFolderPanelSavesNoneOfTheThree) {
    // The photos must be written before the mount, because afterwards nothing can be created in
    // "ro".
    const auto a = photo("a.jpg"), b = photo("ro/b.jpg"), c = photo("c.jpg");
    ReadOnlyMount mount(photos() / "ro");
    READ_ONLY_OR_SKIP(mount);
    // No folder answer is scripted, which counts as cancelling. One blocked photo among three is
    // enough to ask for a folder, and cancelling also drops the two that could have been saved
    // beside their originals.
    finish(model->saveAsJPEG({a, b, c}));
    EXPECT_EQ(panels->foldersAsked, 1);
    EXPECT_TRUE(panels->destinationsAsked.empty());
    // A total of zero shows that the batch was never given any jobs.
    EXPECT_EQ(model->batch()->total(), 0);
    expectNoJPEGWritten();
}

TEST_F(AppModelSaveAsJPEGTest, theChosenFolderTakesOnlyTheBlockedPhotos) {
    const auto a = photo("a.jpg"), b = photo("ro/b.jpg");
    fs::create_directories(photos() / "chosen");
    ReadOnlyMount mount(photos() / "ro");
    READ_ONLY_OR_SKIP(mount);
    panels->folderAnswer = photos() / "chosen";
    finish(model->saveAsJPEG({a, b}));
    // The folder of "a.jpg" is writable, so its JPEG lands beside it even though a folder was
    // chosen.
    EXPECT_TRUE(fs::is_regular_file(photos() / "a edited.jpg"));
    // The whole listing is compared, so a second copy of "a" in the chosen folder would fail too.
    EXPECT_EQ(namesIn(photos() / "chosen"), std::vector<std::string>{"b edited.jpg"});
    EXPECT_EQ(model->batch()->completion(), BatchController::Completion::savedJPEG);
    EXPECT_FALSE(model->savedNotice().has_value()) << "several photos give the report, not the notice";
}

TEST_F(AppModelSaveAsJPEGTest, oneBlockedPhotoAsksForAFileAndNeverTakesThePhotoItself) {
    const auto b = photo("ro/IMG_1.jpg");
    // The link has to be made before the mount. It lies in the writable folder but shares its data
    // with the photo, so writing through it would destroy the original in spite of the read-only
    // mount.
    fs::create_hard_link(b, photos() / "hard.jpg");
    fs::create_directories(photos() / "chosen");
    ReadOnlyMount mount(photos() / "ro");
    READ_ONLY_OR_SKIP(mount);

    // Three ways to name the photo itself: through the hard link, in different letter case, and by
    // its own path. Each must be refused without starting a job.
    for (const auto& itself : {photos() / "hard.jpg", photos() / "ro" / "img_1.JPG", b}) {
        SCOPED_TRACE(itself);
        const auto size = fs::file_size(b);
        panels->destinationAnswer = itself;
        finish(model->saveAsJPEG({b}));
        EXPECT_EQ(model->batch()->total(), 0);
        EXPECT_EQ(fs::file_size(b), size);
    }
    // One question for each of the three refused answers: a refusal ends that save and does not
    // open the panel again.
    EXPECT_EQ(panels->destinationsAsked, std::vector<Path>(3, b));

    const auto chosen = photos() / "chosen" / "mine.jpg";
    panels->destinationAnswer = chosen;
    finish(model->saveAsJPEG({b}));
    EXPECT_TRUE(fs::is_regular_file(chosen));
    // A single photo gives a notice in place of the batch report, so no completion kind is set.
    EXPECT_EQ(model->batch()->completion(), std::nullopt);
    ASSERT_TRUE(model->savedNotice().has_value());
    EXPECT_EQ(model->savedNotice()->message, QString::fromUtf8("Saved as “mine.jpg”."));
    EXPECT_EQ(model->savedNotice()->file, chosen);
    EXPECT_TRUE(panels->conflictsAsked.empty()) << "the panel's own confirmation covers a file already there";
}

TEST_F(AppModelSaveAsJPEGTest, aPhotoWithoutAnyDocumentIsWrittenWithTheNeutralRecipe) {
    const auto plain = photo("plain.jpg"), edited = photo("edited.jpg");
    // Only this photo gets a document; "plain.jpg" stays without one and must still be saved.
    edit(edited, editedRecipe());
    finish(model->saveAsJPEG({plain, edited}));
    ASSERT_TRUE(model->batch()->failures().empty());
    // The unedited photo may drift by up to 0.03 through processing and JPEG coding, while the
    // edit must brighten its photo by more than 0.1, so the two results can't be confused.
    EXPECT_NEAR(meanBrightness(photos() / "plain edited.jpg"), meanBrightness(plain), 0.03);
    EXPECT_GT(meanBrightness(photos() / "edited edited.jpg"), meanBrightness(edited) + 0.1);
}

TEST_F(AppModelSaveAsJPEGTest, applyToAllReplacesBothEarlierJPEGsAfterOneAlert) {
    const auto a = photo("a.jpg"), b = photo("b.jpg");
    // The first save creates both files that the second one clashes with.
    finish(model->saveAsJPEG({a, b}));
    const auto before = fs::last_write_time(photos() / "b edited.jpg");
    // One scripted answer, with its flag set to apply to all, has to settle both clashes.
    panels->conflictAnswers = {Answer{Conflict::replace, true}};
    finish(model->saveAsJPEG({a, b}));
    ASSERT_EQ(panels->conflictsAsked.size(), 1u);
    // The alert is told how many photos clash, here 2.
    EXPECT_EQ(panels->conflictsAsked[0].second, 2);
    // A name ending in 2 would mean that the earlier file was kept and a new one put next to it.
    EXPECT_FALSE(fs::exists(photos() / "a edited 2.jpg"));
    EXPECT_FALSE(fs::exists(photos() / "b edited 2.jpg"));
    EXPECT_NE(fs::last_write_time(photos() / "b edited.jpg"), before);
}

TEST_F(AppModelSaveAsJPEGTest, cancellingTheAlertSavesNoneAlsoThoseWithoutAClash) {
    const auto a = photo("a.jpg"), b = photo("b.jpg");
    finish(model->saveAsJPEG({a}));
    fs::remove(photos() / "a edited.jpg");
    // Only the name for "a" is taken. The name for "b" is free, yet cancelling the alert must
    // leave that one unwritten as well.
    fs::copy_file(b, photos() / "a edited.jpg");
    panels->conflictAnswers = {std::nullopt};
    finish(model->saveAsJPEG({a, b}));
    EXPECT_FALSE(fs::exists(photos() / "b edited.jpg"));
}

TEST_F(AppModelSaveAsJPEGTest, oneSaveShowsItsNoticeForEightSeconds) {
    const auto a = photo("a.jpg");
    finish(model->saveAsJPEG({a}));
    ASSERT_TRUE(model->savedNotice().has_value());
    EXPECT_EQ(model->savedNotice()->message, QString::fromUtf8("Saved as “a edited.jpg”."));
    const auto first = model->savedNotice()->id;

    // The first notice appears at 0 s and would end at 8 s; the second appears at 5 s and ends at
    // 13 s. The next steps look at 9 s, when the first timer has run out but the second notice
    // must remain, and at 13 s, when it must be gone.
    clock->advance(std::chrono::seconds(5));
    model->showSavedNotice("Saved as “b.jpg”.", photos() / "b.jpg");
    EXPECT_NE(model->savedNotice()->id, first);
    clock->advance(std::chrono::seconds(4));
    ASSERT_TRUE(model->savedNotice().has_value()) << "the first notice's timer leaves the newer one";
    clock->advance(std::chrono::seconds(4));
    EXPECT_FALSE(model->savedNotice().has_value());
}

TEST_F(AppModelSaveAsJPEGTest, anAgentStartGivesNoReportKindNorNoticeButTheFolderIsListedAgain) {
    const auto a = photo("a.jpg"), b = photo("b.jpg");
    QCoro::waitFor(model->library().openFolder(photos(), false));
    // Counted while the folder is open and before the save, so one more asset afterwards shows
    // that the folder was listed again.
    const auto listed = model->library().assets().size();
    finish(model->startSaveAsJPEG({Job(a, photos() / "agent.jpg", false)}, false));
    EXPECT_EQ(model->batch()->completion(), std::nullopt);
    EXPECT_FALSE(model->savedNotice().has_value());
    EXPECT_EQ(model->library().assets().size(), listed + 1);

    // Several jobs would give a report kind if the user had started them; started with false they
    // still give none.
    finish(model->startSaveAsJPEG({Job(a, photos() / "x.jpg", false), Job(b, photos() / "y.jpg", false)}, false));
    EXPECT_EQ(model->batch()->completion(), std::nullopt);
}

TEST_F(AppModelSaveAsJPEGTest, aRepeatedSourceWritesOneFile) {
    const auto a = photo("a.jpg");
    fs::create_directories(photos() / "out");
    // Both jobs have the same source and the first one wins: "a.jpg" is written, "b.jpg" is
    // dropped, and the total counts one job.
    finish(model->startSaveAsJPEG({Job(a, photos() / "out" / "a.jpg", false), Job(a, photos() / "out" / "b.jpg", false)},
                                  true));
    EXPECT_EQ(model->batch()->total(), 1);
    EXPECT_EQ(namesIn(photos() / "out"), std::vector<std::string>{"a.jpg"});
    EXPECT_TRUE(model->savedNotice().has_value()) << "one job: the notice";
}

TEST_F(AppModelSaveAsJPEGTest, theAgentNeverWritesOntoACardButTheUserMayPickOne) {
    media_tests::CardImage card(true);
    MOUNT_OR_SKIP(card);
    const auto a = photo("a.jpg"), b = photo("b.jpg");
    // Started with false, both the card's root and a folder below it are refused. Each job reports
    // its own failure, and nothing appears on the card.
    finish(model->startSaveAsJPEG(
        {Job(a, card.mountPoint() / "a.jpg", false), Job(b, card.mountPoint() / "DCIM" / "b.jpg", false)}, false));
    ASSERT_EQ(model->batch()->failures().size(), 2u);
    for (const auto& failure : model->batch()->failures())
        EXPECT_TRUE(failure.message.startsWith(QString::fromUtf8("Could not write “"))) << failure.message.toStdString();
    EXPECT_FALSE(fs::exists(card.mountPoint() / "a.jpg"));
    EXPECT_FALSE(fs::exists(card.mountPoint() / "DCIM" / "b.jpg"));

    // The same destination as before now works, with both the job's flag and the start's flag set
    // to true.
    finish(model->startSaveAsJPEG({Job(a, card.mountPoint() / "a.jpg", true)}, true));
    EXPECT_TRUE(model->batch()->failures().empty());
    EXPECT_TRUE(fs::is_regular_file(card.mountPoint() / "a.jpg"));
}

} // namespace
