#include "Tessaly/export/PlanningTypes.h"

#include <sys/stat.h>

#include "Tessaly/export/DateText.h"

namespace tessaly {

std::string pathKey(const URL& url) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(url, error);
    if (error) resolved = std::filesystem::absolute(url, error).lexically_normal();
    return lowercased(resolved.native());
}

std::string PathKeys::operator()(const URL& url) {
    const URL name = url.filename();
    if (name.empty() || name == "." || name == "..") return pathKey(url);
    // A link's key is its target's.
    struct stat info {};
    if (::lstat(url.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return pathKey(url);
    const URL parent = url.parent_path();
    auto found = resolvedFolders_.find(parent.native());
    if (found == resolvedFolders_.end()) {
        std::error_code error;
        auto resolved = std::filesystem::weakly_canonical(parent, error);
        if (error) resolved = std::filesystem::absolute(parent, error).lexically_normal();
        found = resolvedFolders_.emplace(parent.native(), std::move(resolved)).first;
    }
    return lowercased((found->second / name).native());
}

} // namespace tessaly
