/*
 * Tests photos against the library filter and names the sort orders for display. A photo has to
 * meet every condition that is set; an unset one is skipped.
 */
#include "VodazVivo/library/PhotoAsset.h"

#include "recipe/Localization.h"

namespace vodaz {

bool LibraryFilter::passes(const PhotoAsset& asset) const {
    if (!isActive()) return true;
    if (asset.annotations.rating < minimumRating) return false;
    if (flag && asset.annotations.flag != *flag) return false;
    if (fileType && tessaly::photoFileType(asset.url) != fileType) return false;
    return true;
}

std::string title(LibrarySort sort) {
    switch (sort) {
    case LibrarySort::captureTime: return veldra::localized("Capture Time", "Library sort order");
    case LibrarySort::fileName: return veldra::localized("File Name", "Library sort order");
    case LibrarySort::rating: return veldra::localized("Rating", "Library sort order");
    }
    // Reached only by a value outside the enumerators, which gets an empty title.
    return {};
}

} // namespace vodaz
