#pragma once

// Reading files that come from outside (a picture the user chose, a photo in a folder) without
// ever hanging: the name is opened without blocking, so a FIFO or a device that took its place
// cannot hold the reader, and only what turns out to be a regular file is read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

namespace platform::files {

// The whole file, or nothing when it cannot be opened or read, is not a regular file or is
// larger than `maximumBytes`.
std::optional<std::vector<std::uint8_t>> readRegularFile(
    const std::filesystem::path& path, std::size_t maximumBytes = std::numeric_limits<std::size_t>::max());

} // namespace platform::files
