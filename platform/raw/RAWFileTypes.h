#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace platform::raw {

// The lower-case file-name extensions of camera RAW formats.
const std::array<std::string_view, 36>& rawExtensions();

// Whether a file name's extension (any case) names a camera RAW format. Only the name is
// looked at; the file is not opened.
bool isRAWFileName(const std::filesystem::path& path);

} // namespace platform::raw
