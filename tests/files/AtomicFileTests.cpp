/*
 * Exercises numbered names, whole-file writes that go through a hidden temporary beside the
 * target, and batches of such writes, on real files in temporary folders. Tests usually compare
 * the returned path, the bytes and the full folder listing, because a forgotten temporary shows up
 * there as an extra name. Failures are real ones: writers that throw, a file-size limit, names
 * that are too long, and a child process that kills itself in the middle of a batch.
 */
#include "platform/files/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/fixtures/Fixtures.h"

namespace fs = std::filesystem;
using namespace platform::files;

namespace {

struct TemporaryFolder {
    fs::path path;
    TemporaryFolder() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable string and not a
        // literal.
        std::string pattern = (fs::temp_directory_path() / "vodaz-files-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Directory order is unspecified, hence the sort. Hidden entries are included, which lets an exact
// comparison catch leftover temporaries.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder)) result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace

// The number goes before the last extension only, so b.c.tif becomes b.c-2.tif. A name whose only
// dot is the leading one has no extension, and the number goes at its end.
TEST(FileNames, NumberedNames) {
    struct Case {
        const char* path;
        const char* separator;
        std::uint64_t n;
        const char* expected;
    } cases[] = {
        {"/a/IMG_0042.jpg", "-", 2, "/a/IMG_0042-2.jpg"},
        {"/a/IMG_0042.jpg", " ", 12, "/a/IMG_0042 12.jpg"},
        {"/a/b.c.tif", "-", 2, "/a/b.c-2.tif"},
        {"/a/noext", "-", 3, "/a/noext-3"},
        {"/a/.hidden", "-", 2, "/a/.hidden-2"},
    };
    for (const auto& c : cases) EXPECT_EQ(numberedPath(c.path, c.separator, c.n), fs::path(c.expected)) << c.path;
}

TEST(FileNames, UniquePathCountsDanglingLinksAsTaken) {
    TemporaryFolder folder;
    const auto photo = folder.path / "IMG_0042.jpg";
    EXPECT_EQ(uniquePath(photo), photo);
    put(photo, "x");
    EXPECT_EQ(uniquePath(photo), folder.path / "IMG_0042-2.jpg");
    // A check that follows links would call this name free, since its target does not exist. With
    // the plain name and -2 both taken, the answer must be -3.
    fs::create_symlink(folder.path / "gone", folder.path / "IMG_0042-2.jpg");
    EXPECT_EQ(uniquePath(photo), folder.path / "IMG_0042-3.jpg");
    // Nothing is created by asking.
    EXPECT_EQ(names(folder.path).size(), 2u);
}

TEST(AtomicWrite, PlacementsAndNumbering) {
    TemporaryFolder folder;
    const auto target = folder.path / "out.jpg";
    EXPECT_EQ(writeAtomically(target, "one"), target);
    EXPECT_EQ(writeAtomically(target, "two"), target);
    EXPECT_EQ(contents(target), "two");

    // Numbering starts at 2 and takes the first free name: "three" goes to out-2.jpg, "four" to
    // out-3.jpg, and out.jpg keeps "two".
    WriteOptions keep{Placement::numberIfTaken, "-"};
    EXPECT_EQ(writeAtomically(target, "three", keep), folder.path / "out-2.jpg");
    EXPECT_EQ(writeAtomically(target, "four", keep), folder.path / "out-3.jpg");
    EXPECT_EQ(contents(target), "two");

    WriteOptions refuse{Placement::failIfTaken};
    try {
        writeAtomically(target, "five", refuse);
        FAIL() << "a taken name was replaced";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    EXPECT_EQ(contents(target), "two");
    // The hyphen sorts before the dot, which puts out.jpg last.
    EXPECT_EQ(names(folder.path), (std::vector<std::string>{"out-2.jpg", "out-3.jpg", "out.jpg"}));
}

TEST(AtomicWrite, FailuresKeepTheOldFileAndLeaveNoTemporary) {
    TemporaryFolder folder;
    const auto target = folder.path / "doc.json";
    put(target, "old");

    // The writer's own exception must reach the caller with its type unchanged, not wrapped in a
    // system error.
    EXPECT_THROW(writeAtomically(target, [](int) { throw std::runtime_error("encoder failed"); }), std::runtime_error);
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(names(folder.path), std::vector<std::string>{"doc.json"});

    // A file-size limit stops the write part-way.
    const std::string big(64 * 1024, 'x');
    // Stays 0 if the write does not throw, so the EFBIG check below also catches a write that
    // wrongly succeeds.
    int code = 0;
    try {
        // The text is 65536 bytes against a limit of 1024. The limit lives inside the try block,
        // so it has ended before the files are checked.
        const fixtures::FileSizeLimit limit(1024);
        writeAtomically(target, big);
    } catch (const std::system_error& error) {
        code = error.code().value();
    }
    EXPECT_EQ(code, EFBIG);
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(names(folder.path), std::vector<std::string>{"doc.json"});

    // A folder that is a plain file: the error carries errno.
    try {
        writeAtomically(target / "x", "y");
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOTDIR);
    }
}

TEST(AtomicWrite, ParallelWritersNeverShareAName) {
    TemporaryFolder folder;
    const auto target = folder.path / "IMG.jpg";
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread assigns its own element and no lock is
    // needed. The results are read only after every join.
    std::vector<fs::path> results(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            results[i] = writeAtomically(target, std::to_string(i), WriteOptions{Placement::numberIfTaken, "-"});
        });
    for (auto& t : threads) t.join();
    std::set<fs::path> distinct(results.begin(), results.end());
    EXPECT_EQ(distinct.size(), 8u);
    // Eight distinct paths alone would not show that each file kept its own bytes. Eight distinct
    // texts do, and eight names in the folder rule out leftover temporaries.
    std::set<std::string> texts;
    for (const auto& path : results) texts.insert(contents(path));
    EXPECT_EQ(texts.size(), 8u);
    EXPECT_EQ(names(folder.path).size(), 8u);
}

TEST(AtomicWrite, LongNamesAndPermissions) {
    TemporaryFolder folder;
    // 254 bytes fit the usual limit of 255, but a dot, this name, another dot, 16 digits and the
    // .vodaz-saving suffix would make 285. The write can only succeed if the temporary's name is
    // shortened.
    const auto target = folder.path / (std::string(250, 'a') + ".jpg");
    EXPECT_EQ(writeAtomically(target, "x"), target);
    // The umask belongs to the whole process, so it is fixed for this one write and then put back.
    // The requested 0666 less 022 gives 0644, the exact bits expected below.
    const mode_t old = ::umask(022);
    const auto shared = writeAtomically(folder.path / "p.jpg", "x", WriteOptions{Placement::replace, "-", 0666});
    ::umask(old);
    EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// A name the file system cannot hold fails as a temporary that cannot be made, before any byte
// is written, so callers fall back to another place; the temporary's own name would fit.
TEST(AtomicWrite, ANameTooLongForTheFolderFailsAsATemporaryThatCannotBeMade) {
    TemporaryFolder folder;
    // 255 bytes is the longest name that still works. The next one is 246 + 15 = 261 bytes.
    EXPECT_EQ(writeAtomically(folder.path / std::string(255, 'b'), "x"), folder.path / std::string(255, 'b'));
    const auto tooLong = folder.path / (std::string(246, 'a') + ".JPG.vodaz.json");
    bool wrote = false;
    try {
        writeAtomically(tooLong, [&](int) { wrote = true; });
        FAIL() << "a name of 261 bytes was written";
    } catch (const TemporaryFileError& error) {
        EXPECT_EQ(error.code().value(), ENAMETOOLONG);
    }
    EXPECT_FALSE(wrote);
    // A batch has to report this from add, before the writer runs, and not leave it for the
    // commit.
    AtomicBatch batch;
    EXPECT_THROW(batch.add(tooLong, [](int) {}), TemporaryFileError);
    EXPECT_EQ(names(folder.path), std::vector<std::string>{std::string(255, 'b')});
}

TEST(AtomicWrite, MoveIntoPlaceOfAnotherWritersTemporary) {
    TemporaryFolder folder;
    const auto target = folder.path / "m-HDR.tif";
    put(target, "taken");
    auto temporary = createTemporaryBeside(target);
    writeAll(temporary.fd, "new", 3);
    ::close(temporary.fd);
    EXPECT_EQ(fs::path(temporary.path).filename().string().front(), '.');
    EXPECT_EQ(moveIntoPlace(temporary.path, target, Placement::numberIfTaken), folder.path / "m-HDR-2.tif");
    EXPECT_EQ(contents(folder.path / "m-HDR-2.tif"), "new");
    EXPECT_FALSE(fs::exists(temporary.path));
}

namespace {

std::vector<std::string> hiddenNames(const fs::path& folder) {
    std::vector<std::string> hidden;
    for (const auto& name : names(folder))
        if (name.front() == '.') hidden.push_back(name);
    return hidden;
}

// Captures the text by value, because the returned function outlives the temporary strings that
// callers pass in.
std::function<void(int)> writing(const std::string& text) {
    return [text](int fd) { writeAll(fd, text.data(), text.size()); };
}

} // namespace

// Leftovers of killed writes go when the folder is next written: only our own form of name, only
// plain files of this user older than a day.
TEST(AtomicWrite, StaleTemporariesGoWhenTheFolderIsNextWritten) {
    TemporaryFolder folder;
    // Sets access and modification time to the given number of hours ago. Without the no-follow
    // flag, ageing the link would change photo.jpg and leave the link itself young.
    const auto age = [&](const std::string& name, std::chrono::hours hours) {
        const auto then = std::chrono::duration_cast<std::chrono::seconds>(
                              (std::chrono::system_clock::now() - hours).time_since_epoch())
                              .count();
        const timespec times[2] = {{then, 0}, {then, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder.path / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    };
    // The full form is a dot, the target's name, a dot, 16 lowercase hex digits and the suffix.
    // The names in the kept list each depart from it, or match it and differ in age, owner or kind
    // of file.
    const std::string stale = ".IMG_1.JPG.vodaz.json.0123456789abcdef.vodaz-saving";
    const std::string staleExport = ".IMG_1-edit.tif.fedcba9876543210.vodaz-saving";
    put(folder.path / stale, "half");
    put(folder.path / staleExport, "half");
    const std::vector<std::string> kept = {
        ".IMG_2.JPG.vodaz.json.0123456789abcdef.vodaz-saving",  // younger than a day
        ".IMG_3.JPG.0123456789ABCDEF.vodaz-saving",             // not our digits
        ".IMG_4.JPG.vodaz-saving",                              // no tag
        "IMG_5.JPG.0123456789abcdef.vodaz-saving",              // not hidden
        ".IMG_6.JPG.0123456789abcdef.vodaz-saving.bak",         // another suffix
        ".IMG_7.JPG.0123456789abcdef.vodaz-saving",             // another user's
        ".IMG_8.JPG.0123456789abcdef.vodaz-saving",             // a link
        ".IMG_9.JPG.0123456789abcdef.vodaz-saving",             // a folder
        ".IMG_10.JPG.0123456789abcdef.vodaz-saving",            // a second name of a file
        "photo.jpg",
    };
    // Entries 6, 7 and 8 are then swapped for a link, a folder and a hard link. The code goes by
    // index, so reordering the list would break the cases.
    for (const auto& name : kept) put(folder.path / name, "someone's");
    fs::remove(folder.path / kept[6]);
    fs::create_symlink(folder.path / "photo.jpg", folder.path / kept[6]);
    fs::remove(folder.path / kept[7]);
    fs::create_directory(folder.path / kept[7]);
    fs::remove(folder.path / kept[8]);
    fs::create_hard_link(folder.path / "photo.jpg", folder.path / kept[8]);
    // Only the superuser can give a file away; otherwise that case is left out.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::lchown((folder.path / kept[5]).c_str(), 65534, -1), 0);
    }
    // 25 and 23 hours lie on either side of the one-day limit. The other kept entries are 48 hours
    // old, so age cannot be what spares them.
    for (const auto& name : {stale, staleExport}) age(name, std::chrono::hours(25));
    for (std::size_t i = 0; i < kept.size(); ++i) age(kept[i], std::chrono::hours(i == 0 ? 23 : 48));

    // One write must clear both leftovers, though staleExport belongs to another target: the sweep
    // covers the folder, not just the name being written.
    writeAtomically(folder.path / "IMG_1.JPG.vodaz.json", "{}");
    EXPECT_FALSE(fs::exists(folder.path / stale));
    EXPECT_FALSE(fs::exists(folder.path / staleExport));
    // Without root, entry 5 still belongs to this user and is an ordinary old leftover, so nothing
    // is expected of it.
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (root || i != 5) {
            // Looks at the entry itself, so the link is judged by its own presence and not by that
            // of photo.jpg.
            EXPECT_TRUE(fs::exists(fs::symlink_status(folder.path / kept[i]))) << kept[i];
        }
    EXPECT_EQ(contents(folder.path / "photo.jpg"), "someone's");

    // Newly made names must be recognised as temporaries, even for a target name of 300 bytes, or
    // their leftovers could not be told from other files.
    EXPECT_TRUE(isTemporaryName(temporaryPathBeside(folder.path / "x.json").filename().string()));
    EXPECT_TRUE(isTemporaryName(temporaryPathBeside(folder.path / std::string(300, 'n')).filename().string()));
}

TEST(AtomicBatch, PlacesEveryFileCompleteAcrossFoldersAndRounds) {
    TemporaryFolder folder;
    const auto a = folder.path / "a", b = folder.path / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    put(a / "0.json", "old");
    // More files than are kept pending, so some are placed before the commit.
    const std::size_t count = AtomicBatch::maximumPending * 2 + 5;
    AtomicBatch batch;
    // Even numbers go to a, odd ones to b, and add returns the file's index among the outcomes.
    // Each text has its own length, i + 1, so mixed-up files would show.
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(batch.add((i % 2 ? b : a) / (std::to_string(i) + ".json"), writing(std::string(i + 1, 'x'))), i);
    // Two new files for one name in one batch: numbered, never one over the other.
    batch.add(b / "same.jpg", writing("first"), {Placement::numberIfTaken, "-"});
    batch.add(b / "same.jpg", writing("second"), {Placement::numberIfTaken, "-"});
    const auto& outcomes = batch.commit();
    // The outcomes cover the whole batch, including files already placed while it was being
    // filled.
    ASSERT_EQ(outcomes.size(), count + 2);
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_FALSE(outcomes[i].error) << i;
        EXPECT_EQ(outcomes[i].written, (i % 2 ? b : a) / (std::to_string(i) + ".json"));
        EXPECT_EQ(contents(outcomes[i].written), std::string(i + 1, 'x')) << i;
    }
    EXPECT_EQ(outcomes[count].written, b / "same.jpg");
    EXPECT_EQ(outcomes[count + 1].written, b / "same-2.jpg");
    EXPECT_EQ(contents(b / "same-2.jpg"), "second");
    EXPECT_TRUE(hiddenNames(a).empty());
    EXPECT_TRUE(hiddenNames(b).empty());
}

TEST(AtomicBatch, AFailureMidwayFailsOnlyItsFileAndLeavesNoTemporary) {
    TemporaryFolder folder;
    put(folder.path / "taken.json", "kept");
    put(folder.path / "3.json", "old");
    AtomicBatch batch;
    // Holds the returned indexes because they drift from the file numbers: 3.json is never added,
    // so 4.json gets index 3 and 5.json index 4.
    std::vector<std::size_t> added;
    for (int i = 0; i < 6; ++i) {
        const auto target = folder.path / (std::to_string(i) + ".json");
        if (i == 3) {
            // The encoder fails part-way through this file's bytes.
            EXPECT_THROW(batch.add(target,
                                   [](int fd) {
                                       writeAll(fd, "par", 3);
                                       throw std::runtime_error("encoder failed");
                                   }),
                         std::runtime_error);
            continue;
        }
        added.push_back(batch.add(target, writing("new " + std::to_string(i))));
    }
    // A name that is taken by the time the file is placed.
    const auto refused = batch.add(folder.path / "taken.json", writing("lost"), {Placement::failIfTaken});
    // No temporary can be made in a missing folder: nothing is added.
    EXPECT_THROW(batch.add(folder.path / "missing" / "x.json", writing("x")), TemporaryFileError);

    const auto outcomes = batch.commit();
    // Five good files and the refused one. The two adds that threw have no outcome.
    ASSERT_EQ(outcomes.size(), 6u);
    for (const auto i : added) ASSERT_FALSE(outcomes[i].error);
    ASSERT_TRUE(outcomes[refused].error);
    try {
        // The outcome stores the failure as an exception pointer, so it has to be rethrown to read
        // its code.
        std::rethrow_exception(outcomes[refused].error);
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    EXPECT_EQ(contents(folder.path / "3.json"), "old");
    EXPECT_EQ(contents(folder.path / "taken.json"), "kept");
    EXPECT_EQ(contents(folder.path / "5.json"), "new 5");
    EXPECT_EQ(names(folder.path), (std::vector<std::string>{"0.json", "1.json", "2.json", "3.json", "4.json", "5.json",
                                                            "taken.json"}));
}

TEST(AtomicBatch, ABatchNeverCommittedLeavesEverythingAsItWas) {
    TemporaryFolder folder;
    put(folder.path / "0.json", "old");
    {
        // The inner scope destroys the batch without a commit, which must remove its temporaries
        // before the folder is listed.
        AtomicBatch batch;
        for (int i = 0; i < 3; ++i) batch.add(folder.path / (std::to_string(i) + ".json"), writing("new"));
    }
    EXPECT_EQ(names(folder.path), std::vector<std::string>{"0.json"});
    EXPECT_EQ(contents(folder.path / "0.json"), "old");
}

// A writer killed in the middle of a batch: every name holds a whole file or nothing; only
// hidden temporaries may remain.
TEST(AtomicBatch, AKilledWriterLeavesOnlyCompleteFilesUnderTheirNames) {
    TemporaryFolder folder;
    // The kill comes after one full round has been placed and while the next is still pending,
    // with files left that are never reached.
    const std::size_t count = AtomicBatch::maximumPending + 20, killedAt = AtomicBatch::maximumPending + 10;
    const std::string text(10000, 'z');
    // The batch runs in a child because SIGKILL allows no destructor or handler to run, so no
    // cleanup can hide what is left on disk.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AtomicBatch batch;
        for (std::size_t i = 0; i < count; ++i)
            batch.add(folder.path / (std::to_string(i) + ".bin"), [&](int fd) {
                // The signal arrives with 5000 of the 10000 bytes written, so a temporary holding
                // half a file is left behind. Starting again at the front of the text is fine, as
                // all its characters are equal.
                writeAll(fd, text.data(), text.size() / 2);
                if (i == killedAt) ::raise(SIGKILL);
                writeAll(fd, text.data(), text.size() - text.size() / 2);
            });
        batch.commit();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Shows that the child died by a signal and did not get as far as its normal exit.
    ASSERT_TRUE(WIFSIGNALED(status));
    std::size_t placed = 0;
    for (const auto& name : names(folder.path)) {
        if (name.front() == '.') continue;
        EXPECT_EQ(contents(folder.path / name), text) << name;
        ++placed;
    }
    // The files pending when the batch grew full were placed; the ones after them were not.
    EXPECT_EQ(placed, AtomicBatch::maximumPending);
    // The files from maximumPending up to and including killedAt were still temporaries: 10 + 1 =
    // 11 hidden names, the half-written one among them.
    EXPECT_EQ(hiddenNames(folder.path).size(), killedAt + 1 - AtomicBatch::maximumPending);
}
