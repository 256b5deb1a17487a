/*
 * Checks how JPEG outputs get their names and settings. A planner proposes a destination for a
 * source, and the answer to a conflict turns that proposal into a job or into nothing. Names
 * already handed out count as taken although nothing has been written yet, so the order of the
 * sources matters. The planning tests work on real files in a temporary folder.
 */
#include <gtest/gtest.h>

#include "Tessaly/export/SaveAsJPEG.h"
#include "tests/export/ExportFixtures.h"

using namespace tessaly;
using SaveAsJPEG::Conflict;
using SaveAsJPEG::Job;
namespace fs = std::filesystem;

namespace {

bool exists(const URL& url) { return fs::exists(url); }

// No chosen folder: the output goes next to its source.
std::optional<URL> ownFolder(const URL&) { return std::nullopt; }

SaveAsJPEG::Jobs saveAll(const std::vector<URL>& sources, Conflict answer,
                         const std::function<std::optional<URL>(const URL&)>& folder = ownFolder) {
    return SaveAsJPEG::jobs(sources, folder, answer, exists, SaveAsJPEG::isWrittenByVodaz);
}

std::vector<std::string> names(const std::vector<Job>& jobs) {
    std::vector<std::string> result;
    for (const auto& job : jobs) result.push_back(job.destination.filename().string());
    return result;
}

} // namespace

TEST(SaveAsJPEGTest, PlainNameOnlyWhenFreeOrOwn) {
    fixtures::TemporaryFolder folder;
    for (const char* name : {"IMG_1.CR3", "IMG_2.JPG", "IMG_3.CR3", "IMG_3.HEIC", "IMG_4.CR3", "IMG_4.jpg", "IMG_5.jpeg",
                             "IMG_6.Jpe"})
        exportfixtures::touch(folder / name);
    const auto planned = saveAll({folder / "IMG_1.CR3", folder / "IMG_2.JPG", folder / "IMG_3.CR3",
                                  folder / "IMG_3.HEIC", folder / "IMG_4.CR3", folder / "IMG_4.jpg",
                                  folder / "IMG_5.jpeg", folder / "IMG_6.Jpe"},
                                 Conflict::skip);
    // A JPEG source does not get the plain name, even when it is free: IMG_5.jpeg becomes IMG_5
    // edited.jpg. IMG_3.CR3 claims IMG_3.jpg, so the HEIC of the same name has to move on.
    // IMG_4.jpg exists and is not an own output, which sends IMG_4.CR3 to the edited name and then
    // IMG_4.jpg itself to edited 2.
    EXPECT_EQ(names(planned.jobs),
              (std::vector<std::string>{"IMG_1.jpg", "IMG_2 edited.jpg", "IMG_3.jpg", "IMG_3 edited.jpg",
                                        "IMG_4 edited.jpg", "IMG_4 edited 2.jpg", "IMG_5 edited.jpg",
                                        "IMG_6 edited.jpg"}));
    // Names taken within the batch are stepped over without a conflict; otherwise the skip answer
    // would have dropped some of these sources.
    EXPECT_TRUE(planned.skipped.empty());
}

TEST(SaveAsJPEGTest, ConflictsWithForeignAndOwnFiles) {
    fixtures::TemporaryFolder folder;
    exportfixtures::touch(folder / "IMG_1.CR3");
    // A foreign plain name moves the output to the " edited" name.
    exportfixtures::writePhoto(folder / "IMG_1.jpg", {{"Exif.Image.Software", "vodaz"}});
    auto planned = saveAll({folder / "IMG_1.CR3"}, Conflict::replace);
    EXPECT_EQ(planned.jobs, (std::vector<Job>{Job(folder / "IMG_1.CR3", folder / "IMG_1 edited.jpg", false)}));

    // A foreign file at the " edited" name is kept whatever the answer.
    exportfixtures::writePhoto(folder / "IMG_1 edited.jpg");
    planned = saveAll({folder / "IMG_1.CR3"}, Conflict::replace);
    EXPECT_EQ(planned.jobs, (std::vector<Job>{Job(folder / "IMG_1.CR3", folder / "IMG_1 edited 2.jpg", false)}));
    EXPECT_EQ(saveAll({folder / "IMG_1.CR3"}, Conflict::skip).skipped.size(), 1u);

    // An earlier output of this system at the plain name conflicts and may be replaced.
    exportfixtures::writePhoto(folder / "IMG_1.jpg", {{"Exif.Image.Software", "Vodaz"}});
    SaveAsJPEG::Planner planner({folder / "IMG_1.CR3"}, exists, SaveAsJPEG::isWrittenByVodaz);
    const auto proposal = planner.propose(folder / "IMG_1.CR3");
    EXPECT_EQ(proposal, (SaveAsJPEG::Proposal{folder / "IMG_1.CR3", folder / "IMG_1.jpg", true}));
    EXPECT_EQ(planner.resolve(proposal, Conflict::replace), Job(folder / "IMG_1.CR3", folder / "IMG_1.jpg", true));
    // The planner remembers what it hands out: the same answer given twice yields 2 and then 3,
    // though neither file is on disk.
    EXPECT_EQ(planner.resolve(proposal, Conflict::keepBoth), Job(folder / "IMG_1.CR3", folder / "IMG_1 2.jpg", false));
    EXPECT_EQ(planner.resolve(proposal, Conflict::keepBoth), Job(folder / "IMG_1.CR3", folder / "IMG_1 3.jpg", false));
    EXPECT_EQ(planner.resolve(proposal, Conflict::skip), std::nullopt);

    // A destination that is a source is never replaced.
    SaveAsJPEG::Planner sourcesPlanner({folder / "IMG_1.jpg"}, exists, [](const URL&) { return true; });
    // The predicate claims every file as an own output and the answer is replace, yet the result
    // is a numbered copy, because overwriting would destroy a photo that is itself an input.
    EXPECT_EQ(sourcesPlanner.resolve({folder / "x.CR3", folder / "IMG_1.jpg", true}, Conflict::replace),
              Job(folder / "x.CR3", folder / "IMG_1 2.jpg", false));
}

