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

// Sets the three variables for one case and restores them afterwards.
class Environment {
public:
    Environment(const char* home, const char* data, const char* config) {
        set("HOME", home);
        set("XDG_DATA_HOME", data);
        set("XDG_CONFIG_HOME", config);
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
        const char *home, *data, *config;
        std::string expectedHome, expectedData, expectedConfig;
    };
    const std::string account = passwordHome();
    const Case cases[] = {
        {"/h", nullptr, nullptr, "/h", "/h/.local/share", "/h/.config"},
        {"/h", "/d", "/c", "/h", "/d", "/c"},
        // Empty and relative values are ignored.
        {"/h", "", "", "/h", "/h/.local/share", "/h/.config"},
        {"/h", "data", "conf", "/h", "/h/.local/share", "/h/.config"},
        {"relative", nullptr, nullptr, account, account + "/.local/share", account + "/.config"},
        {nullptr, "/d", nullptr, account, "/d", account + "/.config"},
    };
    for (const auto& c : cases) {
        Environment environment(c.home, c.data, c.config);
        SCOPED_TRACE(std::string(c.home ? c.home : "(unset)") + " " + (c.data ? c.data : "(unset)"));
        EXPECT_EQ(homeFolder(), c.expectedHome);
        EXPECT_EQ(dataFolder(), c.expectedData);
        EXPECT_EQ(configFolder(), c.expectedConfig);
    }
}

} // namespace
