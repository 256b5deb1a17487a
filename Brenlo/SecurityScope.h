#pragma once

// Access to places the user chose. This system runs without a sandbox: access is whatever the
// file permissions give, so starting access grants nothing and always succeeds. Bookmarks are
// the platform's bookmark data, which remember a place across runs.

#include <filesystem>
#include <optional>

#include "Brenlo/UserDefaults.h"

namespace brenlo {

struct SecurityScope {
    // Always true; callers never close access.
    static bool startAccessing(const std::filesystem::path& url);

    // Bookmark data for the place, or nothing when it cannot be examined. `readOnly` changes
    // nothing here: bookmarks carry no rights.
    static std::optional<Data> bookmark(const std::filesystem::path& url, bool readOnly);
};

} // namespace brenlo
