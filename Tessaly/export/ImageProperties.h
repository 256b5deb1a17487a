#pragma once

// The properties of a photo file as the writer and the metadata reader see them: exiv2's Exif
// and IPTC data, grouped by key prefix, plus the values that belong to the image rather than
// to a tag (density, orientation, pixel size, lossy quality).
//
// Groups: the TIFF group is the descriptive Exif.Image tags; Exif is Exif.Photo (and its
// interoperability group); GPS is Exif.GPSInfo; IPTC is Iptc.Application2; the maker groups
// are Exif.Photo.MakerNote, Exif.MakerNote and exiv2's decoded maker-note groups. Embedded
// images (the Exif thumbnail, sub-IFDs, maker-note previews), DNG and image-structure tags are
// never read in: they would carry the unedited photo, or describe pixels that are not there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <exiv2/exiv2.hpp>

namespace tessaly {

struct ImageProperties {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;

    // Pixels per inch the encoder records (JFIF density, PNG pHYs); absent: the encoder's default.
    std::optional<std::int64_t> dpiWidth;
    std::optional<std::int64_t> dpiHeight;
    struct JFIF {
        std::int64_t xDensity = 1;
        std::int64_t yDensity = 1;
        int densityUnit = 0;
    };
    std::optional<JFIF> jfif;
    std::optional<int> orientation;
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<double> lossyCompressionQuality;

    // The properties of the file's first image; empty when it is no regular file or exiv2
    // cannot read it. Never throws, never decodes pixels.
    static ImageProperties read(const std::filesystem::path& source);

    bool isEmpty() const;

    // The value under an exiv2 key as text, only when it is stored as text.
    std::optional<std::string> text(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    bool contains(const std::string& key) const;
    void setText(const std::string& key, const std::string& value);
    void setShort(const std::string& key, std::uint16_t value);
    void setLong(const std::string& key, std::uint32_t value);
    void setRational(const std::string& key, std::int64_t value);
    void remove(const std::string& key);

    bool hasGroup(const std::string& prefix) const;
    // Every Exif entry whose key starts with prefix ("Exif.GPSInfo.").
    void removeGroup(const std::string& prefix);
    void removeMakerNotes();
};

// Files carry UTF-8 or, from older writers, Latin-1: a text that is not UTF-8 is read as
// Latin-1, so the result is UTF-8 either way.
std::string utf8Text(std::string text);

// The Exif block of a HEIF file's primary image, and the IPTC facts its XMP holds (HEIF has no
// IPTC block: writers keep creator, copyright and the like as XMP), read through libheif:
// exiv2 0.27's reader of ISO base media files misses them in some files. Each is empty when
// the file has none; never throws.
struct HEIFMetadata {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
};
HEIFMetadata readHEIFMetadata(const std::filesystem::path& path);

} // namespace tessaly
