#include "Tessaly/export/ImageTags.h"

#include <mutex>

#include <sys/stat.h>

#include <exiv2/exiv2.hpp>

namespace tessaly {

void prepareExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);
    });
}

namespace {

std::optional<std::string> textTag(const Exiv2::ExifData& exif, const char* key) {
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found == exif.end() || found->typeId() != Exiv2::asciiString) return std::nullopt;
    return found->toString();
}

} // namespace

std::optional<ImageTags> readImageTags(const std::filesystem::path& path) {
    // A FIFO or device would block or never end; only regular files are opened.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    prepareExiv2();
    try {
        // A file reader of our own: given a bare path, exiv2 would fetch "http://" names.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path.string()));
        auto image = Exiv2::ImageFactory::open(io);
        if (image.get() == nullptr) return std::nullopt;
        image->readMetadata();
        const auto& exif = image->exifData();
        return ImageTags{textTag(exif, "Exif.Photo.DateTimeOriginal"), textTag(exif, "Exif.Image.DateTime"),
                         textTag(exif, "Exif.Image.Software")};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace tessaly
