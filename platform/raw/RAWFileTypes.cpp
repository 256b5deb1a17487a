/*
 * Tells camera RAW files by looking up the name's extension, without its dot and in lower case, in
 * one fixed table.
 */
#include "platform/raw/RAWFileTypes.h"

#include <algorithm>
#include <string>

namespace platform::raw {

const std::array<std::string_view, 36>& rawExtensions() {
    // Static, so the returned reference stays valid after the call.
    static constexpr std::array<std::string_view, 36> extensions{
        "3fr", "ari", "arw", "bay", "cap", "cr2", "cr3", "crw", "dcr", "dcs", "dng", "drf", "eip", "erf", "fff", "gpr", "iiq", "k25",
        "kdc", "mdc", "mef", "mos", "mrw", "nef", "nrw", "orf", "pef", "ptx", "raf", "raw", "rw2", "rwl", "sr2", "srf", "srw", "x3f"};
    return extensions;
}

bool isRAWFileName(const std::filesystem::path& path) {
    const auto& extensions = rawExtensions();
    std::string extension = path.extension().string();
    // The extension includes its dot: "photo" gives an empty string, "photo." just ".", and a file
    // named only ".nef" has none.
    if (extension.size() < 2) {
        return false;
    }
    // The table's entries have no dot: ".NEF" becomes "NEF" here, then "nef".
    extension.erase(0, 1);
    // ASCII only: a locale's case mapping (Turkish "I") must not change the answer.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

} // namespace platform::raw
