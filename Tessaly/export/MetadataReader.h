#pragma once

// Reading facts from photo files. For now the date parser, which export planning uses for
// capture dates; the reader of the whole property set joins it here.

#include <optional>
#include <string_view>

#include "recipe/Date.h"

namespace tessaly {

struct MetadataReader {
    MetadataReader() = delete;

    // An Exif date text "yyyy:MM:dd HH:mm:ss" in the POSIX locale. With a non-empty offset text
    // ("+02:00") appended to it, the offset decides the instant; otherwise the wall-clock time is
    // read in the current time zone. Nothing for any text that does not match exactly, a
    // malformed offset included (there is no second try without it).
    static std::optional<veldra::Date> parseDate(std::string_view dateText,
                                                 std::optional<std::string_view> offsetText = std::nullopt);
};

} // namespace tessaly
