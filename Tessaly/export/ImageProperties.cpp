/*
 * Reads a photo's EXIF and IPTC fields into memory and lets callers query and edit them by key.
 * Reading goes through Exiv2 first; for HEIF files, libheif fills whichever of the two sets came
 * back empty. EXIF then passes a filter that drops embedded images and storage tags, and the
 * resolution and orientation are taken from what remains. Keys that start with "Iptc." go to the
 * IPTC set in the text, lookup and removal methods. A file that cannot be read gives empty
 * properties, not an exception.
 */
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

// Matches case-sensitive substrings, so both "PreviewImageStart" and "ThumbnailOffset" count.
bool mentionsEmbeddedImage(std::string_view name) {
    for (std::string_view word : {"Preview", "Thumb", "JpgFromRaw"})
        if (name.find(word) != std::string_view::npos) return true;
    return false;
}

bool isMakerGroup(const std::string& group) {
    return group == "MakerNote" || Exiv2::ExifTags::isMakerGroup(group);
}

// The Image group goes by a list of tags to keep, because IFD0 mixes description with storage tags
// such as StripOffsets that fit only the source's pixels. The photo, GPS and maker groups keep
// everything except embedded images, and any group not named here is dropped.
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
    // Unit 2 is inches in TIFF and EXIF. A value per centimetre gives nothing and is not
    // converted.
    const auto unit = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
    // Inches unless said otherwise.
    if (unit != exif.end() && unit->count() > 0 && unit->toLong() != 2) return std::nullopt;
    const auto ratio = value->toRational();
    if (ratio.second <= 0 || ratio.first <= 0) return std::nullopt;
    // Adding 0.5 before the cut rounds to the nearest whole number: 719/10 is 71.9, becomes 72.4
    // and gives 72. The check above keeps the ratio positive, which this rounding relies on.
    return std::int64_t(double(ratio.first) / ratio.second + 0.5);
}

// Checks bit patterns, not the code points they spell: a lead byte sets the length, and each byte
// after it must start with the bits 10.
bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // 0xC3 shifted right by 5 is 6, so two bytes are expected; a stray 0x80 matches no
        // pattern, gets length 0 and fails.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        i += length;
    }
    return true;
}

} // namespace

// Text that is not UTF-8 is taken as Latin-1, where each byte is its own code point. Byte 0xE9
// becomes 0xC3 0xA9, the UTF-8 form of "é". One bad byte makes the whole text convert this way.
std::string utf8Text(std::string text) {
    if (isValidUTF8(text)) return text;
    std::string converted;
    for (unsigned char c : text) {
        if (c < 0x80) {
            converted += static_cast<char>(c);
        } else {
            converted += static_cast<char>(0xc0 | (c >> 6));
            converted += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return converted;
}

HEIFMetadata readHEIFMetadata(const std::filesystem::path& path) {
    HEIFMetadata metadata;
    // The smart pointers free the context and handle on each early return. The handle is declared
    // later, so it is released before its context.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok) return metadata;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return metadata;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle, heif_image_handle_release);
    // A block larger than any real one is not read: the file may claim anything.
    constexpr std::size_t largestBlock = std::size_t(16) << 20;
    const auto block = [&](heif_item_id id) {
        // The buffer is capped at one byte over the limit, so a block claiming 1 GB allocates
        // about 16 MB, shows up as too large and comes back empty.
        std::vector<std::uint8_t> bytes(std::min(heif_image_handle_get_metadata_size(handle.get(), id), largestBlock + 1));
        if (bytes.size() > largestBlock || heif_image_handle_get_metadata(handle.get(), id, bytes.data()).code != heif_error_Ok)
            bytes.clear();
        return bytes;
    };

    heif_item_id exifID = 0;
    // Room for one ID is offered, so at most one Exif block is considered.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &exifID, 1) == 1) {
        const auto exif = block(exifID);
        // The block opens with the 32-bit offset of the TIFF header behind it.
        const std::uint32_t offset = exif.size() > 4 ? std::uint32_t(exif[0]) << 24 | std::uint32_t(exif[1]) << 16 |
                                                           std::uint32_t(exif[2]) << 8 | exif[3]
                                                     : 0;
        // The size test comes first because the subtraction is unsigned and would wrap for a short
        // block. With an offset of 6, decoding starts at byte 10 and covers size - 10 bytes.
        if (exif.size() > 4 && offset < exif.size() - 4) {
            try {
                Exiv2::ExifParser::decode(metadata.exif, exif.data() + 4 + offset, long(exif.size() - 4 - offset));
            } catch (const std::exception&) {
                // A decode that throws may have added some tags already; they are dropped, and the
                // XMP step still runs.
                metadata.exif.clear();
            }
        }
    }

    // XMP is a "mime" block of type application/rdf+xml; its IPTC facts (creator, copyright,
    // caption, keywords...) are taken as the IPTC they stand for.
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle.get(), "mime");
    // The count comes from the file, so it is limited to 0...64; further blocks are ignored.
    std::vector<heif_item_id> ids(std::size_t(std::clamp(count, 0, 64)));
    const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "mime", ids.data(), int(ids.size()));
    for (int i = 0; i < listed; ++i) {
        const char* type = heif_image_handle_get_metadata_content_type(handle.get(), ids[std::size_t(i)]);
        if (!type || std::string_view(type) != "application/rdf+xml") continue;
        const auto xmp = block(ids[std::size_t(i)]);
        if (xmp.empty()) continue;
        prepareExiv2();
        Exiv2::XmpData parsed;
        try {
            // A nonzero result moves on to the next block, whereas an exception clears the IPTC
            // data and ends the search at the break below.
            if (Exiv2::XmpParser::decode(parsed, std::string(xmp.begin(), xmp.end())) != 0) continue;
            Exiv2::copyXmpToIptc(parsed, metadata.iptc);
        } catch (const std::exception&) {
            metadata.iptc.clear();
        }
        break;
    }
    return metadata;
}

