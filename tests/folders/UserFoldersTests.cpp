/*
 * Checks how the home, data, config and runtime folders follow from four environment variables,
 * the user's password entry and the owner and mode of a login folder. Each case puts the process
 * into a known state with an Environment object, asks the folder functions while that object
 * lives, and gets the old values back when it goes. The runtime cases pass a temporary base
 * folder, so the machine's own login folder has no part in the results.
 */
#include "platform/folders/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::folders::configFolder;
using platform::folders::dataFolder;
using platform::folders::homeFolder;
using platform::folders::runtimeFolder;

// Sets the four variables for one case and restores them afterwards.
class Environment {
public:
    Environment(const char* home, const char* data, const char* config, const char* runtime) {
        set("HOME", home);
        set("XDG_DATA_HOME", data);
        set("XDG_CONFIG_HOME", config);
        set("XDG_RUNTIME_DIR", runtime);
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            // A variable that was absent is removed again, not left empty.
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    // A null value removes the variable while "" sets it to an empty string, which the cases tell
    // apart. The old value is copied first, because setenv may invalidate the pointer from getenv.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh folder standing in for /run/user, removed with everything in it.
struct LoginFolders {
    std::filesystem::path base;
    LoginFolders() {
        // mkdtemp writes the final name over the six X in place, so it needs a mutable string, and
        // pattern holds the real path afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "login-folders-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        base = pattern;
    }
    ~LoginFolders() { std::filesystem::remove_all(base); }
};

void makeFolder(const std::filesystem::path& folder, mode_t mode) {
    // The umask trims the mode given to mkdir but not the one given to chmod, so the cases get
    // exactly the bits they name.
    if (::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), mode) != 0) std::abort();
}

std::string passwordHome() {
    // getpwuid may reuse its storage, so the name is copied into the returned string; with no
    // entry or no folder in it the result is "/".
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/";
}

TEST(UserFolders, FollowTheBaseDirectoryRules) {
    struct Case {
        const char *home, *data, *config, *runtime;
        std::string expectedHome, expectedData, expectedConfig;
        std::optional<std::string> expectedRuntime;
    };
    const std::string account = passwordHome();
    // No login folder for this user there, so runtimeFolder follows the variable alone.
    const LoginFolders none;
    const Case cases[] = {
        {"/h", nullptr, nullptr, nullptr, "/h", "/h/.local/share", "/h/.config", std::nullopt},
        {"/h", "/d", "/c", "/r", "/h", "/d", "/c", "/r"},
        // Empty and relative values are ignored.
        {"/h", "", "", "", "/h", "/h/.local/share", "/h/.config", std::nullopt},
        {"/h", "data", "conf", "run", "/h", "/h/.local/share", "/h/.config", std::nullopt},
        {"relative", nullptr, nullptr, nullptr, account, account + "/.local/share", account + "/.config", std::nullopt},
        {nullptr, "/d", nullptr, nullptr, account, "/d", account + "/.config", std::nullopt},
    };
    for (const auto& c : cases) {
        Environment environment(c.home, c.data, c.config, c.runtime);
        SCOPED_TRACE(std::string(c.home ? c.home : "(unset)") + " " + (c.data ? c.data : "(unset)") + " " +
                     (c.runtime ? c.runtime : "(unset)"));
        EXPECT_EQ(homeFolder(), c.expectedHome);
        EXPECT_EQ(dataFolder(), c.expectedData);
        EXPECT_EQ(configFolder(), c.expectedConfig);
        // none.base holds no folder named after the user id, so "run" is passed over as relative
        // and the result is nullopt, while "/r" is returned as it stands.
        const auto runtime = runtimeFolder(none.base);
        EXPECT_EQ(runtime ? std::optional(runtime->string()) : std::nullopt, c.expectedRuntime);
    }
}

TEST(UserFolders, RuntimeFolderFallsBackToThePrivateLoginFolder) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        bool expected;
        std::function<void(const std::filesystem::path& folder)> make;
    };
    const Case cases[] = {
        {"private folder", true, [](const auto& folder) { makeFolder(folder, 0700); }},
        {"group may enter", false, [](const auto& folder) { makeFolder(folder, 0710); }},
        {"others may read", false, [](const auto& folder) { makeFolder(folder, 0704); }},
        {"missing", false, [](const auto&) {}},
        {"a file", false, [](const auto& folder) { ::close(::open(folder.c_str(), O_CREAT | O_WRONLY, 0600)); }},
        {"a link to a private folder", false,
         [](const auto& folder) {
             // The target matches the first case, so the link alone decides the refusal.
             makeFolder(folder.string() + "-target", 0700);
             std::filesystem::create_directory_symlink(folder.string() + "-target", folder);
         }},
        {"another user's", false,
         [root](const auto& folder) {
             makeFolder(folder, 0700);
             // Only root can give a folder away; others see their own folder refused for mode.
             if (root) {
                 if (::chown(folder.c_str(), 4242, 4242) != 0) std::abort();
             } else {
                 ::chmod(folder.c_str(), 0755);
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoginFolders login;
        // Named by the decimal user id, such as base/1000.
        const auto folder = login.base / std::to_string(::getuid());
        c.make(folder);
        {
            // Ends with its block, so the next Environment starts from the process's own values.
            Environment unset("/h", nullptr, nullptr, nullptr);
            const auto runtime = runtimeFolder(login.base);
            EXPECT_EQ(runtime ? std::optional(runtime->string()) : std::nullopt,
                      c.expected ? std::optional(folder.string()) : std::nullopt);
        }
        {
            // Where the variable is set, it is the runtime folder.
            Environment set("/h", nullptr, nullptr, "/r");
            // Holds in all cases: the login folder is not needed once the variable is absolute.
            EXPECT_EQ(runtimeFolder(login.base), std::filesystem::path("/r"));
        }
    }
}

} // namespace
