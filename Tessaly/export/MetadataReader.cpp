/*
 * Turns a property dictionary into typed photo metadata without touching a file. Small helpers
 * look up an entry and convert it, each giving nothing for a missing entry or a wrong type, so a
 * damaged field costs only itself. MetadataReader::parse calls them group by group and adds the
 * rules that need several entries: fallbacks for lens and date, signs for coordinates and
 * altitude. Dates go through MetadataReader::parseDate, which decides between a stored offset and
 * the current time zone.
 */
#include "Tessaly/export/MetadataReader.h"

#include <charconv>
#include <cmath>
#include <string>

#include "Tessaly/export/DateText.h"

namespace tessaly {
namespace {

using Json = PropertyDictionary;

// "+HH:MM", "-HH:MM" or "Z", as Exif stores offsets. ICU alone would also take "+2" or "UTC".
bool isOffset(std::string_view text) {
    if (text == "Z") return true;
    const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    // The length is tested before any character is indexed, so a short or empty text never reaches
    // the digit checks.
    return text.size() == 6 && (text[0] == '+' || text[0] == '-') && digit(1) && digit(2) && text[3] == ':' &&
           digit(4) && digit(5);
}

// A group of the dictionary; anything but an object counts as empty.
const Json& group(const Json& properties, const char* key) {
    // Static because a reference to it is returned and has to outlive the call. Callers can
    // therefore look up entries without first checking that the group exists.
    static const Json empty = Json::object();
    if (!properties.is_object()) return empty;
    const auto found = properties.find(key);
    return found != properties.end() && found->is_object() ? *found : empty;
}

// The pointer leads into the dictionary itself and is valid only as long as that is neither
// changed nor destroyed.
const Json* entry(const Json& dictionary, const char* key) {
    if (!dictionary.is_object()) return nullptr;
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &*found;
}

std::optional<std::string> text(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> trimmedText(const Json* value) {
    auto result = text(value);
    if (!result) return result;
    // Unicode white space and line breaks: ASCII ones, NEL, NBSP and the U+2000 block's, U+3000...
    static const std::string_view spaces[] = {" ", "\t", "\n", "\v", "\f", "\r", "\u0085", "\u00a0",
                                              "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                              "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
                                              "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    // Removes one space character per round and starts over until none matches. Whole UTF-8
    // sequences are compared, so a multi-byte space is never cut in half. " Cam A\n" becomes "Cam
    // A", and a text of nothing but spaces becomes an empty text, not a missing one.
    const auto strip = [&](bool front) {
        for (bool changed = true; changed && !result->empty();) {
            changed = false;
            for (std::string_view space : spaces) {
                if (result->size() < space.size()) continue;
                const std::size_t at = front ? 0 : result->size() - space.size();
                if (result->compare(at, space.size(), space) == 0) {
                    result->erase(at, space.size());
                    changed = true;
                    break;
                }
            }
        }
    };
    strip(true);
    strip(false);
    return result;
}

// A decimal number and nothing else: no leading space, trailing text, "nan", "inf" or hex.
std::optional<double> numberFromText(std::string_view text) {
    // std::from_chars does not accept a leading plus, so it is taken off first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::size_t digits = !text.empty() && text.front() == '-' ? 1 : 0;
    // std::from_chars would also take "inf" and "nan"; asking for a digit or a point after the
    // sign keeps them out.
    if (digits >= text.size() || !(std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.'))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                              std::chars_format::general);
    // The whole text has to be used up: "2.8" gives 2.8, while "2.8 mm" gives nothing.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> real(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return numberFromText(value->get_ref<const std::string&>());
    return std::nullopt;
}

// The integer part, when it fits 64 bits.
std::optional<std::int64_t> truncated(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::trunc(value);
    // The limits are -2^63, which still fits, and 2^63, which is one too many, hence < on one side
    // and >= on the other. Casting a double outside this range would be undefined behaviour.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

// Only a numeric object; a text is not accepted.
std::optional<std::int64_t> integer(const Json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    if (value->is_number_integer()) {
        // A larger unsigned number would turn negative when read as a signed one.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
        return value->get<std::int64_t>();
    }
    return truncated(value->get<double>());
}

} // namespace

// With an offset the two texts are joined and the result is an exact moment: "2024:05:03 07:08:09"
// and "+02:00" give 05:08:09 UTC. An empty offset counts as none, but a malformed one gives no
// date at all rather than a guess in the local zone.
std::optional<veldra::Date> MetadataReader::parseDate(std::string_view dateText,
                                                      std::optional<std::string_view> offsetText) {
    if (offsetText && !offsetText->empty()) {
        if (!isOffset(*offsetText)) return std::nullopt;
        std::string text(dateText);
        text += *offsetText;
        return tessaly::parseDate(text, "yyyy:MM:dd HH:mm:ssXXX", std::nullopt);
    }
    return tessaly::parseDate(dateText, "yyyy:MM:dd HH:mm:ss", currentTimeZone());
}

PhotoMetadata MetadataReader::parse(const PropertyDictionary& properties) {
    const Json& tiff = group(properties, "{TIFF}");
    const Json& exif = group(properties, "{Exif}");
    const Json& exifAux = group(properties, "{ExifAux}");
    const Json& gps = group(properties, "{GPS}");
    const Json& iptc = group(properties, "{IPTC}");

    PhotoMetadata metadata;
    metadata.cameraMake = trimmedText(entry(tiff, "Make"));
    metadata.cameraModel = trimmedText(entry(tiff, "Model"));
    metadata.software = text(entry(tiff, "Software"));
    metadata.lensModel = text(entry(exif, "LensModel"));
    // The fallback applies only when the Exif entry is missing or not a text; an empty text there
    // is kept.
    if (!metadata.lensModel) metadata.lensModel = text(entry(exifAux, "LensModel"));
    metadata.focalLength = real(entry(exif, "FocalLength"));
    metadata.focalLength35mm = real(entry(exif, "FocalLenIn35mmFilm"));
    metadata.aperture = real(entry(exif, "FNumber"));
    metadata.exposureTime = real(entry(exif, "ExposureTime"));
    // Only the first rating counts, and its fraction is cut off. A bare number that is not in an
    // array is ignored.
    if (const Json* ratings = entry(exif, "ISOSpeedRatings"); ratings && ratings->is_array() && !ratings->empty())
        if (const auto first = real(&ratings->front())) metadata.iso = truncated(*first);
    metadata.exposureCompensation = real(entry(exif, "ExposureBiasValue"));

    auto dateText = text(entry(exif, "DateTimeOriginal"));
    // DateTime steps in when the original date is missing, not when it is present but cannot be
    // parsed.
    if (!dateText) dateText = text(entry(tiff, "DateTime"));
    if (dateText) {
        const auto offset = text(entry(exif, "OffsetTimeOriginal"));
        metadata.captureDate =
            offset ? parseDate(*dateText, std::string_view(*offset)) : parseDate(*dateText, std::nullopt);
    }

    metadata.orientation = integer(entry(properties, "Orientation"));
    metadata.pixelWidth = integer(entry(properties, "PixelWidth"));
    metadata.pixelHeight = integer(entry(properties, "PixelHeight"));
    metadata.colorProfile = text(entry(properties, "ProfileName"));
    metadata.colorModel = text(entry(properties, "ColorModel"));

    const auto latitude = real(entry(gps, "Latitude"));
    const auto longitude = real(entry(gps, "Longitude"));
    // A position needs both coordinates, and the altitude is read only together with them. The
    // stored values are unsigned: 33.5 with "S" becomes -33.5. A missing reference leaves the
    // value positive, as north or east.
    if (latitude && longitude) {
        metadata.latitude = text(entry(gps, "LatitudeRef")) == "S" ? -*latitude : *latitude;
        metadata.longitude = text(entry(gps, "LongitudeRef")) == "W" ? -*longitude : *longitude;
        if (const auto altitude = real(entry(gps, "Altitude"))) {
            const Json* reference = entry(gps, "AltitudeRef");
            // Reference 1 means below sea level, so an altitude of 12 becomes -12.
            const bool below = reference && reference->is_number() && reference->get<double>() == 1;
            metadata.altitude = below ? -*altitude : *altitude;
        }
    }

    metadata.iptcCaption = text(entry(iptc, "Caption/Abstract"));
    if (const Json* keywords = entry(iptc, "Keywords"); keywords && keywords->is_array()) {
        bool allTexts = true;
        for (const auto& keyword : *keywords) allTexts = allTexts && keyword.is_string();
        // All or nothing: a single keyword that is not a text leaves the list empty.
        if (allTexts)
            for (const auto& keyword : *keywords) metadata.iptcKeywords.push_back(keyword.get<std::string>());
    }
    if (const Json* byline = entry(iptc, "By-line")) {
        if (byline->is_array()) {
            // Starting from "not empty" protects the front() call below. Of several creators the
            // first is taken, provided that all of them are texts.
            bool allTexts = !byline->empty();
            for (const auto& name : *byline) allTexts = allTexts && name.is_string();
            if (allTexts) metadata.iptcCreator = byline->front().get<std::string>();
        } else {
            metadata.iptcCreator = text(byline);
        }
    }
    metadata.iptcCopyright = text(entry(iptc, "CopyrightNotice"));
    return metadata;
}

} // namespace tessaly