ImageProperties ImageProperties::read(const std::filesystem::path& source) {
    ImageProperties properties;
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes. Folders, pipes and devices
    // stop here; opening a pipe could block.
    if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return properties;
    prepareExiv2();
    try {
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(source.string()));
        // Ownership of `io` passes to the image here, so it must not be used afterwards.
        auto image = Exiv2::ImageFactory::open(io);
        if (image.get() == nullptr) return properties;
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        properties.iptc = image->iptcData();
        // Each set is replaced only when Exiv2 found nothing for it, so its own result wins over
        // the libheif one.
        if (photoFileType(source) == PhotoFileType::heif && (exif.empty() || properties.iptc.empty())) {
            auto heif = readHEIFMetadata(source);
            if (exif.empty()) exif = std::move(heif.exif);
            if (properties.iptc.empty()) properties.iptc = std::move(heif.iptc);
        }
        for (const auto& datum : exif)
            if (keeps(datum)) properties.exif.add(datum);
        // These read the filtered set, so they depend on descriptiveImageTags listing the
        // resolution, unit and orientation tags. Removing one from that list changes the results
        // here.
        properties.dpiWidth = dpiFrom(properties.exif, "Exif.Image.XResolution");
        properties.dpiHeight = dpiFrom(properties.exif, "Exif.Image.YResolution");
        if (auto orientation = properties.integer("Exif.Image.Orientation")) properties.orientation = int(*orientation);
        // The pixel size is set as a pair or not at all.
        if (image->pixelWidth() > 0 && image->pixelHeight() > 0) {
            properties.pixelWidth = image->pixelWidth();
            properties.pixelHeight = image->pixelHeight();
        }
    } catch (const std::exception&) {
        // A fresh object is returned so that fields filled before the throw do not leak out.
        return ImageProperties{};
    }
    return properties;
}

// A photo without any tags is still not empty once its pixel size is known.
bool ImageProperties::isEmpty() const {
    return exif.empty() && iptc.empty() && !dpiWidth && !dpiHeight && !jfif && !orientation && !pixelWidth &&
           !pixelHeight && !lossyCompressionQuality;
}

// Answers only for text values; a number stored under the key gives nothing. Exiv2 throws for a
// malformed key, so callers must pass well-formed ones.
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

// Only whole-number types count, so a rational gives nothing and is not cut to an integer. Of
// several values the first is returned.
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

// Looks at presence alone, so this can be true for a key where text() or integer() gives nothing.
bool ImageProperties::contains(const std::string& key) const {
    if (key.rfind("Iptc.", 0) == 0) return iptc.findKey(Exiv2::IptcKey(key)) != iptc.end();
    return exif.findKey(Exiv2::ExifKey(key)) != exif.end();
}

void ImageProperties::setText(const std::string& key, const std::string& value) {
    if (key.rfind("Iptc.", 0) == 0) {
        // IPTC allows repeated entries such as keywords, and add() appends. Removing first leaves
        // this text as the only entry.
        remove(key);
        Exiv2::StringValue text(value);
        iptc.add(Exiv2::IptcKey(key), &text);
        return;
    }
    remove(key);
    Exiv2::AsciiValue text(value);
    exif.add(Exiv2::ExifKey(key), &text);
}

// The parameter's type selects the stored EXIF type, 16-bit here and 32-bit in setLong. Removing
// first clears duplicates, as indexing alone would change just one. Only Exif keys fit these
// numeric setters.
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
    // An EXIF rational holds 32-bit parts: -5 becomes 0/1 and 5000000000 becomes 4294967295/1.
    const auto clamped = std::clamp<std::int64_t>(value, 0, 0xffffffffLL);
    exif[key] = Exiv2::URational(std::uint32_t(clamped), 1);
}

void ImageProperties::remove(const std::string& key) {
    if (key.rfind("Iptc.", 0) == 0) {
        // Erasing invalidates iterators, so the search starts afresh each time, until no entry
        // with the key is left.
        for (auto it = iptc.findKey(Exiv2::IptcKey(key)); it != iptc.end(); it = iptc.findKey(Exiv2::IptcKey(key)))
            iptc.erase(it);
        return;
    }
    for (auto it = exif.findKey(Exiv2::ExifKey(key)); it != exif.end(); it = exif.findKey(Exiv2::ExifKey(key)))
        exif.erase(it);
}

// The prefix is compared with the full key. End it with a dot: "Exif.Image" would also match keys
// of the group Image2.
bool ImageProperties::hasGroup(const std::string& prefix) const {
    return std::any_of(exif.begin(), exif.end(), [&](const auto& datum) { return datum.key().rfind(prefix, 0) == 0; });
}

void ImageProperties::removeGroup(const std::string& prefix) {
    for (auto it = exif.begin(); it != exif.end();)
        it = it->key().rfind(prefix, 0) == 0 ? exif.erase(it) : std::next(it);
}

// Maker data can exist twice, as the raw MakerNote tag and as decoded entries in maker groups.
// Both must go, or the data would remain in the other form.
void ImageProperties::removeMakerNotes() {
    remove("Exif.Photo.MakerNote");
    for (auto it = exif.begin(); it != exif.end();) it = isMakerGroup(it->groupName()) ? exif.erase(it) : std::next(it);
}

} // namespace tessaly
