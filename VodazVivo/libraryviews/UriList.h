#pragma once

// File paths as "text/uri-list" bytes and back, byte for byte: a name that is not UTF-8 keeps
// its bytes through percent-encoding.

#include <filesystem>
#include <optional>
#include <vector>

#include <QByteArray>

namespace vodaz::uriList {

inline constexpr char mimeType[] = "text/uri-list";

// One "file://" URL per path, each line ending in CR LF.
QByteArray encode(const std::vector<std::filesystem::path>& paths);
// Each URL of the list in order: its path when it is a local file URL (no host, or
// "localhost"), else none. Comment and empty lines are skipped.
std::vector<std::optional<std::filesystem::path>> decode(const QByteArray& bytes);

} // namespace vodaz::uriList
