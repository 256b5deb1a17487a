/*
 * Builds a file's identity from one look at the file system and hashes it for use as a key in
 * unordered containers.
 */
#include "Tessaly/render/FileIdentity.h"

#include "recipe/Hashing.h"

#include <sys/stat.h>

namespace tessaly {

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& url) {
    // One stat call reads size and date together.
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file counts, while a folder gives
    // nothing.
    if (::stat(url.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    const auto since = std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
    return FileIdentity(static_cast<std::int64_t>(status.st_size),
                        veldra::Date(std::chrono::duration_cast<veldra::Date::duration>(since)));
}

} // namespace tessaly

std::size_t std::hash<tessaly::FileIdentity>::operator()(const tessaly::FileIdentity& identity) const noexcept {
    // Stays empty without a date, so equal identities hand equal values to the hash.
    std::optional<long long> ticks;
    if (identity.modificationDate()) {
        ticks = identity.modificationDate()->time_since_epoch().count();
    }
    return veldra::hashValues(static_cast<long long>(identity.size()), ticks);
}
