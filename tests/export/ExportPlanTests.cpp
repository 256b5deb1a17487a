/*
 * Checks where exports are planned to go: the folder each source gets, the file name chosen there,
 * and what happens when that name is already taken. Several tests go through plan(), which hands
 * ExportPlan::proposals the real write probe, the existence check on disk and the software-tag
 * check; others pass counting, constant or failing callbacks to see what the planner asks for. The
 * steps inside a test share one temporary folder, so a file created in one step changes which
 * names the next plan must avoid. The default-folder test also changes environment variables and a
 * process-wide media test, and has to undo both before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

#include "Tessaly/export/ExportFolders.h"
#include "Tessaly/export/ExportPlan.h"
#include "Tessaly/export/SaveAsJPEG.h"
#include "tests/export/ExportFixtures.h"

using namespace tessaly;
using SaveAsJPEG::Conflict;
namespace fs = std::filesystem;

namespace {

// fs::exists is overloaded, so its bare name can't be handed over as a predicate; this gives it a
// single signature. It follows symlinks, so a dangling link counts as absent.
bool exists(const URL& url) { return fs::exists(url); }
// Stands in where the template and subfolder use no date, so its empty answer can't affect the
// planned name.
std::optional<veldra::Date> noDate(const URL&) { return std::nullopt; }
// Its meaning depends on the slot it is passed to: no folder is a card, no file is our own output,
// or no name is taken.
bool never(const URL&) { return false; }

// Everything except the template keeps its default, so by default outputs are JPEGs beside their
// source.
ExportSettings named(std::string templateText) {
    ExportSettings settings;
    settings.fileNameTemplate = std::move(templateText);
    return settings;
}

// Folders that let every source folder be written, judged by the real write probe.
ExportPlan::Folders realFolders(const ExportSettings& settings, const URL& fallback) {
    // The write probe comes before the card test in the argument list; both take a URL and return
    // bool, so swapping them would still compile.
    return ExportPlan::Folders(settings, fallback, ExportPlan::canWrite, never);
}

// A batch planned against the real files: existence on disk, own outputs by their software tag.
ExportPlan::Proposals plan(const std::vector<URL>& sources, const ExportSettings& settings, const URL& fallback) {
    // The same settings go to the folders and to the proposals, so both work from one output
    // directory and subfolder rule.
    return ExportPlan::proposals(sources, settings, realFolders(settings, fallback), exists,
                                 SaveAsJPEG::isWrittenByVodaz, noDate);
}

// Keeps the order of the proposals and drops the folders, for tests where just the names matter.
std::vector<std::string> destinationNames(const std::vector<SaveAsJPEG::Proposal>& proposals) {
    std::vector<std::string> names;
    for (const auto& p : proposals) names.push_back(p.destination.filename().string());
    return names;
}

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may stop being valid once the variable changes.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        setenv(name, value.c_str(), 1);
    }
    // A variable that was unset is removed again rather than set to an empty string, since
    // programs can tell the two apart.
    ~ScopedVariable() {
        if (previous_)
            setenv(name_, previous_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // The pointer is kept without a copy, so the name must outlive the object; the callers pass
    // string literals.
    const char* name_;
    // Empty means the variable did not exist before, which differs from an existing empty value.
    std::optional<std::string> previous_;
};

} // namespace

// Numbering is silent when a name would hit a source: the plan moves on to the next free number
// and reports no conflict.
TEST(ExportPlanTest, OwnFolderNamesAvoidTheSourcesCaseInsensitively) {
    fixtures::TemporaryFolder folder;
    exportfixtures::writePhoto(folder / "IMG_1.JPG");
    auto planned = plan({folder / "IMG_1.JPG"}, named("{name}"), folder / "fallback");
    ASSERT_EQ(planned.proposals.size(), 1u);
    // The template gives IMG_1.jpg, which equals the source IMG_1.JPG once case is ignored. On a
    // case-sensitive disk the existence check alone would not notice, and on a case-insensitive
    // one the export would land on its own source.
    EXPECT_EQ(planned.proposals[0].destination, folder / "IMG_1-2.jpg");
    EXPECT_FALSE(planned.proposals[0].conflict);

    // With number 2 now on disk, the search goes on to 3 and still reports no conflict.
    exportfixtures::touch(folder / "IMG_1-2.jpg");
    planned = plan({folder / "IMG_1.JPG"}, named("{name}"), folder / "fallback");
    EXPECT_EQ(planned.proposals[0].destination, folder / "IMG_1-3.jpg");
    EXPECT_FALSE(planned.proposals[0].conflict);

    // A.CR3 would become A.jpg, which collides with the other source, A.JPG, so it takes A-2.jpg.
    // That name is then reserved within the batch although no such file exists, leaving A-3.jpg
    // for the second source.
    exportfixtures::touch(folder / "A.CR3");
    exportfixtures::touch(folder / "A.JPG");
    planned = plan({folder / "A.CR3", folder / "A.JPG"}, named("{name}"), folder / "fallback");
    EXPECT_EQ(destinationNames(planned.proposals), (std::vector<std::string>{"A-2.jpg", "A-3.jpg"}));
}

// An existing file that is not a source raises a conflict, and the user's answer then decides
// between replacing, numbering and skipping.
TEST(ExportPlanTest, ConflictAnswersReplaceOnlyOwnOutputsThatAreNotSources) {
    fixtures::TemporaryFolder folder;
    exportfixtures::touch(folder / "A.CR3");
    exportfixtures::writePhoto(folder / "A.jpg", {{"Exif.Image.Software", "Other"}});
    exportfixtures::touch(folder / "B.CR3");
    exportfixtures::writePhoto(folder / "B.jpg", {{"Exif.Image.Software", "Vodaz"}});
    // The two JPEGs are left out of the sources on purpose; as sources they would be avoided by
    // numbering instead of being reported as conflicts.
    const std::vector<URL> sources{folder / "A.CR3", folder / "B.CR3"};

    auto planned = plan(sources, named("{name}"), folder / "fallback");
    // Both proposals keep the occupied name with conflict set, whatever the software tag says; the
    // tag matters later, when the answer is replace.
    EXPECT_EQ(planned.proposals[0], (SaveAsJPEG::Proposal{folder / "A.CR3", folder / "A.jpg", true}));
    EXPECT_EQ(planned.proposals[1], (SaveAsJPEG::Proposal{folder / "B.CR3", folder / "B.jpg", true}));

    struct Case {
        Conflict answer;
        std::vector<SaveAsJPEG::Job> jobs;
        std::size_t skipped;
    };
    using SaveAsJPEG::Job;
    // With replace, A.jpg carries a foreign software tag and is spared, so its job moves to
    // A-2.jpg, while B.jpg is our own and is overwritten. With keepBoth both get number 2, and
    // with skip no job is left and both sources are counted as skipped.
    const Case cases[] = {
        {Conflict::replace, {Job(sources[0], folder / "A-2.jpg", false), Job(sources[1], folder / "B.jpg", true)}, 0},
        {Conflict::keepBoth, {Job(sources[0], folder / "A-2.jpg", false), Job(sources[1], folder / "B-2.jpg", false)}, 0},
        {Conflict::skip, {}, 2},
    };
    for (const auto& c : cases) {
        // The fall-back folder /x would appear in a destination if the writable source folder were
        // refused by mistake.
        const auto result = ExportPlan::jobs(sources, named("{name}"), c.answer, realFolders(named("{name}"), "/x"),
                                             exists, SaveAsJPEG::isWrittenByVodaz, noDate);
        EXPECT_EQ(result.jobs, c.jobs) << veldra::rawValue(c.answer);
        EXPECT_EQ(result.skipped.size(), c.skipped);
    }

    // A hand-made proposal naming a source is never replaced, whatever the predicate says.
    ExportPlan::Planner planner(sources, named("{name}"), exists, [](const URL&) { return true; }, noDate);
    // The predicate claims that everything is our own output, so nothing but the source check can
    // stop the replacement. The destination a.cr3 matches the source A.CR3 without regard to case,
    // and the numbered name keeps the proposal's extension.
    const auto job = planner.resolve({folder / "B.CR3", folder / "a.cr3", true}, Conflict::replace);
    ASSERT_TRUE(job);
    EXPECT_FALSE(job->replacing);
    // No file is written here, so a-2.cr3 is held by the planner alone; the next call depends on
    // this one having run first.
    EXPECT_EQ(job->destination, folder / "a-2.cr3");
    // keepBoth names stay reserved for later proposals of the batch.
    EXPECT_EQ(planner.resolve({folder / "B.CR3", folder / "a.cr3", true}, Conflict::keepBoth)->destination,
              folder / "a-3.cr3");
}

// Covers both reasons for leaving the source's folder, a protected card and a failed write probe,
// and how a chosen folder changes the rules.
TEST(ExportPlanTest, ProtectedOrUnwritableFoldersFallBack) {
    fixtures::TemporaryFolder folder;
    fs::create_directories(folder / "card" / "DCIM");
    fs::create_directories(folder / "photos");
    const URL fallback = folder / "fallback";
    // Compares path text by prefix, so it also accepts folders below the card that do not exist.
    const auto onCard = [&](const URL& url) { return url.native().rfind((folder / "card").native(), 0) == 0; };
    int probes = 0;
    // Counts calls but leaves the verdict to the real probe. The counter is captured by reference
    // and runs on through all the plans of this test.
    const auto probe = [&](const URL& url) {
        ++probes;
        return ExportPlan::canWrite(url);
    };

    // One source on the card, two sharing a writable folder, one in /proc where files can't be
    // created, and one in a folder that doesn't exist.
    const std::vector<URL> sources{folder / "card/DCIM/IMG_1.CR3", folder / "photos/IMG_2.CR3",
                                   folder / "photos/IMG_3.CR3", "/proc/IMG_4.CR3", folder / "missing/IMG_5.CR3"};
    auto planned = ExportPlan::proposals(sources, named("{name}"),
                                         ExportPlan::Folders(named("{name}"), fallback, probe, onCard), exists, never,
                                         noDate);
    EXPECT_EQ(planned.proposals[0].destination, fallback / "IMG_1.jpg");
    EXPECT_EQ(planned.proposals[1].destination, folder / "photos/IMG_2.jpg");
    EXPECT_EQ(planned.proposals[2].destination, folder / "photos/IMG_3.jpg");
    EXPECT_EQ(planned.proposals[3].destination, fallback / "IMG_4.jpg");
    EXPECT_EQ(planned.proposals[4].destination, fallback / "IMG_5.jpg");
    // The probed folders are photos, /proc and missing. The two photos share one answer, the card
    // is ruled out before probing, and the fall-back is taken as it is.
    EXPECT_EQ(probes, 3) << "one probe per distinct folder, none on the card";

    // A chosen folder is never probed, but never a card either.
    auto chosen = named("{name}");
    // /proc fails the write probe, yet it is accepted because the user chose it; the count staying
    // at 3 proves that nobody asked.
    chosen.outputDirectory = "/proc";
    planned = ExportPlan::proposals(sources, chosen, ExportPlan::Folders(chosen, fallback, probe, onCard), exists,
                                    never, noDate);
    EXPECT_EQ(planned.proposals[0].destination, "/proc/IMG_1.jpg");
    EXPECT_EQ(probes, 3);
    // A chosen folder on the card sends the output to the fall-back, not back to the source's own
    // folder, although photos is writable.
    chosen.outputDirectory = folder / "card";
    planned = ExportPlan::proposals(sources, chosen, ExportPlan::Folders(chosen, fallback, probe, onCard), exists,
                                    never, noDate);
    EXPECT_EQ(planned.proposals[1].destination, fallback / "IMG_2.jpg");

    // No chosen folder stays no chosen folder, so the result can still mean that outputs go beside
    // their sources.
    EXPECT_EQ(ExportPlan::destinationOffCard(std::nullopt, fallback, onCard), std::nullopt);
    EXPECT_EQ(ExportPlan::destinationOffCard(folder / "card/x", fallback, onCard), fallback);
    EXPECT_EQ(ExportPlan::destinationOffCard(folder / "photos", fallback, onCard), folder / "photos");
}

TEST(ExportPlanTest, DefaultFoldersUseVodazConvertedAndTheInstalledMediaTest) {
    // Declared before the two variables, so on leaving the test the environment is restored first
    // and the folder is removed last.
    fixtures::TemporaryFolder home;
    fs::create_directories(home / "card");
    ScopedVariable homeVariable("HOME", home.path().string());
    // The config folder does not exist yet, so no user-dirs.dirs can be found and the plain
    // Pictures folder under HOME is expected.
    ScopedVariable configVariable("XDG_CONFIG_HOME", (home / "config").string());
    ExportPlan::setProtectedMediaTest(
        [&](const URL& url) { return url.native().rfind((home / "card").native(), 0) == 0; });

    EXPECT_EQ(fallbackExportDirectory(), home / "Pictures/Vodaz Converted");
    // Passing no folders makes the planner build its default ones, which use the media test
    // installed above. The card and the unwritable /proc both lead to the fall-back, while the
    // home folder itself is writable and stays.
    const auto planned = ExportPlan::proposals({home / "card/IMG_1.CR3", "/proc/IMG_2.CR3", home / "IMG_3.CR3"},
                                               named("{name}"), std::nullopt, exists, never, noDate);
    EXPECT_EQ(planned.proposals[0].destination, home / "Pictures/Vodaz Converted/IMG_1.jpg");
    EXPECT_EQ(planned.proposals[1].destination, home / "Pictures/Vodaz Converted/IMG_2.jpg");
    EXPECT_EQ(planned.proposals[2].destination, home / "IMG_3.jpg");
    EXPECT_FALSE(fs::exists(home / "Pictures")) << "the fall-back folder is neither tested nor created";
    ExportPlan::setProtectedMediaTest({});

    // The desktop's own pictures folder, when it names one.
    fs::create_directories(home / "config");
    // $HOME has to be expanded with the value set for this test, and the leading comment line has
    // to be passed over.
    const std::string userDirs = "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    fixtures::writeFile(home / "config/user-dirs.dirs", std::vector<std::uint8_t>(userDirs.begin(), userDirs.end()));
    // The second call gives a different answer from the first, so the folder must not be
    // remembered between calls.
    EXPECT_EQ(fallbackExportDirectory(), home / "Bilder/Vodaz Converted");
}

// The repeated a.CR3 yields one proposal, but b.CR3 is still third in the list and gets index 003,
// not 002.
TEST(ExportPlanTest, RepeatedSourcesKeepTheirPositionsAsIndices) {
    fixtures::TemporaryFolder folder;
    const std::vector<URL> sources{folder / "a.CR3", folder / "a.CR3", folder / "b.CR3"};
    const auto planned = plan(sources, named("{index}_{name}"), folder / "fallback");
    EXPECT_EQ(destinationNames(planned.proposals), (std::vector<std::string>{"001_a.jpg", "003_b.jpg"}));
}

TEST(ExportPlanTest, DatesAreAskedOnlyWhenTheSettingsUseThem) {
    fixtures::TemporaryFolder folder;
    exportfixtures::writePhoto(folder / "IMG_1.jpg", {{"Exif.Photo.DateTimeOriginal", "2024:03:05 14:30:00"}});
    // ADD_FAILURE records the failure without stopping the test, so the lambda still has to return
    // a value.
    const auto failIfAsked = [](const URL& url) -> std::optional<veldra::Date> {
        ADD_FAILURE() << "date asked for " << url;
        return std::nullopt;
    };
    // {seq} alone is written without padding, giving IMG_1-1.jpg. The photo does have a capture
    // date, so just the settings keep it from being asked for.
    auto planned = ExportPlan::proposals({folder / "IMG_1.jpg"}, named("{name}-{seq}"),
                                         realFolders(named("x"), "/x"), exists, never, failIfAsked);
    EXPECT_EQ(planned.proposals[0].destination, folder / "IMG_1-1.jpg");
    EXPECT_TRUE(ExportPlan::captureDates({folder / "IMG_1.jpg"}, named("{name}")).empty());

    auto dated = named("{date}_{seq:4}_{name}");
    dated.subfolder = SubfolderRule::captureDate("yyyy/MM");
    // The missing file is left out of the map rather than stored with an empty date, hence one
    // entry for two sources.
    const auto dates = ExportPlan::captureDates({folder / "IMG_1.jpg", folder / "missing.jpg"}, dated);
    ASSERT_EQ(dates.size(), 1u);
    planned = ExportPlan::proposals({folder / "IMG_1.jpg"}, dated, realFolders(dated, "/x"), exists, never,
                                    [&](const URL& url) -> std::optional<veldra::Date> {
                                        const auto found = dates.find(url);
                                        if (found == dates.end()) return std::nullopt;
                                        return found->second;
                                    });
    // The date 2024:03:05 feeds both the subfolder 2024/03 and {date} as 2024-03-05, and {seq:4}
    // pads the 1 to 0001.
    EXPECT_EQ(planned.proposals[0].destination, folder / "2024/03/2024-03-05_0001_IMG_1.jpg");
}

TEST(ExportPlanTest, WriteProbeLeavesNothingBehind) {
    fixtures::TemporaryFolder folder;
    EXPECT_TRUE(ExportPlan::canWrite(folder.path()));
    EXPECT_TRUE(fs::is_empty(folder.path()));
    // A path that exists but is a regular file must be refused just like a missing folder.
    exportfixtures::touch(folder / "file");
    EXPECT_FALSE(ExportPlan::canWrite(folder / "file"));
    EXPECT_FALSE(ExportPlan::canWrite(folder / "missing"));
    EXPECT_FALSE(ExportPlan::canWrite("/proc"));
    // Root ignores permission bits, so the locked folder would count as writable and the check
    // would fail when run as root.
    if (geteuid() != 0) {
        fs::create_directories(folder / "locked");
        ::chmod((folder / "locked").c_str(), 0555);
        // Mode 0555 allows listing and entering the folder but not creating a file in it.
        EXPECT_FALSE(ExportPlan::canWrite(folder / "locked"));
        ::chmod((folder / "locked").c_str(), 0755);
    }
}

TEST(ExportPlanTest, NumberedNamesAndPathKeys) {
    // Builds a predicate that calls a name taken if it has no dash or if the number after its last
    // dash is at most last.
    const auto takenUpTo = [](int last) {
        return [last](const URL& url) {
            const auto stem = url.stem().string();
            const auto dash = stem.rfind('-');
            return dash == std::string::npos || std::stoi(stem.substr(dash + 1)) <= last;
        };
    };
    // Numbering starts at 2, so the unnumbered file counts as the first.
    EXPECT_EQ(ExportPlan::numberedURL("/a/IMG_1.jpg", takenUpTo(1)), "/a/IMG_1-2.jpg");
    // Numbers 2 to 11 are refused one after the other and 12 is the first free one; it is written
    // without padding.
    EXPECT_EQ(ExportPlan::numberedURL("/a/IMG_1.jpg", takenUpTo(11)), "/a/IMG_1-12.jpg");
    // Just the last extension is set apart, so the number goes after b.c and not after b.
    EXPECT_EQ(ExportPlan::numberedURL("/a/b.c.tif", never), "/a/b.c-2.tif");
    EXPECT_EQ(ExportPlan::numberedURL("/a/noext", never), "/a/noext-2");

    fixtures::TemporaryFolder folder;
    fs::create_directories(folder / "real");
    fs::create_symlink(folder / "real", folder / "Link");
    // Neither file exists: the folder is resolved through the link while the file name is merely
    // folded to lower case.
    EXPECT_EQ(pathKey(folder / "Link/IMG_1.JPG"), pathKey(folder / "real/img_1.jpg"));
    // Folding goes beyond ASCII, so a capital A with diaeresis matches its small form.
    EXPECT_EQ(pathKey(folder / "real/../real/./\u00c4.jpg"), pathKey(folder / "real/\u00e4.JPG"));
    EXPECT_NE(pathKey(folder / "real/a.jpg"), pathKey(folder / "real/b.jpg"));
    // Names that are not UTF-8 keep their bytes.
    EXPECT_EQ(pathKey(folder / "real/X\xff.JPG"), pathKey(folder / "real/x\xff.jpg"));
    // Two different invalid bytes must not both turn into one replacement character, or two files
    // would share a key.
    EXPECT_NE(pathKey(folder / "real/\xfe"), pathKey(folder / "real/\xff"));

    // The batch's keys, each folder resolved once, agree with the plain ones.
    exportfixtures::touch(folder / "real/target.jpg");
    fs::create_symlink(folder / "real/target.jpg", folder / "real/Alias.JPG");
    // Remembers resolved folders between calls, so it suits one batch during which the links do
    // not change.
    PathKeys keys;
    // Besides links to folders and to files, the list has missing parents, a relative path, and
    // paths ending in a dot, two dots or a slash, which have no ordinary file name to split off.
    for (const URL& url : {folder / "Link/IMG_1.JPG", folder / "real/Alias.JPG", folder / "Link/Alias.JPG",
                           folder / "missing/deeper/x.jpg", folder / "real/..", folder / "real/.", folder / "real/",
                           URL("relative/x.jpg")}) {
        // Each URL is asked for twice in a row, so the second answer comes after its folder is
        // already known and must be the same.
        EXPECT_EQ(keys(url), pathKey(url)) << url;
        EXPECT_EQ(keys(url), pathKey(url)) << url;
    }
    // A link to a file gets the key of its target, so an output named like the target is
    // recognised as the same file.
    EXPECT_EQ(keys(folder / "real/Alias.JPG"), pathKey(folder / "real/TARGET.jpg"));
}
