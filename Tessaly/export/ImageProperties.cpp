#include "Tessaly/export/ImageProperties.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <memory>
#include <vector>

#include <sys/stat.h>

#include <libheif/heif.h>

#include "Tessaly/export/ImageTags.h"
#include "Tessaly/processing/PhotoFileType.h"

namespace tessaly {
namespace {

// The IFD0 tags that describe the photo rather than the way its pixels are stored.
constexpr std::array descriptiveImageTags{
    std::string_view{"ImageDescription"}, std::string_view{"Make"},        std::string_view{"Model"},
    std::string_view{"Software"},         std::string_view{"DateTime"},    std::string_view{"Artist"},
    std::string_view{"Copyright"},        std::string_view{"HostComputer"}, std::string_view{"Orientation"},
    std::string_view{"XResolution"},      std::string_view{"YResolution"}, std::string_view{"ResolutionUnit"},
    std::string_view{"DocumentName"},     std::string_view{"PageName"},    std::string_view{"Rating"},
    std::string_view{"RatingPercent"},    std::string_view{"XPTitle"},     std::string_view{"XPComment"},
    std::string_view{"XPAuthor"},         std::string_view{"XPKeywords"},  std::string_view{"XPSubject"},
    std::string_view{"DateTimeOriginal"},
};

bool mentionsEmbeddedImage(std::string_view name) {
    for (std::string_view word : {"Preview", "Thumb", "JpgFromRaw"})
        if (name.find(word) != std::string_view::npos) return true;
    return false;
}

bool isMakerGroup(const std::string& group) {
    return group == "MakerNote" || Exiv2::ExifTags::isMakerGroup(group);
}

bool keeps(const Exiv2::Exifdatum& datum) {
    const std::string group = datum.groupName();
    const std::string tag = datum.tagName();
    if (group == "Image")
        return std::find(descriptiveImageTags.begin(), descriptiveImageTags.end(), tag) != descriptiveImageTags.end();
    if (group == "Photo" || group == "Iop" || group == "GPSInfo") return !mentionsEmbeddedImage(tag);
    if (isMakerGroup(group)) return !mentionsEmbeddedImage(group) && !mentionsEmbeddedImage(tag);
    // Thumbnail, SubImage1..., Image2...: embedded images and their structure.
    return false;
}

std::optional<std::int64_t> dpiFrom(const Exiv2::ExifData& exif, const char* key) {
    const auto value = exif.findKey(Exiv2::ExifKey(key));
    if (value == exif.end() || value->count() == 0) return std::nullopt;
    const auto unit = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
    // Inches unless said otherwise.
    if (unit != exif.end() && unit->count() > 0 && unit->toLong() != 2) return std::nullopt;
    const auto ratio = value->toRational();
    if (ratio.second <= 0 || ratio.first <= 0) return std::nullopt;
    return std::int64_t(double(ratio.first) / ratio.second + 0.5);
}

} // namespace

Exiv2::ExifData readHEIFExif(const std::filesystem::path& path) {
    Exiv2::ExifData exif;
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok) return exif;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return exif;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle, heif_image_handle_release);
    heif_item_id exifID = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &exifID, 1) != 1) return exif;
    std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(handle.get(), exifID));
    if (block.size() <= 4 || heif_image_handle_get_metadata(handle.get(), exifID, block.data()).code != heif_error_Ok)
        return exif;
    // The block opens with the 32-bit offset of the TIFF header behind it.
    const std::uint32_t offset =
        std::uint32_t(block[0]) << 24 | std::uint32_t(block[1]) << 16 | std::uint32_t(block[2]) << 8 | block[3];
    if (offset >= block.size() - 4) return exif;
    try {
        Exiv2::ExifParser::decode(exif, block.data() + 4 + offset, long(block.size() - 4 - offset));
    } catch (const std::exception&) {
        exif.clear();
    }
    return exif;
}

