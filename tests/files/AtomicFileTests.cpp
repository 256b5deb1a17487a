#include "platform/files/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace platform::files;

namespace {

struct TemporaryFolder {
    fs::path path;
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "vodaz-files-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder)) result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace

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
    EXPECT_EQ(names(folder.path), (std::vector<std::string>{"out-2.jpg", "out-3.jpg", "out.jpg"}));
}

TEST(AtomicWrite, FailuresKeepTheOldFileAndLeaveNoTemporary) {
    TemporaryFolder folder;
    const auto target = folder.path / "doc.json";
    put(target, "old");

    EXPECT_THROW(writeAtomically(target, [](int) { throw std::runtime_error("encoder failed"); }), std::runtime_error);
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(names(folder.path), std::vector<std::string>{"doc.json"});

    // A file-size limit stops the write part-way (SIGXFSZ ignored, so write fails with EFBIG).
    const std::string big(64 * 1024, 'x');
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int code = 0;
    try {
        writeAtomically(target, big);
    } catch (const std::system_error& error) {
        code = error.code().value();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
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
    std::vector<fs::path> results(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            results[i] = writeAtomically(target, std::to_string(i), WriteOptions{Placement::numberIfTaken, "-"});
        });
    for (auto& t : threads) t.join();
    std::set<fs::path> distinct(results.begin(), results.end());
    EXPECT_EQ(distinct.size(), 8u);
    std::set<std::string> texts;
    for (const auto& path : results) texts.insert(contents(path));
    EXPECT_EQ(texts.size(), 8u);
    EXPECT_EQ(names(folder.path).size(), 8u);
}

TEST(AtomicWrite, LongNamesAndPermissions) {
    TemporaryFolder folder;
    const auto target = folder.path / (std::string(250, 'a') + ".jpg");
    EXPECT_EQ(writeAtomically(target, "x"), target);
    const mode_t old = ::umask(022);
    const auto shared = writeAtomically(folder.path / "p.jpg", "x", WriteOptions{Placement::replace, "-", 0666});
    ::umask(old);
    EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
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
