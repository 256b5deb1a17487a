/*
 * Answers access requests with a fixed yes and turns a filesystem error from the platform's
 * bookmark call into an empty result.
 */
#include "Brenlo/SecurityScope.h"

#include "platform/bookmarks/Bookmark.h"

namespace brenlo {

bool SecurityScope::startAccessing(const std::filesystem::path&) { return true; }

std::optional<Data> SecurityScope::bookmark(const std::filesystem::path& url, bool) {
    try {
        return platform::bookmarks::bookmarkData(url);
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

} // namespace brenlo
