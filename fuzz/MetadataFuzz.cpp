// Photo files from hostile bytes, their metadata read as the library and the exporter read it
// (exiv2; libheif for HEIF; LibRaw for RAW files exiv2 cannot open). The reader takes a path and
// chooses by the name's extension, so the first byte picks the extension and the rest is the
// file, written to a file of this process's own in the temporary folder. The reader never throws.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "Tessaly/export/MetadataReader.h"

namespace {

struct ScratchFiles {
    static constexpr std::array<const char*, 5> extensions{".jpg", ".png", ".tif", ".heic", ".dng"};
    std::array<std::filesystem::path, extensions.size()> paths;

    ScratchFiles() {
        const auto stem = "vodaz-fuzz-metadata-" + std::to_string(::getpid());
        for (std::size_t i = 0; i < paths.size(); ++i)
            paths[i] = std::filesystem::temp_directory_path() / (stem + extensions[i]);
    }
    ~ScratchFiles() {
        std::error_code ignored;
        for (const auto& path : paths) std::filesystem::remove(path, ignored);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFiles files;
    if (size == 0) return 0;
    const auto& path = files.paths[data[0] % files.paths.size()];
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
        if (!out) __builtin_trap();
    }
    (void)tessaly::MetadataReader::read(path);
    return 0;
}
