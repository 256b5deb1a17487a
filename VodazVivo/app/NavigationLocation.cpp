/*
 * Decides whether two history places are the same, by kind first and then by standardized URL.
 */
#include "VodazVivo/app/NavigationLocation.h"

#include "VodazVivo/library/LibraryModel.h"

namespace vodaz {

bool operator==(const NavigationLocation& a, const NavigationLocation& b) {
    // Past this line both hold the same alternative, so the std::get calls on b cannot throw.
    if (a.value.index() != b.value.index()) return false;
    if (const auto* folder = std::get_if<NavigationLocation::Folder>(&a.value))
        return standardized(folder->url) == standardized(std::get<NavigationLocation::Folder>(b.value).url);
    if (const auto* device = std::get_if<NavigationLocation::Device>(&a.value))
        return standardized(device->volume) == standardized(std::get<NavigationLocation::Device>(b.value).volume);
    const auto& photo = std::get<NavigationLocation::Photo>(a.value);
    const auto& other = std::get<NavigationLocation::Photo>(b.value);
    // The photo's own URL is standardized, its container's is not.
    return standardized(photo.url) == standardized(other.url) && photo.in == other.in;
}

} // namespace vodaz
