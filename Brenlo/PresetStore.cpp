/*
 * Keeps user presets as separate files in one folder and merges them with the built-in ones for
 * listing. The identifier ties the parts together: fileURL turns it into a file name, storedID
 * turns a file name back into it, and isBuiltInID guards the built-in ones against writing and
 * deleting. Importing reads and decodes a foreign file first and then goes through save, so it
 * obeys the same guard. Nothing is cached, so a listing reads the folder again.
 */
#include "Brenlo/PresetStore.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include <unistd.h>

#include "Brenlo/StoredFile.h"
#include "platform/files/AtomicFile.h"
#include "platform/folders/UserFolders.h"
#include "recipe/JSONCoding.h"
#include "recipe/Localization.h"

namespace brenlo {

namespace fs = std::filesystem;
using detail::quoted;
using detail::substituted;
using veldra::localized;
using veldra::Preset;

namespace {

// A preset holds a recipe and a few names; anything near this is not one.
constexpr std::size_t maximumPresetBytes = std::size_t(16) << 20;

// Checks the identifier itself, because the isBuiltIn flag of a preset passed in may be unset
// although its identifier belongs to a built-in one.
bool isBuiltInID(const veldra::UUID& id) {
    const auto& builtIn = Preset::builtIn();
    return std::any_of(builtIn.begin(), builtIn.end(), [&](const Preset& preset) { return preset.id == id; });
}

// The identifier a stored file's name gives, only in the form this store writes.
std::optional<veldra::UUID> storedID(const fs::path& file) {
    if (file.extension() != "." + std::string(Preset::fileExtension)) return std::nullopt;
    const std::string stem = file.stem().string();
    const auto id = veldra::UUID::fromString(stem);
    // Parsing alone could accept another spelling of the same identifier. Comparing with the
    // canonical text admits only names that fileURL would produce, so a listed preset is one that
    // save and delete_ can reach.
    if (!id || id->uuidString() != stem) return std::nullopt;
    return id;
}

// Lowers only the ASCII letters A to Z. Bytes of multi-byte UTF-8 characters pass unchanged, so
// the text stays valid and the result does not depend on the locale.
std::string folded(const std::string& text) {
    std::string result = text;
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return result;
}

PresetStoreError builtInError() {
    return {PresetStoreError::Kind::builtIn, {},
            localized("Built-in presets can\u2019t be changed or deleted.", "Error: saving or deleting a built-in preset")};
}

PresetStoreError writeError(const fs::path& file, std::error_code code) {
    return {PresetStoreError::Kind::writeFailed, code,
            substituted(localized("The preset file %@ couldn\u2019t be changed: %@.",
                                  "Error: saving or deleting a preset file failed; the cause follows"),
                        {quoted(file.string()), code.message()})};
}

PresetStoreError notAPresetError(const fs::path& file) {
    return {PresetStoreError::Kind::notAPreset, {},
            substituted(localized("%@ isn\u2019t a preset file that this version of Vodaz+ can read.",
                                  "Error: importing a file that is not a preset"),
                        {quoted(file.filename().string())})};
}

} // namespace

PresetStoreError::PresetStoreError(Kind kind, std::error_code code, const std::string& description)
    : std::runtime_error(description), kind_(kind), code_(code) {}

PresetStore::PresetStore(fs::path folderURL) : folderURL_(std::move(folderURL)) {}

fs::path PresetStore::defaultFolderURL() { return platform::folders::dataFolder() / "Vodaz" / "Presets"; }

fs::path PresetStore::fileURL(const veldra::UUID& id) const {
    return folderURL_ / (id.uuidString() + "." + std::string(Preset::fileExtension));
}

std::vector<Preset> PresetStore::all() const {
    std::vector<Preset> user;
    std::error_code code;
    // A folder that is missing or cannot be opened sets the code and skips the loop, leaving just
    // the built-in presets. An error on the way ends the listing with what was read so far.
    for (fs::directory_iterator entry(folderURL_, code), end; !code && entry != end; entry.increment(code)) {
        const auto id = storedID(entry->path());
        if (!id || isBuiltInID(*id)) continue;
        try {
            Preset preset = Preset::decode(detail::readStoredFile(entry->path(), maximumPresetBytes));
            // The file name wins over the identifier inside the file. Otherwise a copied or
            // renamed file could show up under an identifier whose file is a different one.
            preset.id = *id;
            preset.isBuiltIn = false;
            user.push_back(std::move(preset));
        } catch (const std::exception&) {
            // Unreadable or damaged: not offered, and kept for the user to look at.
        }
    }
    // Directory order is unspecified, so ties are broken until the order is fixed. "apple" and
    // "Apple" fold to the same text, then the plain comparison puts "Apple" first; equal names are
    // ordered by identifier.
    std::sort(user.begin(), user.end(), [](const Preset& a, const Preset& b) {
        const auto left = folded(a.name), right = folded(b.name);
        if (left != right) return left < right;
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    });
    std::vector<Preset> result = Preset::builtIn();
    result.insert(result.end(), std::make_move_iterator(user.begin()), std::make_move_iterator(user.end()));
    return result;
}

void PresetStore::save(const Preset& preset) const {
    if (preset.isBuiltIn || isBuiltInID(preset.id)) throw builtInError();
    // Encoding comes before any change on disk, so a preset that cannot be encoded leaves not even
    // a new folder behind.
    const std::string bytes = preset.encoded();
    const fs::path file = fileURL(preset.id);
    std::error_code code;
    fs::create_directories(folderURL_, code);
    if (code) throw writeError(file, code);
    try {
        platform::files::writeAtomically(file, std::string_view(bytes));
    } catch (const std::system_error& error) {
        throw writeError(file, error.code());
    }
}

void PresetStore::delete_(const Preset& preset) const {
    if (preset.isBuiltIn || isBuiltInID(preset.id)) throw builtInError();
    const fs::path file = fileURL(preset.id);
    // A file that is already gone is the wanted result, so ENOENT is not reported.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) throw writeError(file, {errno, std::generic_category()});
}

Preset PresetStore::importPreset(const fs::path& from) const {
    std::string bytes;
    try {
        bytes = detail::readStoredFile(from, maximumPresetBytes);
    } catch (const detail::StoredFileError& error) {
        // Something other than a regular file, or one over the size limit, is reported as not
        // being a preset; only a real read failure keeps its system error code.
        if (error.kind() != detail::StoredFileError::Kind::unreadable) throw notAPresetError(from);
        throw PresetStoreError(PresetStoreError::Kind::unreadable, error.code(),
                               substituted(localized("The file %@ can\u2019t be read: %@.",
                                                     "Error: importing a preset file that can't be read; the cause follows"),
                                           {quoted(from.filename().string()), error.code().message()}));
    }
    // Held as an optional so that decoding alone sits in the try block and the errors of save
    // below pass through unchanged.
    std::optional<Preset> preset;
    try {
        preset = Preset::decode(bytes);
    } catch (const veldra::PresetFileError&) {
        throw notAPresetError(from);
    } catch (const veldra::DecodingError&) {
        throw notAPresetError(from);
    }
    preset->isBuiltIn = false;
    // save would refuse a built-in identifier, so the import gets a fresh one. An identifier that
    // matches a user's preset is kept, and the import replaces that preset.
    if (isBuiltInID(preset->id)) preset->id = veldra::UUID();
    save(*preset);
    return *preset;
}

bool PresetStore::isPresetFile(const fs::path& file) {
    std::error_code code;
    // symlink_status looks at the link itself, so a link to a valid preset gives false; so does a
    // path with nothing there.
    if (!fs::is_regular_file(fs::symlink_status(file, code))) return false;
    try {
        Preset::decode(detail::readStoredFile(file, maximumPresetBytes));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace brenlo
