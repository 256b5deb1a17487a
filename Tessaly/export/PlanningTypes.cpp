/*
 * Keeps the output names of one batch apart. Paths are compared through lower-cased, resolved
 * keys; the sources' keys are reserved first, `propose` then reserves a name per photo, and
 * `resolve` turns the proposal and the user's answer into a write job or nothing.
 */
#include "Tessaly/export/PlanningTypes.h"

#include <sys/stat.h>

#include "platform/files/AtomicFile.h"

#include "Tessaly/export/DateText.h"

namespace tessaly {

std::string pathKey(const URL& url) {
    // Resolves the part of the path that exists and appends the rest, so outputs not yet written
    // get keys too.
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(url, error);
    if (error) resolved = std::filesystem::absolute(url, error).lexically_normal();
    return lowercased(resolved.native());
}

std::string PathKeys::operator()(const URL& url) {
    const URL name = url.filename();
    // These names cannot simply be appended to a cached folder, since they would change which
    // folder is meant.
    if (name.empty() || name == "." || name == "..") return pathKey(url);
    // A link's key is its target's.
    struct stat info {};
    // `lstat` looks at the link itself, where `stat` would follow it and never report one.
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

namespace SaveAsJPEG {

NameReservations::NameReservations(const std::vector<URL>& sources, std::string separator, URLPredicate fileExists,
                                   URLPredicate isVodazOutput)
    : separator_(std::move(separator)), fileExists_(std::move(fileExists)), isVodazOutput_(std::move(isVodazOutput)) {
    // `keys_` is declared last but is already constructed when this body runs; filling the set in
    // the initializer list would use it too early.
    for (const auto& source : sources) sources_.insert(keys_(source));
    reserved_ = sources_;
}

// Only finds a name; the caller must reserve it, or the next search can return the same one.
URL NameReservations::freeNumberedURL(const URL& url) {
    return platform::files::firstFreeNumbered(url, separator_, [&](const URL& candidate) {
        return reserved_.count(keys_(candidate)) != 0 || fileExists_(candidate);
    });
}

Proposal NameReservations::propose(const URL& source, URL candidate) {
    auto key = keys_(candidate);
    // A numbered name is already free on disk, so a conflict normally arises only when the
    // candidate is kept as it was.
    if (reserved_.count(key) != 0) {
        candidate = freeNumberedURL(candidate);
        key = keys_(candidate);
    }
    reserved_.insert(std::move(key));
    const bool conflict = fileExists_(candidate);
    return {source, std::move(candidate), conflict};
}

std::optional<Job> NameReservations::resolve(const Proposal& proposal, Conflict answer) {
    if (!proposal.conflict) return Job(proposal.source, proposal.destination, false);
    if (answer == Conflict::skip) return std::nullopt;
    // A replace that fails either test falls through to the numbered name below, exactly like
    // keepBoth.
    if (answer == Conflict::replace && sources_.count(keys_(proposal.destination)) == 0 &&
        isVodazOutput_(proposal.destination))
        return Job(proposal.source, proposal.destination, true);
    URL renamed = freeNumberedURL(proposal.destination);
    reserved_.insert(keys_(renamed));
    return Job(proposal.source, std::move(renamed), false);
}

} // namespace SaveAsJPEG
} // namespace tessaly
