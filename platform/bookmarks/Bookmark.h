#pragma once

// Bookmarks: bytes that remember a file the user picked, so it can be found again later. They
// hold the absolute path and the file's identity then (device, inode, modification time). A
// bookmark resolves to its path while something is there; it is stale when the path now holds
// another file, so the caller can make it again. There is no sandbox here: resolving with
// security scope is the same as without.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform::bookmarks {

// Throws std::filesystem::filesystem_error when the file cannot be examined.
std::vector<std::uint8_t> bookmarkData(const std::filesystem::path& file);

struct ResolvedBookmark {
    std::filesystem::path path;
    bool isStale = false;
};

enum class ResolutionOptions { none, withSecurityScope };

// Nothing for bytes that are no bookmark, or when nothing is at the path any more.
std::optional<ResolvedBookmark> resolveBookmark(const std::vector<std::uint8_t>& data,
                                                ResolutionOptions options = ResolutionOptions::none);

} // namespace platform::bookmarks
