/*
 * Finds the user's pictures folder from the desktop's user-dirs file and derives the fall-back
 * export folder from it. Nothing is cached, so each call reads the file again.
 */
#include "Tessaly/export/ExportFolders.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/folders/UserFolders.h"

namespace tessaly {
namespace {

// The value of XDG_PICTURES_DIR in a user-dirs file: "$HOME/Pictures" or "/absolute/path".
std::optional<std::filesystem::path> picturesFromUserDirs(const std::filesystem::path& file,
                                                          const std::filesystem::path& home) {
    std::ifstream in(file);
    std::string line;
    constexpr std::string_view key = "XDG_PICTURES_DIR=\"";
    while (std::getline(in, line)) {
        // The key must start the line, so commented-out or indented entries are passed over; the
        // first match decides.
        if (line.rfind(key, 0) != 0) continue;
        const auto end = line.rfind('"');
        // Without a closing quote, rfind finds the opening one at index 17, below the key's length
        // of 18.
        if (end < key.size()) return std::nullopt;
        std::string value = line.substr(key.size(), end - key.size());
        // With home /home/u, "$HOME/Bilder" becomes /home/u/Bilder. A value that is still relative
        // is refused next.
        if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
        if (value.empty() || value.front() != '/') return std::nullopt;
        // Normalizing keeps a trailing slash, so /home/u and /home/u/ differ as paths and both
        // forms are compared.
        const std::filesystem::path folder(value);
        // "$HOME/" alone means the desktop has no pictures folder; ours is then the usual one.
        if (folder.lexically_normal() == home.lexically_normal() || folder.lexically_normal() == home / "")
            return std::nullopt;
        return folder;
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path picturesDirectory() {
    const auto home = platform::folders::homeFolder();
    if (auto folder = picturesFromUserDirs(platform::folders::configFolder() / "user-dirs.dirs", home)) return *folder;
    return home / "Pictures";
}

std::filesystem::path fallbackExportDirectory() { return picturesDirectory() / "Vodaz Converted"; }

} // namespace tessaly
