// The output jobs' pieces that need no application model: titles, the name-conflict walk, the
// batch's items, blocked photos, same-file checks, mattes, HDR placement and notices, copy plans.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "Tessaly/export/ExportFolders.h"
#include "Tessaly/processing/RadianceHDRMerger.h"
#include "VodazVivo/app/OutputJobs.h"
#include "recipe/LocalMask.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/outputs/ScriptedOutputPanels.h"

namespace {

using namespace vodaz::outputs;
using Answer = vodaz::OutputPanels::ConflictAnswer;
namespace fs = std::filesystem;

// Builds a proposal without touching the disk: "a" gives the source /photos/a and the destination
// /out/a.jpg, and the conflict flag is whatever the test says.
Proposal proposal(const char* name, bool conflict) {
    return Proposal{Path("/photos") / name, Path("/out") / (std::string(name) + ".jpg"), conflict};
}

// Creates missing parent folders first, since ofstream does not, and replaces the content of a
// file that already exists.
void write(const Path& path, const std::string& bytes = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << bytes;
}

TEST(OutputTitles, followTheRunAndTheCount) {
    const std::vector<Path> one{"/p/IMG_1.CR3"};
    const std::vector<Path> three{"/p/a.CR3", "/p/b.CR3", "/p/c.CR3"};
    // A single photo is named when converting but not when exporting; from several photos on, both
    // titles give the count.
    EXPECT_EQ(exportTitle(false, one), "Exporting");
    EXPECT_EQ(exportTitle(true, one), QString::fromUtf8("Converting “IMG_1.CR3”"));
    EXPECT_EQ(exportTitle(false, three), "Exporting 3 photos");
    EXPECT_EQ(exportTitle(true, three), "Converting 3 photos");
    EXPECT_EQ(hdrTitle(5), "Merging 5 photos to HDR");
    EXPECT_EQ(copyTitle(4), "Copying 4 files");
    EXPECT_EQ(saveAsJPEGTitle(), "Saving as JPEG");
    EXPECT_EQ(savedNoticeText("/p/IMG_1.jpg"), QString::fromUtf8("Saved as “IMG_1.jpg”."));
}

class ConflictWalk : public testing::Test {
protected:
    // Runs the walk to its end and returns one choice per proposal, or nullopt if it was
    // cancelled. The scripted panels wait on a Qt timer, so the application must exist before the
    // coroutine starts.
    std::optional<std::vector<Conflict>> walk(std::vector<Proposal> proposals) {
        application();
        return QCoro::waitFor(askConflictChoices(std::move(proposals), panels));
    }
    std::shared_ptr<ScriptedOutputPanels> panels = std::make_shared<ScriptedOutputPanels>();
};

TEST_F(ConflictWalk, withoutClashesAsksNothing) {
    EXPECT_EQ(walk({}), std::vector<Conflict>{});
    // Proposals without a clash are filled in as keepBoth, which keeps the choices aligned by
    // index with the proposals.
    EXPECT_EQ(walk({proposal("a", false), proposal("b", false)}),
              (std::vector<Conflict>{Conflict::keepBoth, Conflict::keepBoth}));
    EXPECT_TRUE(panels->conflictsAsked.empty());
}

TEST_F(ConflictWalk, applyToAllAnswersTheLaterClashesWithoutAsking) {
    panels->conflictAnswers = {Answer{Conflict::replace, true}};
    // The answer for a also settles c, while b has no clash and stays keepBoth, so replace does
    // not spread to it.
    EXPECT_EQ(walk({proposal("a", true), proposal("b", false), proposal("c", true)}),
              (std::vector<Conflict>{Conflict::replace, Conflict::keepBoth, Conflict::replace}));
    ASSERT_EQ(panels->conflictsAsked.size(), 1u);
    // The count is 2 because a and c clash; b is not counted.
    EXPECT_EQ(panels->conflictsAsked[0], std::make_pair(Path("/out/a.jpg"), 2));
}

TEST_F(ConflictWalk, eachClashIsAskedWithTheClashesStillOpen) {
    panels->conflictAnswers = {Answer{Conflict::keepBoth, false}, Answer{Conflict::replace, false},
                               Answer{Conflict::keepBoth, false}};
    EXPECT_EQ(walk({proposal("a", true), proposal("b", true), proposal("c", true)}),
              (std::vector<Conflict>{Conflict::keepBoth, Conflict::replace, Conflict::keepBoth}));
    ASSERT_EQ(panels->conflictsAsked.size(), 3u);
    // The count includes the clash being asked about, so three clashes give 3, 2 and 1.
    EXPECT_EQ(panels->conflictsAsked[0].second, 3);
    EXPECT_EQ(panels->conflictsAsked[1].second, 2);
    EXPECT_EQ(panels->conflictsAsked[2].second, 1) << "the last clash shows no Apply to All";
}

TEST_F(ConflictWalk, cancelAtTheSecondOfThreeAnswersNothing) {
    panels->conflictAnswers = {Answer{Conflict::replace, false}, std::nullopt};
    // Cancelling drops the replace already given for a as well, so the caller gets no partial
    // list, and c is never asked about.
    EXPECT_EQ(walk({proposal("a", true), proposal("b", true), proposal("c", true)}), std::nullopt);
    EXPECT_EQ(panels->conflictsAsked.size(), 2u);
}

TEST(OutputBatch, aRepeatedSourceIsOneItemWithItsFirstJob) {
    // The sources are compared in normalised form, so /p/./b.CR3 is the same photo as /p/b.CR3.
    // The jobs are taken in order, then the skipped proposals: a and b enter, the second a is
    // dropped, c enters, and the skipped b is dropped because it has a job.
    const std::vector<Job> jobs{Job("/p/a.CR3", "/o/a.jpg", false), Job("/p/./b.CR3", "/o/b.jpg", true),
                                Job("/p/a.CR3", "/o/a-2.jpg", false)};
    const std::vector<Proposal> skipped{Proposal{"/p/c.CR3", "/o/c.jpg", true}, Proposal{"/p/b.CR3", "/o/x.jpg", true}};
    const auto batch = outputBatch(jobs, skipped);
    EXPECT_EQ(batch.items, (std::vector<Path>{"/p/a.CR3", "/p/b.CR3", "/p/c.CR3"}));
    ASSERT_NE(batch.job("/p/a.CR3"), nullptr);
    // The first job wins, so a-2.jpg is not what the lookup returns.
    EXPECT_EQ(batch.job("/p/a.CR3")->destination, "/o/a.jpg");
    EXPECT_EQ(batch.job("/p/b.CR3")->destination, "/o/b.jpg");
    EXPECT_EQ(batch.skippedDestination("/p/b.CR3"), nullptr) << "a photo with a job is not also skipped";
    ASSERT_NE(batch.skippedDestination("/p/c.CR3"), nullptr);
    EXPECT_EQ(*batch.skippedDestination("/p/c.CR3"), "/o/c.jpg");
    EXPECT_EQ(batch.job("/p/d.CR3"), nullptr);
}

TEST(BlockedPhotos, protectedOnesAndThoseInFoldersThatCannotBeWritten) {
    std::map<Path, int> probes;
    const auto blocked = blockedPhotos(
        {"/card/DCIM/a.CR3", "/ro/b.CR3", "/home/c.CR3", "/ro/d.CR3"},
        [](const Path& url) { return url.string().starts_with("/card"); },
        [&](const Path& folder) {
            // Counts the calls for each folder, so a repeated probe would show up as a 2. The two
            // photos in /ro share a single probe.
            ++probes[folder];
            return folder != "/ro";
        });
    // The result keeps the order of the input, whichever of the two reasons blocked a photo.
    EXPECT_EQ(blocked, (std::vector<Path>{"/card/DCIM/a.CR3", "/ro/b.CR3", "/ro/d.CR3"}));
    EXPECT_EQ(probes, (std::map<Path, int>{{"/ro", 1}, {"/home", 1}})) << "a protected photo's folder is not probed";
}

TEST(SameFile, byPathCaseLinkOrInode) {
    fixtures::TemporaryFolder folder;
    write(folder / "IMG_1.CR3");
    write(folder / "other.jpg");
    fs::create_symlink(folder / "IMG_1.CR3", folder / "link.jpg");
    fs::create_hard_link(folder / "IMG_1.CR3", folder / "hard.jpg");
    EXPECT_TRUE(isSameFile(folder / "IMG_1.CR3", folder / "IMG_1.CR3"));
    // On a case-sensitive file system img_1.cr3 does not exist, so this match has to come from
    // comparing the paths without regard to case.
    EXPECT_TRUE(isSameFile(folder / "img_1.cr3", folder / "IMG_1.CR3"));
    // The folder sub is never created, so the system could not resolve this path; the ".." has to
    // be removed from the text of the path.
    EXPECT_TRUE(isSameFile(folder / "sub" / ".." / "IMG_1.CR3", folder / "IMG_1.CR3"));
    // The symbolic link matches by following it. The hard link below has a path of its own and
    // matches through the inode it shares with the photo.
    EXPECT_TRUE(isSameFile(folder / "link.jpg", folder / "IMG_1.CR3"));
    EXPECT_TRUE(isSameFile(folder / "hard.jpg", folder / "IMG_1.CR3"));
    EXPECT_FALSE(isSameFile(folder / "other.jpg", folder / "IMG_1.CR3"));
    // A JPEG that shares the photo's stem is a different file, so the case rule must not extend to
    // the extension.
    EXPECT_FALSE(isSameFile(folder / "IMG_1.jpg", folder / "IMG_1.CR3"));
}

// Puts all the shapes into one mask as added components. The vector is taken by value so that each
// shape can be moved out of it.
veldra::EditRecipe recipeWith(std::vector<veldra::MaskShape> shapes) {
    veldra::EditRecipe recipe;
    veldra::LocalMask mask;
    for (auto& shape : shapes)
        mask.components.emplace_back(veldra::UUID(), std::move(shape), veldra::MaskOperation::add, false);
    recipe.masks.push_back(std::move(mask));
    return recipe;
}

TEST(MatteNeeds, followTheMasksShapes) {
    using veldra::MaskShape;
    EXPECT_FALSE(matteNeeds(veldra::EditRecipe()).any());
    // A luminance range needs no matte. In the next recipe the same range stands beside a sky
    // shape, and that one shape is enough to ask for the sky matte alone.
    EXPECT_FALSE(matteNeeds(recipeWith({MaskShape::luminanceRange(0, 1, 0)})).any());
    const auto sky = matteNeeds(recipeWith({MaskShape::luminanceRange(0, 1, 0), MaskShape::sky()}));
    EXPECT_TRUE(sky.sky);
    EXPECT_FALSE(sky.subject);
    const auto subject = matteNeeds(recipeWith({MaskShape::subject()}));
    EXPECT_FALSE(subject.sky);
    EXPECT_TRUE(subject.subject);
}

TEST(RendersEdits, onlyTheEditsLookWithUserAdjustments) {
    auto edited = veldra::RecipeDocument();
    edited.recipe.light.exposure = 0.5;
    const auto plain = veldra::RecipeDocument();
    // Both conditions must hold: the look is edits and the document differs from a fresh one. The
    // cases below break one at a time, and a missing document counts as having no edits.
    EXPECT_TRUE(rendersEdits(tessaly::ExportLook::edits, edited));
    EXPECT_FALSE(rendersEdits(tessaly::ExportLook::original, edited));
    EXPECT_FALSE(rendersEdits(tessaly::ExportLook::edits, plain));
    EXPECT_FALSE(rendersEdits(tessaly::ExportLook::edits, std::nullopt));
}

TEST(HDRNotice, saysWhereTheMergeWent) {
    EXPECT_EQ(hdrFileName("/p/IMG_1.CR3"), "IMG_1-HDR.tif");
    // The last argument says whether the photo is protected. It is false both here and in the
    // third case, so those two differ by whether the merge lies in the photo's own folder.
    EXPECT_EQ(hdrNotice("/p/IMG_1-HDR.tif", "/p/IMG_1.CR3", false),
              QString::fromUtf8("HDR image saved next to the originals as “IMG_1-HDR.tif”."));
    EXPECT_EQ(hdrNotice("/home/u/Pictures/Vodaz HDR/IMG_1-HDR.tif", "/card/IMG_1.CR3", true),
              QString::fromUtf8("HDR image saved to Pictures › Vodaz HDR as “IMG_1-HDR.tif” (Vodaz never writes "
                                "to a memory card)."));
    // The quoted name is taken from the written file, so the -2 added to avoid a clash appears in
    // the notice.
    EXPECT_EQ(hdrNotice("/home/u/Pictures/Vodaz HDR/IMG_1-HDR-2.tif", "/ro/IMG_1.CR3", false),
              QString::fromUtf8("HDR image saved to Pictures › Vodaz HDR as “IMG_1-HDR-2.tif” (the original "
                                "folder isn’t writable)."));
}

class WriteHDR : public testing::Test {
protected:
    // The fallback folder is found through these variables, so a merge that goes to Pictures lands
    // in the temporary home.
    void SetUp() override {
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    }
    // The buffer must match the size exactly: 4 by 3 pixels with 4 channels is 48 floats.
    platform::image::Image merged() const {
        return platform::image::Image::fromRGBAFloat(4, 3, std::vector<float>(4 * 3 * 4, 0.5f));
    }
    fixtures::TemporaryFolder home;
    fixtures::TemporaryFolder photos;
};

TEST_F(WriteHDR, besideTheFirstPhotoAtTheFirstFreeName) {
    const auto never = [](const Path&) { return false; };
    EXPECT_EQ(writeHDR(merged(), photos / "IMG_1.CR3", never), photos / "IMG_1-HDR.tif");
    // The same call again finds IMG_1-HDR.tif taken and moves on to -2 instead of overwriting it.
    EXPECT_EQ(writeHDR(merged(), photos / "IMG_1.CR3", never), photos / "IMG_1-HDR-2.tif");
}

TEST_F(WriteHDR, aProtectedPhotosMergeGoesToPictures) {
    // With the photo reported as protected, its folder is skipped even though it could be written,
    // as the last check confirms.
    const auto always = [](const Path&) { return true; };
    const auto written = writeHDR(merged(), photos / "IMG_1.CR3", always);
    EXPECT_EQ(written, tessaly::picturesDirectory() / "Vodaz HDR" / "IMG_1-HDR.tif");
    EXPECT_TRUE(fs::is_regular_file(written));
    EXPECT_FALSE(fs::exists(photos / "IMG_1-HDR.tif"));
}

TEST_F(WriteHDR, noFolderThatTakesItIsAPermissionError) {
    // The pictures folder lies under a file, so it cannot be made; the photo's folder is left out.
    write(home / "blocker");
    setenv("HOME", (home.path() / "blocker").c_str(), 1);
    try {
        writeHDR(merged(), photos / "IMG_1.CR3", [](const Path&) { return true; });
        // Without this line a call that threw nothing would pass, because the checks sit in the
        // catch block.
        FAIL() << "no folder could take the file";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied);
        // The message has to be the bare system text for EACCES. A std::system_error built with
        // its own string would put that in front and fail here.
        EXPECT_STREQ(error.what(), std::generic_category().message(EACCES).c_str());
    }
}

