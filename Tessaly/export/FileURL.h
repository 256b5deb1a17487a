#pragma once

// Folders and files are absolute paths in memory and "file" URLs in stored JSON
// ("file:///home/ana/Pictures/Out%20Web/"), so that any byte of a Linux name survives.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The URL of an absolute path; a folder's URL ends in "/". Bytes outside the unreserved and
// path characters are percent-encoded.
std::string fileURLString(const std::filesystem::path& path, bool isDirectory);

// The path of a "file" URL with an empty or "localhost" host and an absolute path. Nothing for
// any other text: another scheme, a relative path, a malformed escape, or an encoded NUL
// (which would cut the path short at the system call).
std::optional<std::filesystem::path> pathFromFileURL(std::string_view text);

} // namespace tessaly
