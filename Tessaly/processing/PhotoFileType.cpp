/*
 * Matches a lower-cased extension first against the RAW engine and then against one table of
 * bitmap extensions, which also feeds the list of known extensions, so an entry added there
 * reaches both.
 */
#include "Tessaly/processing/PhotoFileType.h"

#include "Tessaly/render/CoreImageRAWEngine.h"
#include "platform/raw/RAWFileTypes.h"

namespace tessaly {
namespace {

struct BitmapExtension {
    std::string_view extension;
    PhotoFileType type;
};

// The registered extensions of each bitmap type; "hif" is HEIF as some cameras name it.
constexpr std::array bitmapExtensions{
    BitmapExtension{"jpg", PhotoFileType::jpeg},  BitmapExtension{"jpeg", PhotoFileType::jpeg},
    BitmapExtension{"jpe", PhotoFileType::jpeg},  BitmapExtension{"heif", PhotoFileType::heif},
    BitmapExtension{"hif", PhotoFileType::heif},  BitmapExtension{"heic", PhotoFileType::heif},
    BitmapExtension{"png", PhotoFileType::png},   BitmapExtension{"tif", PhotoFileType::tiff},
    BitmapExtension{"tiff", PhotoFileType::tiff},
};

// Works on the last path component only and lowers just A to Z by hand, so the locale has no say:
// "IMG_1.JPG" gives "jpg". A name such as ".jpg" counts as having no extension in std::filesystem
// and gives an empty string.
std::string lowerCasedExtension(const std::filesystem::path& url) {
    std::string extension = url.filename().extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

} // namespace

std::string id(PhotoFileType type) { return veldra::rawValue(type); }

std::string title(PhotoFileType type) {
    switch (type) {
    case PhotoFileType::raw: return "RAW";
    case PhotoFileType::jpeg: return "JPEG";
    case PhotoFileType::heif: return "HEIF";
    case PhotoFileType::png: return "PNG";
    case PhotoFileType::tiff: return "TIFF";
    }
    // Reached only by a value outside the five enumerators, such as one made by a cast.
    return {};
}

std::optional<PhotoFileType> photoFileType(const std::filesystem::path& url) {
    const std::string extension = lowerCasedExtension(url);
    // Also taken by a name that ends in a dot, whose extension is the dot alone.
    if (extension.empty()) return std::nullopt;
    if (CoreImageRAWEngine::isRAW(url)) return PhotoFileType::raw;
    for (const auto& [known, type] : bitmapExtensions)
        if (extension == known) return type;
    return std::nullopt;
}

std::vector<std::string> photoFileExtensions() {
    std::vector<std::string> extensions(platform::raw::rawExtensions().begin(), platform::raw::rawExtensions().end());
    for (const auto& known : bitmapExtensions) extensions.emplace_back(known.extension);
    return extensions;
}

} // namespace tessaly
