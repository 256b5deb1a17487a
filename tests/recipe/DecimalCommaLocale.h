/*
 * Runs each test of a derived fixture with a decimal comma in force, so that number handling that
 * depends on the locale shows itself. Set-up switches the process locale and tear-down puts the
 * classic one back.
 */
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>

extern char** environ;

// Makes de_DE.UTF-8 the process locale, compiling it into a private folder when the system
// lacks it (the locale sources come with Debian's `locales` package).
class DecimalCommaLocale : public ::testing::Test {
protected:
    static constexpr const char* name = "de_DE.UTF-8";

    void SetUp() override {
        if (!std::setlocale(LC_ALL, name)) {
            // The process id keeps test processes running in parallel apart. A non-empty folder
            // also tells TearDown that there is something to undo.
            folder = std::filesystem::temp_directory_path() / ("vodaz-locale-" + std::to_string(getpid()));
            std::filesystem::create_directories(folder);
            const std::string target = (folder / name).string();
            const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
            pid_t pid = 0;
            if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
                int status = 0;
                waitpid(pid, &status, 0);
            }
            // Has to be set before the locale is opened by name below, since the C library
            // searches this folder then.
            setenv("LOCPATH", folder.c_str(), 1);
        }
        // Throws if the locale is still missing. Installing a named locale also sets the C locale,
        // which snprintf follows.
        std::locale::global(std::locale(name));
        char text[16];
        std::snprintf(text, sizeof text, "%.2f", 0.3);
        ASSERT_STREQ(text, "0,30") << "the locale's decimal separator is not in effect";
    }

    void TearDown() override {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
        if (!folder.empty()) {
            unsetenv("LOCPATH");
            std::filesystem::remove_all(folder);
        }
    }

    std::filesystem::path folder;
};
