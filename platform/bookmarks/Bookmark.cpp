/*
 * Packs a file's absolute path and identity into a flat run of bytes, and later turns such bytes
 * back into a path. The layout is an 11-byte tag, three little-endian 64-bit numbers, then the
 * path up to the end, so the writer and the reader must change together. Resolving follows the
 * stored path; the identity only decides whether the result is stale.
 */
#include "platform/bookmarks/Bookmark.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace platform::bookmarks {
namespace {

constexpr char magic[] = "vzbookmark1";
constexpr std::size_t magicSize = sizeof(magic) - 1;
// 11 + 3 * 8 = 35: the path starts at offset 35 and carries no length or terminator of its own.
constexpr std::size_t fixedSize = magicSize + 3 * 8;

void put64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

std::uint64_t get64(const std::uint8_t* in) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t(in[i]) << (8 * i);
    return value;
}

std::uint64_t nanoseconds(const struct stat& info) {
    return std::uint64_t(info.st_mtim.tv_sec) * 1000000000ULL + std::uint64_t(info.st_mtim.tv_nsec);
}

} // namespace

std::vector<std::uint8_t> bookmarkData(const std::filesystem::path& file) {
    const auto path = std::filesystem::absolute(file);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw std::filesystem::filesystem_error("Cannot bookmark", path, std::error_code(errno, std::generic_category()));
    std::vector<std::uint8_t> out(magic, magic + magicSize);
    put64(out, std::uint64_t(info.st_dev));
    put64(out, std::uint64_t(info.st_ino));
    put64(out, nanoseconds(info));
    const std::string text = path.string();
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::optional<ResolvedBookmark> resolveBookmark(const std::vector<std::uint8_t>& data, ResolutionOptions) {
    // Exactly 35 bytes would leave an empty path, so that is refused too and front() below has a
    // character to read.
    if (data.size() <= fixedSize || std::memcmp(data.data(), magic, magicSize) != 0) return std::nullopt;
    const std::string text(data.begin() + fixedSize, data.end());
    // stat would stop at an embedded NUL and examine a shorter path than the one returned.
    if (text.find('\0') != std::string::npos || text.front() != '/') return std::nullopt;
    struct stat info {};
    if (::stat(text.c_str(), &info) != 0) return std::nullopt;
    const std::uint8_t* fields = data.data() + magicSize;
    // Both must match, since inode numbers repeat across devices.
    const bool sameFile = get64(fields) == std::uint64_t(info.st_dev) && get64(fields + 8) == std::uint64_t(info.st_ino);
    return ResolvedBookmark{text, !sameFile};
}

} // namespace platform::bookmarks
