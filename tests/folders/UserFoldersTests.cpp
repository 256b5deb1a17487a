#include "platform/folders/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pwd.h>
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
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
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

std::string passwordHome() {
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
        const auto runtime = runtimeFolder();
        EXPECT_EQ(runtime ? std::optional(runtime->string()) : std::nullopt, c.expectedRuntime);
    }
}

} // namespace
