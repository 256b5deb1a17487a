#pragma once

// The facts read from a photo file, each absent unless the file supplied a usable value, and
// the display texts built from them. Texts never depend on the locale.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Geometry.h"
#include "recipe/Date.h"

namespace tessaly {

struct PhotoMetadata {
    std::optional<std::string> cameraMake;
    std::optional<std::string> cameraModel;
    std::optional<std::string> lensModel;
    std::optional<double> focalLength;     // millimetres
    std::optional<double> focalLength35mm; // the 35 mm film equivalent
    std::optional<double> aperture;        // f-number
    std::optional<double> exposureTime;    // seconds
    std::optional<std::int64_t> iso;
    std::optional<double> exposureCompensation; // EV, positive is brighter
    std::optional<veldra::Date> captureDate;
    std::optional<std::int64_t> orientation; // EXIF code as stored
    std::optional<std::int64_t> pixelWidth;  // as stored, not oriented
    std::optional<std::int64_t> pixelHeight;
    std::optional<double> latitude;  // degrees, north positive
    std::optional<double> longitude; // degrees, east positive
    std::optional<double> altitude;  // metres, negative below sea level
    std::optional<std::string> colorProfile;
    std::optional<std::string> colorModel;
    std::optional<std::string> software;
    std::optional<std::string> iptcCaption;
    std::vector<std::string> iptcKeywords;
    std::optional<std::string> iptcCreator;
    std::optional<std::string> iptcCopyright;

    // The model alone when it contains the make (ignoring case), else "make model"; either
    // alone when the other is missing or empty.
    std::optional<std::string> camera() const;
    // Width and height, swapped for the quarter-turn orientations 5 to 8; absent unless both
    // are above 0.
    std::optional<platform::image::Size> orientedPixelSize() const;
    // "1/250 s" below a second (the reciprocal rounded), "2 s" or "2.5 s" from a second on.
    // Absent for a time that is not above 0, not finite, or whose reciprocal passes 64 bits.
    std::optional<std::string> formattedShutterSpeed() const;
    std::optional<std::string> formattedAperture() const;     // "f/2.8"
    std::optional<std::string> formattedFocalLength() const;  // "35 mm"
    std::optional<std::string> formattedISO() const;          // "ISO 200"
    std::optional<std::string> formattedExposureCompensation() const; // "+0.7 EV"
    // Shutter speed, aperture, ISO and focal length, those present, joined by " · ".
    std::string exposureSummary() const;

    friend bool operator==(const PhotoMetadata&, const PhotoMetadata&) = default;
};

} // namespace tessaly
