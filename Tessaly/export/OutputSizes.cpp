/*
 * Turns a source size, the photo's geometry and the export settings into the pixel size of the
 * output. The geometry's crop is in fractions of the turned source, so it is first narrowed to the
 * requested aspect ratio, then converted to pixels, and only then scaled and rounded. The order
 * matters because the scale is measured on the narrowed crop, not on the whole photo.
 */
#include "Tessaly/export/ExportSettings.h"

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

// Keeps the factor between 0.01 and 1, so an export never enlarges: a long edge of 6000 asked of a
// 3000 pixel crop gives 2, which becomes 1.
double clampedScale(double scale) {
    // A NaN payload (a size built in memory) leaves the photo at its size.
    if (std::isnan(scale)) return 1;
    return std::clamp(scale, 0.01, 1.0);
}

// Both sides must be above 0, which `scale` checks, because they are divisors here. Dimensions
// takes the smaller ratio so that the photo fits inside both limits. Megapixels are an area, hence
// the square root: 6 megapixels from 6000 x 4000 is sqrt(6 / 24) = 0.5 per side.
double rawScale(const ExportSize& size, double w, double h) {
    return std::visit(
        [&](const auto& item) -> double {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, ExportSize::Original>)
                return 1;
            else if constexpr (std::is_same_v<T, ExportSize::LongEdge>)
                return static_cast<double>(item.pixels) / std::max(w, h);
            else if constexpr (std::is_same_v<T, ExportSize::ShortEdge>)
                return static_cast<double>(item.pixels) / std::min(w, h);
            else if constexpr (std::is_same_v<T, ExportSize::Dimensions>)
                return std::min(static_cast<double>(item.width) / w, static_cast<double>(item.height) / h);
            else if constexpr (std::is_same_v<T, ExportSize::Percentage>)
                return item.percent / 100;
            else
                return std::sqrt(std::max(item.megapixels, 0.0) * 1'000'000 / (w * h));
        },
        size.value);
}

PixelSize orientedSize(PixelSize sourceSize, const veldra::Geometry& geometry) {
    if (geometry.quarterTurns % 2 != 0) return {sourceSize.height, sourceSize.width};
    return sourceSize;
}

} // namespace

double ExportSize::scale(PixelSize size) const {
    // The negated comparisons also catch NaN, which `<= 0` would let through.
    if (!(size.width > 0) || !(size.height > 0)) return 1;
    return clampedScale(rawScale(*this, size.width, size.height));
}

// Turns the ratio over when it lies the other way from the crop: 3:2 (1.5) on a portrait crop of
// 0.67 becomes 0.67. A square crop counts as landscape.
double ExportSettings::orientedAspect(double aspect, double matching) {
    if (aspect > 0 && aspect != 1 && (aspect > 1) != (matching >= 1)) return 1 / aspect;
    return aspect;
}

PixelSize ExportSettings::croppedSize(PixelSize sourceSize, const veldra::Geometry& geometry) {
    const auto oriented = orientedSize(sourceSize, geometry);
    return {geometry.crop.width * oriented.width, geometry.crop.height * oriented.height};
}

veldra::Geometry ExportSettings::geometry(const veldra::Geometry& geometry, PixelSize sourceSize) const {
    if (!cropAspect || cropAspect->kind() != veldra::AspectRatio::Kind::ratio || !(cropAspect->height() > 0))
        return geometry;
    const auto crop = croppedSize(sourceSize, geometry);
    if (!(crop.width > 0) || !(crop.height > 0)) return geometry;
    const double cropAspectValue = crop.width / crop.height;
    const double target = orientedAspect(cropAspect->width() / cropAspect->height(), cropAspectValue);
    // Above 1 the target is wider than the crop, so the width stays and height is cut; below 1 it
    // is the reverse. Half of what is cut moves the origin, which keeps the crop centred. A full
    // 3000 x 2000 crop made square has m = 0.67: width becomes 0.67 and x moves by 0.17.
    const double m = target / cropAspectValue;
    veldra::Geometry result = geometry;
    auto& rect = result.crop;
    if (m >= 1) {
        rect.y += geometry.crop.height * (1 - 1 / m) / 2;
        rect.height = geometry.crop.height / m;
    } else {
        rect.x += geometry.crop.width * (1 - m) / 2;
        rect.width = geometry.crop.width * m;
    }
    return result;
}

PixelSize ExportSettings::outputPixelSize(PixelSize sourceSize, const veldra::Geometry& geometry) const {
    const auto narrowed = this->geometry(geometry, sourceSize);
    const auto crop = croppedSize(sourceSize, narrowed);
    const double s = size.scale(crop);
    // A very long crop can round to nothing, so each side is at least 1: 5000 x 20 at 0.01 gives
    // 50 x 1.
    return {std::max(1.0, std::round(crop.width * s)), std::max(1.0, std::round(crop.height * s))};
}

} // namespace tessaly
