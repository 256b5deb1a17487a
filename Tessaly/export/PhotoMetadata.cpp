/*
 * Builds the display texts and the turned size from the stored facts of a photo. A fact that is
 * absent gives an absent text, and the summary joins whichever of its texts are present, so
 * callers need no checks of their own.
 */
#include "Tessaly/export/PhotoMetadata.h"

#include <cmath>

#include <fmt/format.h>
#include <unicode/unistr.h>

namespace tessaly {
namespace {

// Half away from zero, as every displayed rounding here.
double roundedHalfAway(double value) { return std::round(value); }

// Case folding without a locale: "ß" and "SS", "Σ" and "ς" compare alike.
icu::UnicodeString folded(const std::string& text) {
    return icu::UnicodeString::fromUTF8(text).foldCase();
}

} // namespace

std::optional<std::string> PhotoMetadata::camera() const {
    const bool hasMake = cameraMake && !cameraMake->empty();
    const bool hasModel = cameraModel && !cameraModel->empty();
    if (hasMake && hasModel) {
        // The search is for the whole make: "Canon" is found in "Canon EOS R5", which stands
        // alone, while "NIKON CORPORATION" is not in "NIKON D850", so both are joined.
        if (folded(*cameraModel).indexOf(folded(*cameraMake)) >= 0) return *cameraModel;
        return *cameraMake + " " + *cameraModel;
    }
    if (hasMake) return *cameraMake;
    if (hasModel) return *cameraModel;
    // Stored but empty texts are all there is.
    if (cameraModel) return *cameraModel;
    if (cameraMake) return *cameraMake;
    return std::nullopt;
}

std::optional<platform::image::Size> PhotoMetadata::orientedPixelSize() const {
    // The stored size is checked before any swap; 6000 x 4000 with orientation 6 then gives 4000 x
    // 6000.
    if (!pixelWidth || !pixelHeight || *pixelWidth <= 0 || *pixelHeight <= 0) return std::nullopt;
    const auto width = double(*pixelWidth);
    const auto height = double(*pixelHeight);
    if (orientation && *orientation >= 5 && *orientation <= 8) return platform::image::Size{height, width};
    return platform::image::Size{width, height};
}

std::optional<std::string> PhotoMetadata::formattedShutterSpeed() const {
    // NaN fails the negated comparison, and infinity needs the separate test.
    if (!exposureTime || !(*exposureTime > 0) || !std::isfinite(*exposureTime)) return std::nullopt;
    const double time = *exposureTime;
    if (time >= 1) {
        // Only an exact whole number drops its decimal: 2 gives "2 s", but 1.96 gives "2.0 s".
        if (roundedHalfAway(time) == time) return fmt::format("{:.0f} s", time);
        return fmt::format("{:.1f} s", time);
    }
    // For 0.004 this is 250, shown as "1/250 s". An extremely small time can overflow to infinity
    // here; the limit below rejects that too, before a cast whose result would be undefined.
    const double reciprocal = roundedHalfAway(1 / time);
    // 2^63 is the first value a signed 64-bit integer cannot hold.
    if (!(reciprocal < 9223372036854775808.0)) return std::nullopt;
    return fmt::format("1/{} s", static_cast<std::int64_t>(reciprocal));
}

std::optional<std::string> PhotoMetadata::formattedAperture() const {
    if (!aperture) return std::nullopt;
    return fmt::format("f/{:.1f}", *aperture);
}

std::optional<std::string> PhotoMetadata::formattedFocalLength() const {
    if (!focalLength) return std::nullopt;
    return fmt::format("{:.0f} mm", *focalLength);
}

std::optional<std::string> PhotoMetadata::formattedISO() const {
    if (!iso) return std::nullopt;
    return fmt::format("ISO {}", *iso);
}

std::optional<std::string> PhotoMetadata::formattedExposureCompensation() const {
    if (!exposureCompensation) return std::nullopt;
    // The plus in the format writes a sign for positive values and zero as well, so 0 reads "+0.0
    // EV".
    return fmt::format("{:+.1f} EV", *exposureCompensation);
}

// The list fixes the order, as in "1/250 s · f/2.8 · ISO 200 · 35 mm". The separator is written
// only once something precedes it, so missing parts leave no stray dots; with no parts the text is
// empty.
std::string PhotoMetadata::exposureSummary() const {
    std::string summary;
    for (const auto& part : {formattedShutterSpeed(), formattedAperture(), formattedISO(), formattedFocalLength()}) {
        if (!part) continue;
        if (!summary.empty()) summary += " \u00b7 ";
        summary += *part;
    }
    return summary;
}

} // namespace tessaly
