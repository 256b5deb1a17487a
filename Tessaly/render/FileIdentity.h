#pragma once

#include "recipe/Date.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace tessaly {

// One version of a file, told apart by size and content modification date. Caches of
// anything derived from a photo file use it to notice that the file changed.
class FileIdentity {
public:
    // Nothing when the file's size cannot be read (missing, unreadable, not a regular file).
    static std::optional<FileIdentity> of(const std::filesystem::path& url);

    FileIdentity(std::int64_t size, std::optional<veldra::Date> modificationDate)
        : size_(size), modificationDate_(modificationDate) {}

    std::int64_t size() const { return size_; }
    const std::optional<veldra::Date>& modificationDate() const { return modificationDate_; }

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;

private:
    std::int64_t size_;
    std::optional<veldra::Date> modificationDate_;
};

} // namespace tessaly

template <>
struct std::hash<tessaly::FileIdentity> {
    std::size_t operator()(const tessaly::FileIdentity& identity) const noexcept;
};
