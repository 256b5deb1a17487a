/*
 * Stores folders in the user defaults as platform bookmark data and turns them back into paths on
 * demand. BookmarkList packs several bookmarks into one value, while BookmarkedLocation keeps a
 * single bookmark as it is. Paths are standardized both before a bookmark is made and after one is
 * resolved, which lets two spellings of a folder compare equal. Neither class caches what it read,
 * so a load goes back to the defaults.
 */
#include "Brenlo/BookmarkList.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/bookmarks/Bookmark.h"

namespace brenlo {

namespace fs = std::filesystem;

namespace {

// The list's bytes: for each bookmark, newest first, its length (4 bytes, little-endian)
// and its bytes. Reading stops at the first entry that does not fit.
Data encodedList(const std::vector<Data>& entries) {
    Data out;
    for (const auto& entry : entries) {
        const auto size = std::uint32_t(entry.size());
        // Lowest byte first: an entry of 300 bytes gets the prefix 2C 01 00 00, which decodedList
        // reverses.
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(size >> (8 * i)));
        out.insert(out.end(), entry.begin(), entry.end());
    }
    return out;
}

std::vector<Data> decodedList(const Data& bytes) {
    std::vector<Data> entries;
    std::size_t at = 0;
    // `at` never passes the end, so the subtraction cannot wrap; one to three leftover bytes end
    // the loop.
    while (bytes.size() - at >= 4) {
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= std::uint32_t(bytes[at + i]) << (8 * i);
        at += 4;
        if (size > bytes.size() - at) break;
        entries.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
        at += size;
    }
    return entries;
}

fs::path standardized(const fs::path& path) {
    fs::path result = fs::absolute(path).lexically_normal();
    // A trailing slash leaves an empty file name: "/photos/trip/" becomes "/photos/trip", while
    // the root "/" stays as it is.
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path()) result = result.parent_path();
    return result;
}

std::optional<fs::path> resolvedPath(const Data& bookmark) {
    auto resolved = platform::bookmarks::resolveBookmark(bookmark, platform::bookmarks::ResolutionOptions::withSecurityScope);
    if (!resolved) return std::nullopt;
    return standardized(resolved->path);
}

} // namespace

BookmarkList::BookmarkList(std::string key, std::size_t limit, std::shared_ptr<UserDefaults> defaults)
    : key_(std::move(key)), limit_(limit), defaults_(std::move(defaults)) {
    if (!defaults_) throw std::invalid_argument("BookmarkList needs user defaults");
}

std::vector<Data> BookmarkList::entries() const {
    const auto bytes = defaults_->data(key_);
    return bytes ? decodedList(*bytes) : std::vector<Data>{};
}

std::vector<fs::path> BookmarkList::load() const {
    std::vector<fs::path> folders;
    for (const auto& entry : entries()) {
        // Only folders that resolved count toward the limit, not the entries skipped on the way.
        if (folders.size() == limit_) break;
        if (auto path = resolvedPath(entry); path && std::find(folders.begin(), folders.end(), *path) == folders.end())
            folders.push_back(std::move(*path));
    }
    return folders;
}

void BookmarkList::add(const fs::path& url) const {
    const fs::path folder = standardized(url);
    // Made before the stored list is touched, so when this throws, the list stays as it was.
    std::vector<Data> updated{platform::bookmarks::bookmarkData(folder)};
    for (auto& entry : entries()) {
        if (updated.size() >= limit_) break;
        // An entry that does not resolve gives nothing, which equals no folder, so it is kept and
        // takes up a place in the limit.
        if (resolvedPath(entry) == folder) continue;
        updated.push_back(std::move(entry));
    }
    // Matters only for a limit of 0, where the new entry alone is already too many and an empty
    // list is stored.
    if (updated.size() > limit_) updated.resize(limit_);
    defaults_->setData(key_, encodedList(updated));
}

void BookmarkList::clear() const { defaults_->removeObject(key_); }

BookmarkedLocation::BookmarkedLocation(std::string key, std::shared_ptr<UserDefaults> defaults)
    : key_(std::move(key)), defaults_(std::move(defaults)) {
    if (!defaults_) throw std::invalid_argument("BookmarkedLocation needs user defaults");
}

std::optional<fs::path> BookmarkedLocation::load() const {
    const auto bytes = defaults_->data(key_);
    if (!bytes) return std::nullopt;
    return resolvedPath(*bytes);
}

std::optional<fs::path> BookmarkedLocation::loadUnchanged() const {
    const auto bytes = defaults_->data(key_);
    if (!bytes) return std::nullopt;
    const auto resolved =
        platform::bookmarks::resolveBookmark(*bytes, platform::bookmarks::ResolutionOptions::withSecurityScope);
    // load ignores isStale and returns the path anyway; here a stale bookmark counts as no
    // location.
    if (!resolved || resolved->isStale) return std::nullopt;
    return standardized(resolved->path);
}

void BookmarkedLocation::save(const std::optional<fs::path>& url) const {
    if (!url) {
        defaults_->removeObject(key_);
        return;
    }
    defaults_->setData(key_, platform::bookmarks::bookmarkData(standardized(*url)));
}

} // namespace brenlo
