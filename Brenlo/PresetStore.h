#pragma once

// The user's presets, one file "<id>.vzpreset" per preset in one folder. The file name is the
// preset's identifier, never its name, so no name a user types can reach another path.
// Built-in presets come from the edit model; they are offered first and are never written or
// removed. A file that cannot be read as a preset is left out of the list and left in place.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "recipe/Preset.h"

namespace brenlo {

// what() is the description for users.
class PresetStoreError : public std::runtime_error {
public:
    enum class Kind {
        builtIn,     // a built-in preset cannot be changed or deleted
        unreadable,  // the file to import could not be read; code() holds errno where there is one
        notAPreset,  // the file to import is no preset file this version reads
        writeFailed, // saving or deleting failed; code() holds errno
    };

    PresetStoreError(Kind kind, std::error_code code, const std::string& description);

    Kind kind() const noexcept { return kind_; }
    std::error_code code() const noexcept { return code_; }

private:
    Kind kind_;
    std::error_code code_;
};

class PresetStore {
public:
    explicit PresetStore(std::filesystem::path folderURL);

    // "Vodaz/Presets" in the user's data folder.
    static std::filesystem::path defaultFolderURL();

    const std::filesystem::path& folderURL() const { return folderURL_; }

    // The built-in presets in their order, then the user's by name.
    std::vector<veldra::Preset> all() const;

    // Stores the preset, replacing the one with the same identifier. Throws PresetStoreError.
    void save(const veldra::Preset& preset) const;

    // Removes the user's preset with the preset's identifier; one that is not stored is no
    // error. Throws PresetStoreError.
    void delete_(const veldra::Preset& preset) const;

    // Reads a preset file, stores the preset and returns it as stored. A file carrying the
    // identifier of a built-in preset is stored under a new one. Throws PresetStoreError and
    // stores nothing when the file is not a preset.
    veldra::Preset importPreset(const std::filesystem::path& from) const;

    // Whether a regular file, not a link, is at the path and reads as a preset file (what an
    // export may replace). Never throws.
    static bool isPresetFile(const std::filesystem::path& file);

    // The file that holds (or would hold) the preset with this identifier.
    std::filesystem::path fileURL(const veldra::UUID& id) const;

private:
    std::filesystem::path folderURL_;
};

} // namespace brenlo
