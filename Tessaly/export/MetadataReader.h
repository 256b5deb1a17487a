#pragma once

// Reading facts from photo files. `read` turns a file's metadata into a property dictionary
// of a fixed shape and `parse` turns such a dictionary into a PhotoMetadata; tests and callers
// that read properties themselves hand `parse` their own dictionaries.
//
// The dictionary is a JSON object. Top level: "PixelWidth", "PixelHeight", "Orientation"
// (numbers), "ProfileName" (the embedded ICC profile's description), "ColorModel" ("RGB",
// "Gray", "CMYK", "Lab"), and the groups "{TIFF}" (the descriptive tags of the first image:
// "Make", "Model", "Software", "DateTime"...), "{Exif}" (tag names as Exif spells them, with
// "FocalLenIn35mmFilm"; "ISOSpeedRatings" a list), "{ExifAux}" ("LensModel"), "{GPS}"
// ("Latitude" and "Longitude" in decimal degrees with their "...Ref" letters, "Altitude",
// "AltitudeRef"...) and "{IPTC}" ("Keywords" and "By-line" lists, "Caption/Abstract",
// "CopyrightNotice"...). Texts are numbers' own kind: a number stored as text stays text.

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Tessaly/export/PhotoMetadata.h"
#include "recipe/Date.h"

namespace tessaly {

using PropertyDictionary = nlohmann::json;

struct MetadataReader {
    MetadataReader() = delete;

    // The metadata of the file's first image, never its pixels; nothing when the path is no
    // regular file or the file cannot be read as a photo. Never throws; safe on any thread.
    static std::optional<PhotoMetadata> read(const std::filesystem::path& url);

    // The property dictionary `read` parses; nothing in the same cases.
    static std::optional<PropertyDictionary> properties(const std::filesystem::path& url);

    // Never fails: what cannot be used stays absent, and the other fields are still read.
    static PhotoMetadata parse(const PropertyDictionary& properties);

    // An Exif date text "yyyy:MM:dd HH:mm:ss" in the POSIX locale. With a non-empty offset text
    // ("+02:00") appended to it, the offset decides the instant; otherwise the wall-clock time is
    // read in the current time zone. Nothing for any text that does not match exactly, a
    // malformed offset included (there is no second try without it).
    static std::optional<veldra::Date> parseDate(std::string_view dateText,
                                                 std::optional<std::string_view> offsetText = std::nullopt);
};

} // namespace tessaly