TEST(SaveAsJPEGTest, ChosenFolderAndRepeatedSources) {
    fixtures::TemporaryFolder folder;
    fs::create_directories(folder / "out");
    exportfixtures::touch(folder / "IMG_1.CR3");
    exportfixtures::touch(folder / "IMG_1.jpg");
    exportfixtures::touch(folder / "out/IMG_1 edited.jpg");
    // The first job claims IMG_1.jpg, so the repeated source moves to the edited name. That exists
    // as a foreign file, so keepBoth numbers it.
    const auto planned = saveAll({folder / "IMG_1.CR3", folder / "IMG_1.CR3"}, Conflict::keepBoth,
                                 [&](const URL&) { return std::optional<URL>(folder / "out"); });
    // Planned in the chosen folder: its own IMG_1.jpg is free, the photo's neighbour does not matter.
    EXPECT_EQ(planned.jobs, (std::vector<Job>{Job(folder / "IMG_1.CR3", folder / "out/IMG_1.jpg", false),
                                              Job(folder / "IMG_1.CR3", folder / "out/IMG_1 edited 2.jpg", false)}));
}

TEST(SaveAsJPEGTest, SettingsKeepOnlyTheLocationChoice) {
    struct Case {
        MetadataPolicy defaults;
        MetadataPolicy expected;
    };
    // What carries over is whether location data may be written: all stays all, while both
    // stricter policies become allExceptLocation, even none.
    for (const auto& c : {Case{MetadataPolicy::all, MetadataPolicy::all},
                          Case{MetadataPolicy::none, MetadataPolicy::allExceptLocation},
                          Case{MetadataPolicy::copyrightOnly, MetadataPolicy::allExceptLocation}}) {
        ExportSettings defaults;
        defaults.metadata = c.defaults;
        defaults.format = ExportFormat::png;
        defaults.quality = 0.4;
        defaults.watermark = Watermark(Watermark::Text{"x"}, std::nullopt, {}, Watermark::Position::center, 5, 1, 1);
        defaults.outputSharpening = OutputSharpening(OutputSharpening::Medium::screen, OutputSharpening::Amount::low);
        defaults.outputDirectory = "/tmp";
        defaults.colorSpace = OutputColorSpace::displayP3;
        // Starts from plain defaults, so the format, quality, watermark, sharpening, folder and
        // colour space set above have to be dropped.
        ExportSettings expected;
        expected.metadata = c.expected;
        EXPECT_EQ(SaveAsJPEG::settings(defaults), expected);
    }
    EXPECT_TRUE(SaveAsJPEG::isJPEG("/a/b.JPE"));
    EXPECT_FALSE(SaveAsJPEG::isJPEG("/a/jpg"));
    // The number goes after the full stem, edited included, and starts at 2; that name is taken
    // here, so 3 is used.
    EXPECT_EQ(SaveAsJPEG::keepBothURL("/a/IMG_1 edited.jpg", [](const URL& u) { return u.filename() == "IMG_1 edited 2.jpg"; }),
              "/a/IMG_1 edited 3.jpg");
    EXPECT_EQ(veldra::fromRawValue<Conflict>("keep_both"), Conflict::keepBoth);
    EXPECT_FALSE(veldra::fromRawValue<Conflict>("keepBoth"));
}
