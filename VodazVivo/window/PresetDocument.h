#pragma once

// The bytes of one preset file, as the export panel writes them. The document knows nothing of
// its content and never validates it.

#include <filesystem>
#include <string>

namespace vodaz {

struct PresetDocument {
    std::string data;

    // A regular file's contents; empty bytes for anything else (a folder, a missing file).
    static PresetDocument read(const std::filesystem::path& file);
    // Writes `data` unchanged under a temporary name, then moves it into place. Throws what
    // platform::files::writeAtomically throws.
    void write(const std::filesystem::path& file) const;
};

} // namespace vodaz
