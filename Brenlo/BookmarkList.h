#pragma once

// Remembered folders in the user's settings: a list under one key (recent folders), and a
// single location under one key (the export folder, a card's root). Each is kept as bookmark
// data, so a folder that was replaced by another at the same path is noticed.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brenlo/UserDefaults.h"

namespace brenlo {

class BookmarkList {
public:
    BookmarkList(std::string key, std::size_t limit, std::shared_ptr<UserDefaults> defaults);

    const std::string& key() const { return key_; }
    std::size_t limit() const { return limit_; }

    // The remembered folders, newest first. One whose path is gone is left out, and kept:
    // a drive that is not mounted now may come back.
    std::vector<std::filesystem::path> load() const;

    // Puts the folder first, removing an older entry of the same path and the oldest beyond
    // the limit. Throws std::filesystem::filesystem_error when the folder cannot be examined.
    void add(const std::filesystem::path& url) const;

    // Forgets every folder of the list.
    void clear() const;

private:
    std::vector<Data> entries() const;

    std::string key_;
    std::size_t limit_;
    std::shared_ptr<UserDefaults> defaults_;
};

class BookmarkedLocation {
public:
    BookmarkedLocation(std::string key, std::shared_ptr<UserDefaults> defaults);

    const std::string& key() const { return key_; }

    // The remembered location, or nothing when none is stored or its path is gone.
    std::optional<std::filesystem::path> load() const;
    // The same, and also nothing when another file or folder now stands at the path.
    std::optional<std::filesystem::path> loadUnchanged() const;

    // Remembers the location; nothing forgets it. Throws std::filesystem::filesystem_error
    // when the location cannot be examined (and then keeps what was stored).
    void save(const std::optional<std::filesystem::path>& url) const;

private:
    std::string key_;
    std::shared_ptr<UserDefaults> defaults_;
};

} // namespace brenlo
