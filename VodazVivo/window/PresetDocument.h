#pragma once

// The bytes of one preset file, as the export panel writes them, and where a folder panel
// starts. The document knows nothing of its content and never validates it.

#include <filesystem>
#include <optional>
#include <string>

class QFileDialog;

namespace vodaz {

struct PresetDocument {
    std::string data;

    // A regular file's contents; empty bytes for anything else (a folder, a missing file).
    static PresetDocument read(const std::filesystem::path& file);
    // Writes `data` unchanged under a temporary name, then moves it into place. Throws what
    // platform::files::writeAtomically throws.
    void write(const std::filesystem::path& file) const;
};

// The folder a panel should open in: the given one unless it is missing or lies on protected
// media (a memory card, a read-only volume); the user's pictures folder otherwise. Whether the
// folder exists is not tested.
std::filesystem::path startFolder(const std::optional<std::filesystem::path>& folder);
void setStartFolder(QFileDialog& panel, const std::optional<std::filesystem::path>& folder);

} // namespace vodaz