tessaly::MediaFile mediaFile(const Path& url, bool isRAW, std::optional<tessaly::Date> date) {
    return tessaly::MediaFile{url, isRAW, date, 10};
}

TEST(CopyPlan, everyFileOnceWithItsShotsDate) {
    const auto day = tessaly::Date(std::chrono::seconds(1700000000));
    // Thirty hours later is always another calendar day, so taking the wrong date could not pass
    // unnoticed.
    const auto later = day + std::chrono::hours(30);
    // The raw file carries the later date and the JPEG the earlier one, yet the plan gives both
    // the earlier, so a file's own date can be overruled by its shot's.
    const tessaly::MediaItem pair{"IMG_1", {mediaFile("/card/IMG_1.CR3", true, later), mediaFile("/card/IMG_1.JPG", false, day)}};
    const tessaly::MediaItem undated{"IMG_2", {mediaFile("/card/IMG_2.JPG", false, std::nullopt)}};
    // Lists IMG_1.JPG a second time under another item and with a later date. Neither the file
    // list nor the recorded date may change because of it.
    const tessaly::MediaItem again{"IMG_1b", {mediaFile("/card/IMG_1.JPG", false, later)}};
    const auto plan = copyPlan({pair, undated, again});
    EXPECT_EQ(plan.files, (std::vector<Path>{"/card/IMG_1.CR3", "/card/IMG_1.JPG", "/card/IMG_2.JPG"}));
    EXPECT_EQ(plan.dates.at("/card/IMG_1.CR3"), day) << "both files of a shot take the shot's date";
    EXPECT_EQ(plan.dates.at("/card/IMG_1.JPG"), day) << "a file listed twice keeps its first date";
    // at() throws for a missing key, so an undated file must still have an entry, one that holds
    // no date.
    EXPECT_EQ(plan.dates.at("/card/IMG_2.JPG"), std::nullopt);
}

} // namespace
