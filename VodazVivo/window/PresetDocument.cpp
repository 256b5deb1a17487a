/*
 * Loads a preset file whole as raw bytes and saves it by atomic replacement.
 */
#include "VodazVivo/window/PresetDocument.h"

#include <fstream>
#include <iterator>

#include "platform/files/AtomicFile.h"

namespace vodaz {

PresetDocument PresetDocument::read(const std::filesystem::path& file) {
    std::error_code error;
    // With an error code given, a failed status check counts as no file instead of throwing.
    if (!std::filesystem::is_regular_file(file, error)) return {};
    std::ifstream stream(file, std::ios::binary);
    return {std::string(std::istreambuf_iterator<char>(stream), {})};
}

void PresetDocument::write(const std::filesystem::path& file) const { platform::files::writeAtomically(file, data); }

} // namespace vodaz
