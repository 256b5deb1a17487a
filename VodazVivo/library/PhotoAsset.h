#pragma once

// One photo of the open folder, the library's filter and its sort order: plain values that
// the library model, the grid, the menus and the agent tools pass around.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Tessaly/export/PhotoMetadata.h"
#include "Tessaly/processing/PhotoFileType.h"
#include "recipe/RawValue.h"
#include "recipe/RecipeDocument.h"

namespace vodaz {

struct PhotoAsset {
    std::filesystem::path url; // the photo file, also the asset's identity
    std::optional<tessaly::PhotoMetadata> metadata; // none until loaded, or when not readable
    veldra::PhotoAnnotations annotations;
    bool isEdited = false; // the stored recipe has user adjustments

    PhotoAsset() = default;
    explicit PhotoAsset(std::filesystem::path url) : url(std::move(url)) {}

    const std::filesystem::path& id() const { return url; }

    friend bool operator==(const PhotoAsset&, const PhotoAsset&) = default;
};

struct LibraryFilter {
    std::int64_t minimumRating = 0;
    std::optional<veldra::PhotoFlag> flag; // PhotoFlag::none keeps only unflagged photos
    std::optional<tessaly::PhotoFileType> fileType; // by the file name, never the contents

    // An inactive filter passes every asset.
    bool isActive() const { return minimumRating > 0 || flag || fileType; }
    bool passes(const PhotoAsset& asset) const;

    friend bool operator==(const LibraryFilter&, const LibraryFilter&) = default;
};

enum class LibrarySort { captureTime, fileName, rating };

// "Capture Time", "File Name", "Rating", through the localisation hook.
std::string title(LibrarySort sort);

} // namespace vodaz

template <>
struct veldra::EnumCases<vodaz::LibrarySort> {
    static constexpr std::array values{
        std::pair{vodaz::LibrarySort::captureTime, std::string_view{"captureTime"}},
        std::pair{vodaz::LibrarySort::fileName, std::string_view{"fileName"}},
        std::pair{vodaz::LibrarySort::rating, std::string_view{"rating"}},
    };
};