ImageProperties ImageProperties::read(const std::filesystem::path& source) {
    ImageProperties properties;
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return properties;
    prepareExiv2();
    try {
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(source.string()));
        auto image = Exiv2::ImageFactory::open(io);
        if (image.get() == nullptr) return properties;
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        if (exif.empty() && photoFileType(source) == PhotoFileType::heif) exif = readHEIFExif(source);
        for (const auto& datum : exif)
            if (keeps(datum)) properties.exif.add(datum);
        properties.iptc = image->iptcData();
        properties.dpiWidth = dpiFrom(properties.exif, "Exif.Image.XResolution");
        properties.dpiHeight = dpiFrom(properties.exif, "Exif.Image.YResolution");
        if (auto orientation = properties.integer("Exif.Image.Orientation")) properties.orientation = int(*orientation);
        if (image->pixelWidth() > 0 && image->pixelHeight() > 0) {
            properties.pixelWidth = image->pixelWidth();
            properties.pixelHeight = image->pixelHeight();
        }
    } catch (const std::exception&) {
        return ImageProperties{};
    }
    return properties;
}

bool ImageProperties::isEmpty() const {
    return exif.empty() && iptc.empty() && !dpiWidth && !dpiHeight && !jfif && !orientation && !pixelWidth &&
           !pixelHeight && !lossyCompressionQuality;
}

std::optional<std::string> ImageProperties::text(const std::string& key) const {
    if (key.rfind("Iptc.", 0) == 0) {
        const auto found = iptc.findKey(Exiv2::IptcKey(key));
        if (found == iptc.end() || found->typeId() != Exiv2::string) return std::nullopt;
        return found->toString();
    }
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found == exif.end() || found->typeId() != Exiv2::asciiString) return std::nullopt;
    return found->toString();
}

std::optional<std::int64_t> ImageProperties::integer(const std::string& key) const {
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found == exif.end() || found->count() == 0) return std::nullopt;
    switch (found->typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedShort:
    case Exiv2::signedLong: return found->toLong();
    default: return std::nullopt;
    }
}

bool ImageProperties::contains(const std::string& key) const {
    if (key.rfind("Iptc.", 0) == 0) return iptc.findKey(Exiv2::IptcKey(key)) != iptc.end();
    return exif.findKey(Exiv2::ExifKey(key)) != exif.end();
}

void ImageProperties::setText(const std::string& key, const std::string& value) {
    if (key.rfind("Iptc.", 0) == 0) {
        remove(key);
        Exiv2::StringValue text(value);
        iptc.add(Exiv2::IptcKey(key), &text);
        return;
    }
    remove(key);
    Exiv2::AsciiValue text(value);
    exif.add(Exiv2::ExifKey(key), &text);
}

void ImageProperties::setShort(const std::string& key, std::uint16_t value) {
    remove(key);
    exif[key] = value;
}

void ImageProperties::setLong(const std::string& key, std::uint32_t value) {
    remove(key);
    exif[key] = value;
}

void ImageProperties::setRational(const std::string& key, std::int64_t value) {
    remove(key);
    const auto clamped = std::clamp<std::int64_t>(value, 0, 0xffffffffLL);
    exif[key] = Exiv2::URational(std::uint32_t(clamped), 1);
}

void ImageProperties::remove(const std::string& key) {
    if (key.rfind("Iptc.", 0) == 0) {
        for (auto it = iptc.findKey(Exiv2::IptcKey(key)); it != iptc.end(); it = iptc.findKey(Exiv2::IptcKey(key)))
            iptc.erase(it);
        return;
    }
    for (auto it = exif.findKey(Exiv2::ExifKey(key)); it != exif.end(); it = exif.findKey(Exiv2::ExifKey(key)))
        exif.erase(it);
}

bool ImageProperties::hasGroup(const std::string& prefix) const {
    return std::any_of(exif.begin(), exif.end(), [&](const auto& datum) { return datum.key().rfind(prefix, 0) == 0; });
}

void ImageProperties::removeGroup(const std::string& prefix) {
    for (auto it = exif.begin(); it != exif.end();)
        it = it->key().rfind(prefix, 0) == 0 ? exif.erase(it) : std::next(it);
}

void ImageProperties::removeMakerNotes() {
    remove("Exif.Photo.MakerNote");
    for (auto it = exif.begin(); it != exif.end();) it = isMakerGroup(it->groupName()) ? exif.erase(it) : std::next(it);
}

} // namespace tessaly
