#pragma once

#include "Tessaly/render/FileIdentity.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tessaly {

using FileBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The bytes of the most recently used files, read once and decoded many times; a copy is used
// only while the file's identity is unchanged. Files are read into memory, never mapped: a
// mapped file on a card that is pulled out would bring the process down. Operations run one at
// a time, disk reads included.
class FileDataCache {
public:
    struct Entry {
        std::optional<FileIdentity> identity;
        FileBytes data;
    };

    explicit FileDataCache(int limit) : limit_(limit) {}

    // Throws std::filesystem::filesystem_error when the file cannot be read; the cache then
    // stays as it was.
    FileBytes data(const std::filesystem::path& url);

    std::unordered_map<std::filesystem::path, Entry> storage() const;
    std::vector<std::filesystem::path> order() const; // least recently used first
    int limit() const { return limit_; }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::filesystem::path, Entry> storage_;
    std::vector<std::filesystem::path> order_;
    const int limit_;
};

// The whole file in memory; throws std::filesystem::filesystem_error.
FileBytes readWholeFile(const std::filesystem::path& url);

} // namespace tessaly
