// The property dictionary of a photo file: exiv2 reads Exif, IPTC, XMP and the ICC profile of
// every format it knows; libheif reads HEIF files, and LibRaw RAW files exiv2 cannot open.

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include <exiv2/exiv2.hpp>
#include <fmt/format.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>

#include "Tessaly/export/ImageProperties.h"
#include "Tessaly/export/ImageTags.h"
#include "Tessaly/export/MetadataReader.h"
#include "Tessaly/processing/PhotoFileType.h"

namespace tessaly {
namespace {

using Json = PropertyDictionary;

// Longer lists are damage or private data; no field read here needs them.
constexpr long maximumListLength = 4096;

// Trailing NULs of fixed-size fields go; the rest is handed on as valid UTF-8.
std::string cleanText(std::string text) {
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return utf8Text(std::move(text));
}

// Exif writers use a zero denominator for unknown or infinite values, so it means no value here.
// The division is done in double: 1/200 gives 0.005.
std::optional<double> rationalValue(const Exiv2::Value& value, long i) {
    const auto [numerator, denominator] = value.toRational(i);
    if (denominator == 0) return std::nullopt;
    return double(numerator) / double(denominator);
}

// One element of a numeric tag: integers stay integers, rationals and floats become reals.
std::optional<Json> element(const Exiv2::Value& value, long i) {
    // The stored type picks the branch, not the tag's name. Types not listed, such as undefined
    // bytes, reach the default and give nothing, which is how opaque data stays out of the
    // dictionary.
    switch (value.typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong: return Json(std::int64_t(value.toLong(i)));
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
        if (auto number = rationalValue(value, i)) return Json(*number);
        return std::nullopt;
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble: {
        const double number = value.toFloat(i);
        // JSON has no form for infinity or NaN, so such a float counts as unusable.
        if (!std::isfinite(number)) return std::nullopt;
        return Json(number);
    }
    default: return std::nullopt;
    }
}

// A tag's value as the dictionary holds it: a text, a number, or a list of numbers. Nothing
// for opaque data (maker notes, versions, user comments) and unusable numbers.
std::optional<Json> tagValue(const Exiv2::Value& value, bool asList) {
    // Text is handled before the count is looked at, because exiv2 counts the bytes of a text. A
    // caption of 5000 characters would otherwise fail the list limit.
    if (value.typeId() == Exiv2::asciiString) return Json(cleanText(value.toString()));
    const long count = value.count();
    if (count <= 0 || count > maximumListLength) return std::nullopt;
    // With asList a single number still becomes a list, so ISO 200 is held as [200].
    // MetadataReader::parse depends on this, since it takes the ISO value only from an array.
    if (count == 1 && !asList) return element(value, 0);
    Json list = Json::array();
    for (long i = 0; i < count; ++i) {
        auto item = element(value, i);
        // One unusable element drops the whole list. Leaving out just that element would move the
        // later ones to wrong positions, for example in LensSpecification, where the position
        // gives the meaning.
        if (!item) return std::nullopt;
        list.push_back(std::move(*item));
    }
    return list;
}

// The first image's tags that describe the photo rather than how its pixels are stored.
constexpr std::array tiffTags{
    std::string_view{"Make"},      std::string_view{"Model"},          std::string_view{"Software"},
    std::string_view{"DateTime"},  std::string_view{"Artist"},         std::string_view{"Copyright"},
    std::string_view{"ImageDescription"}, std::string_view{"HostComputer"}, std::string_view{"Orientation"},
    std::string_view{"XResolution"}, std::string_view{"YResolution"},  std::string_view{"ResolutionUnit"},
    std::string_view{"DocumentName"},
};

// Exif facts that TIFF-based RAW files may keep in their first image instead of the Exif group.
constexpr std::array exifTagsInFirstImage{
    std::string_view{"ExposureTime"},     std::string_view{"FNumber"},          std::string_view{"ExposureProgram"},
    std::string_view{"ISOSpeedRatings"},  std::string_view{"DateTimeOriginal"}, std::string_view{"ExposureBiasValue"},
    std::string_view{"MeteringMode"},     std::string_view{"Flash"},            std::string_view{"FocalLength"},
    std::string_view{"LensModel"},        std::string_view{"OffsetTimeOriginal"},
};

// The length is a template parameter so that both tag tables, which differ in size, can share this
// search.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Exif names where the dictionary spells them otherwise, and Exif 2.31 tags exiv2 0.27 does not name.
std::string exifName(const Exiv2::Exifdatum& datum) {
    // These tags are matched by number before exiv2 is asked for a name, so they get the same
    // spelling in whichever group they occur. MetadataReader::parse looks up two of them,
    // FocalLenIn35mmFilm and OffsetTimeOriginal, by exactly these names.
    switch (datum.tag()) {
    case 0xa405: return "FocalLenIn35mmFilm";
    case 0x9010: return "OffsetTime";
    case 0x9011: return "OffsetTimeOriginal";
    case 0x9012: return "OffsetTimeDigitized";
    default: break;
    }
    std::string name = datum.tagName();
    // TIFF/EP files keep Exif tags in their first image, where exiv2 leaves some unnamed.
    if (name.rfind("0x", 0) == 0 && datum.groupName() == "Image") {
        // The same number is looked up again as a tag of the Photo group. If that fails too, the
        // name keeps its "0x" form and addExif skips the entry.
        try {
            name = Exiv2::ExifKey(datum.tag(), "Photo").tagName();
        } catch (const std::exception&) {
        }
    }
    return name;
}

// Adds up degrees, minutes and seconds with weights 1, 1/60 and 1/3600: 48/1, 51/1, 30/1 gives 48
// + 0.85 + 0.00833 = 48.85833. One or two parts are enough. The result carries no hemisphere;
// MetadataReader::parse applies the sign from the matching Ref entry.
void addDegrees(Json& gps, const char* key, const Exiv2::Value& value) {
    const long count = value.count();
    if (value.typeId() != Exiv2::unsignedRational || count < 1 || count > 3) return;
    double degrees = 0;
    for (long i = 0; i < count; ++i) {
        const auto part = rationalValue(value, i);
        // A part without a value leaves the whole coordinate out, because a sum of the remaining
        // parts would be a wrong place that looks valid.
        if (!part) return;
        degrees += *part / std::pow(60.0, double(i));
    }
    gps[key] = degrees;
}

// Sorts the entries into the TIFF, Exif and GPS groups in one pass. Entries of other groups,
// thumbnails and maker notes among them, match no branch and are ignored. If a tag occurs twice in
// a group, the later usable value replaces the earlier one. A group that stays empty is not added
// to the dictionary.
void addExif(Json& properties, const Exiv2::ExifData& exifData) {
    Json tiff = Json::object();
    Json exif = Json::object();
    Json gps = Json::object();
    Json firstImageExif = Json::object();
    for (const auto& datum : exifData) {
        const std::string group = datum.groupName();
        const std::string name = exifName(datum);
        // A name still in hexadecimal form is unknown to exiv2, and no reader of the dictionary
        // could ask for it by name.
        if (name.rfind("0x", 0) == 0) continue;
        const Exiv2::Value& value = datum.value();
        if (group == "Image") {
            if (listed(tiffTags, name)) {
                if (auto converted = tagValue(value, false)) tiff[name] = std::move(*converted);
            } else if (listed(exifTagsInFirstImage, name)) {
                // Kept apart until the loop is over, because the Photo entry for the same tag may
                // come later and has to win.
                if (auto converted = tagValue(value, name == "ISOSpeedRatings")) firstImageExif[name] = std::move(*converted);
            }
        } else if (group == "Photo") {
            // These three are lists by nature, so they stay lists even when the file stores just
            // one number.
            if (auto converted = tagValue(value, name == "ISOSpeedRatings" || name == "SubjectArea" ||
                                                     name == "LensSpecification"))
                exif[name] = std::move(*converted);
        } else if (group == "GPSInfo") {
            // The dictionary drops the prefix inside the GPS group: GPSLatitude becomes Latitude
            // and GPSAltitudeRef becomes AltitudeRef.
            const std::string key = name.rfind("GPS", 0) == 0 ? name.substr(3) : name;
            if (key == "Latitude" || key == "Longitude" || key == "DestLatitude" || key == "DestLongitude")
                addDegrees(gps, key.c_str(), value);
            else if (auto converted = tagValue(value, false))
                gps[key] = std::move(*converted);
        }
    }
    // Fills gaps only. With an ExposureTime in both places, the one from the Photo group stays.
    for (auto& [key, value] : firstImageExif.items())
        if (!exif.contains(key)) exif[key] = value;
    // Orientation is also copied to the top level, where MetadataReader::parse looks for it. This
    // has to happen before the TIFF group is moved away below.
    if (const auto orientation = tiff.find("Orientation"); orientation != tiff.end() && orientation->is_number())
        properties["Orientation"] = *orientation;
    if (!tiff.empty()) properties["{TIFF}"] = std::move(tiff);
    if (!exif.empty()) properties["{Exif}"] = std::move(exif);
    if (!gps.empty()) properties["{GPS}"] = std::move(gps);
}

// IPTC datasets under the names the dictionary uses; repeatable ones are lists.
struct IPTCName {
    // Compared with exiv2's tag name in addIPTC; the name beside it becomes the dictionary key, so
    // Byline is stored as By-line.
    std::string_view exiv2;
    std::string_view name;
    // When set, even a single value is stored as an array; when not, the first occurrence is kept
    // and later ones are ignored.
    bool list;
};
constexpr std::array iptcNames{
    IPTCName{"Caption", "Caption/Abstract", false},   IPTCName{"Keywords", "Keywords", true},
    IPTCName{"Byline", "By-line", true},              IPTCName{"BylineTitle", "By-lineTitle", true},
    IPTCName{"Copyright", "CopyrightNotice", false},  IPTCName{"ObjectName", "ObjectName", false},
    IPTCName{"Headline", "Headline", false},          IPTCName{"City", "City", false},
    IPTCName{"SubLocation", "SubLocation", false},    IPTCName{"ProvinceState", "Province/State", false},
    IPTCName{"CountryName", "Country/PrimaryLocationName", false},
    IPTCName{"CountryCode", "Country/PrimaryLocationCode", false},
    IPTCName{"Credit", "Credit", false},              IPTCName{"Source", "Source", false},
    IPTCName{"Writer", "Writer/Editor", true},        IPTCName{"SpecialInstructions", "SpecialInstructions", false},
    IPTCName{"DateCreated", "DateCreated", false},    IPTCName{"TimeCreated", "TimeCreated", false},
    IPTCName{"SuppCategory", "SupplementalCategory", true}, IPTCName{"Contact", "Contact", true},
};

// Walks the datasets in the order exiv2 holds them, which is also the order of the lists. Three
// Keywords datasets become one array of three texts. Datasets of other records and those not in
// iptcNames are left out.
void addIPTC(Json& properties, const Exiv2::IptcData& iptcData) {
    Json iptc = Json::object();
    for (const auto& datum : iptcData) {
        if (datum.recordName() != "Application2") continue;
        const std::string tag = datum.tagName();
        const auto known = std::find_if(iptcNames.begin(), iptcNames.end(), [&](const IPTCName& n) { return n.exiv2 == tag; });
        if (known == iptcNames.end()) continue;
        const std::string key(known->name);
        std::string value = cleanText(datum.toString());
        if (!known->list) {
            if (!iptc.contains(key)) iptc[key] = std::move(value);
            continue;
        }
        if (!iptc.contains(key)) iptc[key] = Json::array();
        // Values past the limit are dropped while those already collected stay, unlike in
        // tagValue, where a list that is too long is refused as a whole.
        if (iptc[key].size() < std::size_t(maximumListLength)) iptc[key].push_back(std::move(value));
    }
    if (!iptc.empty()) properties["{IPTC}"] = std::move(iptc);
}

// Takes just the lens name, and only when it is plain text rather than an array or a structure. It
// goes into a group of its own so that MetadataReader::parse can prefer the Exif LensModel and use
// this one as a fallback.
void addXMP(Json& properties, const Exiv2::XmpData& xmp) {
    const auto lens = xmp.findKey(Exiv2::XmpKey("Xmp.aux.Lens"));
    if (lens != xmp.end() && lens->typeId() == Exiv2::xmpText)
        properties["{ExifAux}"]["LensModel"] = cleanText(lens->toString());
}

void addProfile(Json& properties, const std::uint8_t* data, std::size_t size) {
    // An ICC profile starts with a header of 128 bytes, so anything shorter cannot be one.
    if (data == nullptr || size < 128) return;
    cmsHPROFILE profile = cmsOpenProfileFromMem(data, cmsUInt32Number(size));
    if (profile == nullptr) return;
    std::array<char, 512> description{};
    // The returned size includes the closing NUL, so 1 means an empty description, which is not
    // recorded.
    if (cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description.data(), description.size()) > 1)
        properties["ProfileName"] = cleanText(description.data());
    // A colour space not listed leaves ColorModel as it was: still unset for exiv2Properties,
    // which then looks at the file's structure, or the "RGB" that heifProperties has set before.
    switch (cmsGetColorSpace(profile)) {
    case cmsSigRgbData: properties["ColorModel"] = "RGB"; break;
    case cmsSigGrayData: properties["ColorModel"] = "Gray"; break;
    case cmsSigCmykData: properties["ColorModel"] = "CMYK"; break;
    case cmsSigLabData: properties["ColorModel"] = "Lab"; break;
    default: break;
    }
    cmsCloseProfile(profile);
}

// The colour model of a file without a profile, from its structure.
std::optional<std::string> structuralColorModel(const std::filesystem::path& url, const std::string& mimeType,
                                                const Exiv2::ExifData& exif) {
    // The file type is asked first, so a RAW or HEIF file is settled here without looking at the
    // MIME type exiv2 reports or opening the file again.
    const auto type = photoFileType(url);
    if (type == PhotoFileType::raw || type == PhotoFileType::heif) return "RGB";
    const auto components = [](int count) -> std::optional<std::string> {
        if (count == 1 || count == 2) return "Gray";
        if (count == 3) return "RGB";
        if (count == 4) return "CMYK";
        return std::nullopt;
    };
    if (mimeType == "image/png") {
        std::ifstream in(url, std::ios::binary);
        std::array<unsigned char, 26> header{};
        // The 26 bytes are the signature (8), the length and type of the first chunk (8), width
        // and height (4 each), bit depth and colour type, which puts the colour type at index 25.
        // Its bit 2 means colour: types 2, 3 (palette) and 6 have it, the grey types 0 and 4 do
        // not.
        if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
        return (header[25] & 2) ? "RGB" : "Gray";
    }
    if (mimeType == "image/jpeg") {
        // Markers up to the first start of frame, whose component count tells the model.
        std::ifstream in(url, std::ios::binary);
        unsigned char soi[2];
        if (!in.read(reinterpret_cast<char*>(soi), 2) || soi[0] != 0xff || soi[1] != 0xd8) return std::nullopt;
        // The bound ends the walk in a damaged file that keeps offering segments without a frame.
        for (int segments = 0; segments < 256; ++segments) {
            unsigned char marker[4];
            if (!in.read(reinterpret_cast<char*>(marker), 4) || marker[0] != 0xff) return std::nullopt;
            // The length is stored high byte first: 0x01 0x10 is 272.
            const int length = marker[2] << 8 | marker[3];
            // Frame headers use the markers 0xC0 to 0xCF except 0xC4 (Huffman tables), 0xC8
            // (reserved) and 0xCC (arithmetic coding). Without the exceptions a Huffman table
            // ahead of the frame would be read as one.
            const bool startOfFrame = marker[1] >= 0xc0 && marker[1] <= 0xcf && marker[1] != 0xc4 &&
                                      marker[1] != 0xc8 && marker[1] != 0xcc;
            if (startOfFrame) {
                unsigned char frame[6];
                if (!in.read(reinterpret_cast<char*>(frame), 6)) return std::nullopt;
                // After the length come the precision (1 byte), height (2) and width (2), so the
                // component count is at index 5.
                return components(frame[5]);
            }
            // The length counts its own two bytes, which are already read. A value below 2 would
            // move the stream backwards, while 16 skips the 14 bytes that remain. Skipping past
            // the end is noticed by the next read, which fails.
            if (length < 2) return std::nullopt;
            in.seekg(length - 2, std::ios::cur);
        }
        return std::nullopt;
    }
    if (mimeType == "image/tiff") {
        const auto photometric = exif.findKey(Exiv2::ExifKey("Exif.Image.PhotometricInterpretation"));
        if (photometric == exif.end() || photometric->count() == 0) return std::nullopt;
        // The numbers are those of the TIFF tag: 0 and 1 are the two grey scales, 5 is separated
        // inks, and 6 is YCbCr, which counts as RGB. Others, such as palette images (3), give no
        // colour model.
        switch (photometric->toLong()) {
        case 0:
        case 1: return "Gray";
        case 2:
        case 6: return "RGB";
        case 5: return "CMYK";
        case 8: return "Lab";
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

// A readable file gives a dictionary even when it holds no tags at all. Nothing is returned only
// when exiv2 cannot open or read it, and that is what lets MetadataReader::properties go on to
// LibRaw for RAW files.
std::optional<Json> exiv2Properties(const std::filesystem::path& url) {
    try {
        // A file reader of our own: given a bare path, exiv2 would fetch "http://" names.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(url.string()));
        // The reader object is handed over here: the image owns it from now on, and io is empty
        // afterwards.
        auto image = Exiv2::ImageFactory::open(io);
        if (image.get() == nullptr) return std::nullopt;
        image->readMetadata();
        Json properties = Json::object();
        // A size of zero means exiv2 did not find one, so both entries stay away rather than
        // claiming an empty image.
        if (image->pixelWidth() > 0 && image->pixelHeight() > 0) {
            properties["PixelWidth"] = std::int64_t(image->pixelWidth());
            properties["PixelHeight"] = std::int64_t(image->pixelHeight());
        }
        addExif(properties, image->exifData());
        addIPTC(properties, image->iptcData());
        addXMP(properties, image->xmpData());
        if (image->iccProfileDefined())
            addProfile(properties, image->iccProfile()->pData_, std::size_t(image->iccProfile()->size_));
        // The embedded profile has the first word. The structure is examined only when there was
        // no profile, or none with a colour space addProfile knows.
        if (!properties.contains("ColorModel"))
            if (auto model = structuralColorModel(url, image->mimeType(), image->exifData()))
                properties["ColorModel"] = *model;
        return properties;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// HEIF through libheif: the primary image's size, Exif block, the IPTC facts of its XMP and its
// colour profile.
std::optional<Json> heifProperties(const std::filesystem::path& url) {
    // The handle further down is declared after the context, so it is released first, while the
    // context it belongs to still exists. Any failure up to the handle returns nothing, and the
    // caller then tries exiv2.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_file(context.get(), url.c_str(), nullptr).code != heif_error_Ok) return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return std::nullopt;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle, heif_image_handle_release);
    Json properties = Json::object();
    // The ispe size is that of the coded image, before any rotation or cropping the file asks for.
    properties["PixelWidth"] = heif_image_handle_get_ispe_width(handle.get());
    properties["PixelHeight"] = heif_image_handle_get_ispe_height(handle.get());
    // A default set before the profile is read, so that addProfile can replace it, for example
    // with "Gray".
    properties["ColorModel"] = "RGB";
    const auto metadata = readHEIFMetadata(url);
    addExif(properties, metadata.exif);
    addIPTC(properties, metadata.iptc);
    if (const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get()); size > 0) {
        std::vector<std::uint8_t> profile(size);
        // A profile that cannot be read costs only the profile name; the other properties are
        // still returned.
        if (heif_image_handle_get_raw_color_profile(handle.get(), profile.data()).code == heif_error_Ok)
            addProfile(properties, profile.data(), profile.size());
    }
    return properties;
}

// RAW formats exiv2 does not know, through LibRaw's parse of the header (nothing is unpacked).
std::optional<Json> rawProperties(const std::filesystem::path& url) {
    // A LibRaw object is very large, so it is kept on the heap rather than on the stack.
    auto processor = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    if (processor->open_file(url.c_str()) != LIBRAW_SUCCESS) return std::nullopt;
    const auto& data = processor->imgdata;
    Json properties = Json::object();
    properties["ColorModel"] = "RGB";
    // The raw size, which includes the masked border, only shows that the header gave dimensions.
    // What is reported is the size of the visible area.
    if (data.sizes.raw_width > 0 && data.sizes.raw_height > 0) {
        properties["PixelWidth"] = data.sizes.width;
        properties["PixelHeight"] = data.sizes.height;
    }
    // LibRaw's flip codes are translated to Exif orientations: 3 is a half turn in both, 5 is a
    // quarter turn counterclockwise (Exif 8), and 6 is a quarter turn clockwise (Exif 6). Any
    // other code is reported as upright.
    switch (data.sizes.flip) {
    case 3: properties["Orientation"] = 3; break;
    case 5: properties["Orientation"] = 8; break;
    case 6: properties["Orientation"] = 6; break;
    default: properties["Orientation"] = 1; break;
    }
    Json tiff = Json::object();
    if (data.idata.make[0]) tiff["Make"] = cleanText(data.idata.make);
    if (data.idata.model[0]) tiff["Model"] = cleanText(data.idata.model);
    if (data.idata.software[0]) tiff["Software"] = cleanText(data.idata.software);
    Json exif = Json::object();
    // LibRaw leaves zero where the file gives no value, so only positive numbers are taken over.
    if (data.other.shutter > 0) exif["ExposureTime"] = double(data.other.shutter);
    if (data.other.aperture > 0) exif["FNumber"] = double(data.other.aperture);
    if (data.other.focal_len > 0) exif["FocalLength"] = double(data.other.focal_len);
    // Wrapped in an array because MetadataReader::parse accepts the ISO value in no other form.
    if (data.other.iso_speed > 0) exif["ISOSpeedRatings"] = Json::array({double(data.other.iso_speed)});
    if (data.lens.Lens[0]) exif["LensModel"] = cleanText(data.lens.Lens);
    if (data.other.timestamp > 0) {
        // LibRaw keeps the camera's wall-clock time as local time.
        std::tm local{};
        const std::time_t stamp = data.other.timestamp;
        // Converting back with the same local time zone restores the digits the camera showed.
        // They are written the way Exif does, such as "2024:05:03 07:08:09", and without an offset
        // entry, so parseDate reads them in the current time zone. tm_year counts from 1900 and
        // tm_mon from 0, hence the additions.
        if (localtime_r(&stamp, &local)) {
            exif["DateTimeOriginal"] = fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", local.tm_year + 1900,
                                                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                                   local.tm_sec);
        }
    }
    if (!tiff.empty()) properties["{TIFF}"] = std::move(tiff);
    if (!exif.empty()) properties["{Exif}"] = std::move(exif);
    return properties;
}

} // namespace

// Tries the readers in a fixed order: libheif for HEIF files, then exiv2 for everything, including
// HEIF files libheif refused, and LibRaw last, for RAW files only. The first dictionary wins;
// results of different readers are not merged.
std::optional<PropertyDictionary> MetadataReader::properties(const std::filesystem::path& url) {
    // A FIFO or device would block or never end; only regular files are opened.
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(url.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Has to come before all the readers below, because the HEIF path fills exiv2 containers as
    // well.
    prepareExiv2();
    const auto type = photoFileType(url);
    try {
        // exiv2 0.27 misreads the pixel size of HEIF files; libheif knows them.
        if (type == PhotoFileType::heif)
            if (auto properties = heifProperties(url)) return properties;
        if (auto properties = exiv2Properties(url)) return properties;
        if (type == PhotoFileType::raw) return rawProperties(url);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Reading the file and interpreting the dictionary are separate steps, so parse can also be used
// on a dictionary that did not come from a file.
std::optional<PhotoMetadata> MetadataReader::read(const std::filesystem::path& url) {
    auto properties = MetadataReader::properties(url);
    if (!properties) return std::nullopt;
    return parse(*properties);
}

} // namespace tessaly
