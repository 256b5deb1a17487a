#pragma once

// The five kinds of photo file the system handles, told apart by the file name's extension
// alone: the file is never opened and need not exist.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recipe/RawValue.h"

namespace tessaly {

enum class PhotoFileType { raw, jpeg, heif, png, tiff };

// The raw value, which is also the identifier.
std::string id(PhotoFileType type);
// "RAW", "JPEG", "HEIF", "PNG", "TIFF"; fixed, not localised.
std::string title(PhotoFileType type);

// The type of a file by its extension, in any case. Camera RAW formats are tested first (with
// the RAW decoder's own list), so a DNG, which is also a TIFF, is raw. Nothing for a name
// without an extension or with one of no photo type.
std::optional<PhotoFileType> photoFileType(const std::filesystem::path& url);
// Every extension photoFileType knows, lower case without the dot: the RAW decoder's, then the
// bitmap types'.
std::vector<std::string> photoFileExtensions();

} // namespace tessaly

template <>
struct veldra::EnumCases<tessaly::PhotoFileType> {
    static constexpr std::array values{
        std::pair{tessaly::PhotoFileType::raw, std::string_view{"raw"}},
        std::pair{tessaly::PhotoFileType::jpeg, std::string_view{"jpeg"}},
        std::pair{tessaly::PhotoFileType::heif, std::string_view{"heif"}},
        std::pair{tessaly::PhotoFileType::png, std::string_view{"png"}},
        std::pair{tessaly::PhotoFileType::tiff, std::string_view{"tiff"}},
    };
};
