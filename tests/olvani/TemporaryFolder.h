/*
 * Ties a scratch directory's lifetime to a C++ object: the constructor creates it or aborts the
 * process, and the destructor deletes the tree without reporting errors.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

// A fresh folder under /tmp (short, so socket paths fit), removed with its contents.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = "/tmp/olvani-XXXXXX";
        // mkdtemp writes the generated name over the X's in place, so pattern names the real
        // folder once this returns.
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // remove_all cannot empty a folder its owner may not write or enter, so access is restored
        // first.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};
