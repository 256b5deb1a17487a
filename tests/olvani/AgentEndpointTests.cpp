/*
 * Checks where the agent's socket and token are placed and how the token file is created, replaced
 * and read. The fixture redirects the environment variables that decide the location, so files go
 * into a temporary folder. prepare() checks or makes the folder, writes a new token under a
 * temporary name and puts it in place of the old one; readToken() returns what is there. Several
 * tests limit the file size or change the umask to look at the moments in between.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Olvani/AgentEndpoint.h"
#include "platform/folders/UserFolders.h"
#include "tests/fixtures/Fixtures.h"

using fixtures::TemporaryFolder;

namespace fs = std::filesystem;
namespace AgentEndpoint = olvani::AgentEndpoint;

namespace {

// Points every location variable at a temporary folder for one test.
class AgentEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The values are copied into strings before setenv runs, because the pointer from getenv
        // may not survive a change to the environment.
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "HOME"}) {
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
        }
        ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("HOME", (folder / "home").c_str(), 1);
    }
    void TearDown() override {
        // All three are removed first, so a variable that was not set before the test is unset
        // again afterwards and not left at the temporary folder.
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "HOME"}) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Reads byte for byte, so a trailing line break would show up in a comparison. A missing file
    // reads as empty text.
    static std::string contents(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    static void write(const fs::path& path, const std::string& text) {
        // The stream is a temporary that closes at the end of the statement, so the text is in the
        // file when the next call reads it.
        std::ofstream(path, std::ios::binary) << text;
    }
    // Masks the status down to the permission bits, including the sticky bit, and follows symbolic
    // links.
    static fs::perms permissions(const fs::path& path) {
        return fs::status(path).permissions() & fs::perms::mask;
    }

    TemporaryFolder folder;

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace

TEST_F(AgentEndpointTest, LocationFollowsTheEnvironmentOnEachCall) {
    EXPECT_EQ(AgentEndpoint::directoryURL(), folder / "run" / "Revoz Ovu");
    EXPECT_EQ(AgentEndpoint::socketURL(), folder / "run" / "Revoz Ovu" / "agent.sock");
    EXPECT_EQ(AgentEndpoint::tokenURL(), folder / "run" / "Revoz Ovu" / "agent-token");
    // Without the variable: the login manager's folder for this user when there is a private
    // one (the user folders' tests cover which), else the data folder.
    ::unsetenv("XDG_RUNTIME_DIR");
    // Asked after the variable is removed. The answer depends on the machine running the test, so
    // both outcomes are allowed for below.
    const auto login = platform::folders::runtimeFolder();
    // An empty or relative value counts as not set.
    for (const char* unusable : {"", "relative/run"}) {
        ::setenv("XDG_RUNTIME_DIR", unusable, 1);
        EXPECT_EQ(AgentEndpoint::directoryURL(), login.value_or(folder / "data") / "Revoz Ovu") << unusable;
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(AgentEndpoint::directoryURL(), login.value_or(folder / "home" / ".local" / "share") / "Revoz Ovu");
}

TEST_F(AgentEndpointTest, PrepareMakesAPrivateFolderAndToken) {
    const auto token = AgentEndpoint::prepare();
    // 64 lowercase hexadecimal digits, which is 32 bytes.
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(permissions(AgentEndpoint::directoryURL()), fs::perms::owner_all);
    EXPECT_EQ(permissions(folder / "run"), fs::perms::owner_all);
    EXPECT_EQ(permissions(AgentEndpoint::tokenURL()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(contents(AgentEndpoint::tokenURL()), token);
    EXPECT_EQ(AgentEndpoint::readToken(), token);

    std::set<std::string> tokens{token};
    for (int round = 0; round < 20; ++round) {
        const auto next = AgentEndpoint::prepare();
        // insert reports false for a value already in the set, so a repeated token fails here.
        EXPECT_TRUE(tokens.insert(next).second);
        EXPECT_EQ(contents(AgentEndpoint::tokenURL()), next);
    }
    // Nothing but the token file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(AgentEndpoint::directoryURL()), fs::directory_iterator()), 1);
}

TEST_F(AgentEndpointTest, AnExistingFolderKeepsItsPermissions) {
    fs::create_directories(AgentEndpoint::directoryURL());
    // Set explicitly, because the mode given by create_directories depends on the umask. 0755 lets
    // others read but not write, which prepare() accepts without tightening it.
    fs::permissions(AgentEndpoint::directoryURL(), fs::perms(0755));
    EXPECT_NO_THROW(AgentEndpoint::prepare());
    EXPECT_EQ(permissions(AgentEndpoint::directoryURL()), fs::perms(0755));
}

TEST_F(AgentEndpointTest, RefusesAFolderOthersCanChange) {
    fs::create_directories(AgentEndpoint::directoryURL());
    // Writable by the group, by others, and by everyone with the sticky bit. The sticky bit does
    // not make the folder acceptable.
    for (const auto mode : {fs::perms(0770), fs::perms(0707), fs::perms(01777)}) {
        fs::permissions(AgentEndpoint::directoryURL(), mode);
        EXPECT_THROW(AgentEndpoint::prepare(), olvani::AgentEndpointError);
        EXPECT_FALSE(fs::exists(AgentEndpoint::tokenURL()));
    }
    // Back to a private mode, so that ownership is the only ground for refusal in the next step.
    fs::permissions(AgentEndpoint::directoryURL(), fs::perms(0700));
    // Giving a folder to another user takes root rights, so an ordinary run passes over this part.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(AgentEndpoint::directoryURL().c_str(), 65534, 65534), 0);
        try {
            AgentEndpoint::prepare();
            ADD_FAILURE();
        } catch (const olvani::AgentEndpointError& error) {
            EXPECT_NE(std::string(error.what()).find("belongs to another user"), std::string::npos);
        }
    }
    fs::remove_all(AgentEndpoint::directoryURL());
    fs::create_directories(folder / "run");
    // The link leads to a real folder, created on the next line, and is refused all the same:
    // prepare() does not accept a link in place of its folder.
    fs::create_symlink(folder / "elsewhere", AgentEndpoint::directoryURL());
    fs::create_directories(folder / "elsewhere");
    EXPECT_THROW(AgentEndpoint::prepare(), olvani::AgentEndpointError);
}

TEST_F(AgentEndpointTest, AFailedWriteKeepsTheOldToken) {
    const auto first = AgentEndpoint::prepare();
    {
        // The 64-character token cannot fit in 10 bytes, so the write fails part way. The old
        // token survives because the new one is written to a separate file, and the count below
        // shows that this file is removed again.
        const fixtures::FileSizeLimit limit(10);
        EXPECT_THROW(AgentEndpoint::prepare(), olvani::AgentEndpointError);
    }
    EXPECT_EQ(AgentEndpoint::readToken(), first);
    EXPECT_EQ(std::distance(fs::directory_iterator(AgentEndpoint::directoryURL()), fs::directory_iterator()), 1);
}

namespace {

// What the folder held while a write of the token was under way.
std::filesystem::path watchedFolder;
std::vector<std::pair<unsigned, std::uintmax_t>> temporariesSeen;  // mode, size

// Runs in the writing thread, inside its write call (not inside an allocation), so it may look.
void recordTemporaries(int) {
    // The finished token of the earlier call lies in the same folder and is skipped by name,
    // leaving only files still being written.
    for (const auto& entry : fs::directory_iterator(watchedFolder))
        if (entry.path().filename() != "agent-token")
            temporariesSeen.emplace_back(static_cast<unsigned>(entry.status().permissions() & fs::perms::mask),
                                         entry.file_size());
}

}  // namespace

TEST_F(AgentEndpointTest, TheTokenIsPrivateFromItsFirstByte) {
    AgentEndpoint::prepare();
    // The handler receives nothing but the signal number, so the folder and the results are passed
    // through globals that must be set before the limit.
    watchedFolder = AgentEndpoint::directoryURL();
    temporariesSeen.clear();
    // A permissive umask, and a size limit that stops the write after 10 bytes: the signal
    // the limit sends shows the half-written file as any other user could find it.
    const mode_t previousMask = ::umask(0);
    {
        const fixtures::FileSizeLimit limit(10, recordTemporaries);
        EXPECT_THROW(AgentEndpoint::prepare(), olvani::AgentEndpointError);
    }
    ::umask(previousMask);

    // One signal with one temporary file in the folder gives exactly one record. Its mode is
    // already 0600 when only the 10 permitted bytes have been written.
    ASSERT_EQ(temporariesSeen.size(), 1u);
    EXPECT_EQ(temporariesSeen[0].first, 0600u);
    EXPECT_EQ(temporariesSeen[0].second, 10u);

    // Under a permissive umask the finished file is private too.
    const mode_t mask = ::umask(0);
    AgentEndpoint::prepare();
    ::umask(mask);
    EXPECT_EQ(permissions(AgentEndpoint::tokenURL()), fs::perms::owner_read | fs::perms::owner_write);
}

// A missing or unreadable token gives nothing, while a blank file gives an empty string, so
// callers can tell the two apart. The content is only trimmed, not checked for length or digits;
// bytes that are not valid UTF-8 also give nothing.
TEST_F(AgentEndpointTest, ReadTokenTrimsAndNeverFails) {
    EXPECT_EQ(AgentEndpoint::readToken(), std::nullopt);
    fs::create_directories(AgentEndpoint::directoryURL());
    const std::string token(64, 'c');
    const struct {
        std::string file;
        std::optional<std::string> read;
    } cases[] = {
        {token + "\n", token},
        {"  " + token + " \r\n", token},
        {"", std::string()},
        {" \n", std::string()},
        {"not checked", "not checked"},
        {"\xFF\xFE", std::nullopt},
    };
    for (const auto& c : cases) {
        write(AgentEndpoint::tokenURL(), c.file);
        EXPECT_EQ(AgentEndpoint::readToken(), c.read) << c.file;
    }
    fs::remove(AgentEndpoint::tokenURL());
    // A folder in the token's place makes the read itself fail, which must not throw either.
    fs::create_directory(AgentEndpoint::tokenURL());
    EXPECT_EQ(AgentEndpoint::readToken(), std::nullopt);
}
