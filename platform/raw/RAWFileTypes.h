#pragma once

#include <filesystem>

namespace platform::raw {

// Whether a file name's extension (any case) names a camera RAW format. Only the name is
// looked at; the file is not opened.
bool isRAWFileName(const std::filesystem::path& path);

} // namespace platform::raw
