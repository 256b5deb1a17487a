#include "Tessaly/render/MaskRenderer.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>

#include "Tessaly/render/BrushRasterizer.h"
#include "Tessaly/render/KernelLibrary.h"
#include "platform/image/Filters.h"

namespace tessaly {

using platform::image::AffineTransform;
using platform::image::Color;
using platform::image::Image;
using platform::image::Point;
using platform::image::Rect;
using veldra::MaskOperation;
using veldra::MaskShape;

namespace {

const Color white{1, 1, 1, 1};
const Color black{0, 0, 0, 1};

Image blackMask(const Rect& extent) { return Image::constantColor(black).cropped(extent); }

// Normalized (x, y), origin top-left and y down, in the extent's y-up coordinates.
Point imagePoint(const veldra::NormalizedPoint& p, const Rect& extent) {
    return {extent.x + extent.width * p.x, extent.y + (1 - p.y) * extent.height};
}

// Stored gradient numbers are not trusted, any more than brush numbers: a gradient with a number
// that is not finite selects nothing, its points are kept within a margin of kGradientMargin
// long sides around the photo and its radii within kMaxGradientRadius long sides. The editing
// tools stay far inside these bounds; past them the generators' float arguments would overflow
// or lose their precision and turn the whole mask into NaN or nothing. A radius at its bound
// still covers the photo with the softest core from any centre within the margin.
constexpr double kGradientMargin = 64;
constexpr double kMaxGradientRadius = 2048;

bool allFinite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

Point gradientPoint(const veldra::NormalizedPoint& p, const Rect& extent) {
    const double margin = kGradientMargin * std::max(extent.width, extent.height);
    const Point q = imagePoint(p, extent);
    return {std::clamp(q.x, extent.x - margin, extent.maxX() + margin),
            std::clamp(q.y, extent.y - margin, extent.maxY() + margin)};
}

// A radius of `fraction` of `side`, at least one pixel and at most the bound.
double gradientRadius(double fraction, double side, const Rect& extent) {
    const double bound = std::max(1.0, kMaxGradientRadius * std::max(extent.width, extent.height));
    return std::min(bound, std::max(1.0, side * fraction));
}

// Stretched over the extent from the origin. Edges are extended before resampling so that the
// mask keeps alpha 1 up to its border.
Image matteMask(const std::optional<Image>& matte, const Rect& extent) {
    if (!matte || matte->isEmpty()) return blackMask(extent);
    const Image moved = matte->translatedToOrigin();
    const Rect e = moved.extent();
    if (e.isInfinite()) return moved.cropped(extent);
    return moved.clampedToExtent()
        .transformed(AffineTransform::scale(extent.width / e.width, extent.height / e.height),
                     platform::image::Sampling::highQuality)
        .cropped(extent);
}

// A radial gradient's ellipse in the extent's coordinates; none when a number is not finite.
struct Ellipse {
    Point centre;
    double rx, ry;
};

std::optional<Ellipse> radialEllipse(const MaskShape::RadialGradient& g, const Rect& extent) {
    if (!allFinite({g.center.x, g.center.y, g.radiusX, g.radiusY, g.feather})) return std::nullopt;
    return Ellipse{gradientPoint(g.center, extent), gradientRadius(g.radiusX, extent.width, extent),
                   gradientRadius(g.radiusY, extent.height, extent)};
}

double operationCode(MaskOperation operation) {
    switch (operation) {
    case MaskOperation::add: return 0;
    case MaskOperation::subtract: return 1;
    case MaskOperation::intersect: return 2;
    }
    return 0;
}

}  // namespace

// The rasterizer measures the work of strokes at the size of the largest raster.
static_assert(CoreImageMaskRenderer::kMaxRasterSide == BrushRasterizer::kReferenceSide);

CoreImageMaskRenderer::CoreImageMaskRenderer() : brushCache_(std::make_shared<BrushRasterCache>()) {}

std::pair<int, int> CoreImageMaskRenderer::brushRasterSize(const Rect& extent) {
    if (extent.isEmpty() || !std::isfinite(extent.width) || !std::isfinite(extent.height)) return {1, 1};
    const double s = std::min(1.0, double(kMaxRasterSide) / std::max(extent.width, extent.height));
    auto side = [&](double length) {
        const double t = std::trunc(length * s);
        return t < 2 ? 1 : int(t);
    };
    return {side(extent.width), side(extent.height)};
}

Image CoreImageMaskRenderer::brushRaster(const std::vector<veldra::BrushStroke>& strokes, int width,
                                         int height) const {
    BrushRasterCache::Key key{strokes, width, height};
    if (auto cached = brushCache_->lookup(key)) return *cached;
    // Made outside the lock: two threads missing the same key both rasterize, the later store wins.
    auto growing = brushCache_->borrowGrowing(strokes, width, height);
    Image image = greyBitmapImage(std::make_shared<const GreyBitmap>(growing->rasterize(strokes, width, height)));
    brushCache_->giveBack(std::move(growing));
    brushCache_->store(std::move(key), image);
    return image;
}

Image CoreImageMaskRenderer::render(const veldra::LocalMask& mask, const Rect& extent, const Image& reference,
                                    const SegmentationMattes& mattes) const {
    auto shapeImage = [&](const MaskShape& shape) -> Image {
        switch (shape.kind()) {
        case MaskShape::Kind::linearGradient: {
            const auto& g = *shape.as<MaskShape::LinearGradient>();
            if (!allFinite({g.start.x, g.start.y, g.end.x, g.end.y})) return blackMask(extent);
            return platform::image::smoothLinearGradient(gradientPoint(g.start, extent), gradientPoint(g.end, extent),
                                                         white, black)
                .cropped(extent);
        }
        case MaskShape::Kind::radialGradient: {
            const auto ellipse = radialEllipse(*shape.as<MaskShape::RadialGradient>(), extent);
            if (!ellipse) return blackMask(extent);
            const double f = std::clamp(shape.as<MaskShape::RadialGradient>()->feather / 100, 0.0, 1.0);
            // The circle of the smaller radius, stretched along the other axis: squeezing a
            // circle instead would make the generator compute every pixel the squeeze gathers.
            const double r = std::min(ellipse->rx, ellipse->ry);
            return platform::image::radialGradient({0, 0}, r * (1 - 0.95 * f), r, white, black)
                .transformed(AffineTransform::scale(ellipse->rx / r, ellipse->ry / r)
                                 .concatenating(AffineTransform::translation(ellipse->centre.x, ellipse->centre.y)))
                .cropped(extent);
        }
        case MaskShape::Kind::brush: {
            const auto [rw, rh] = brushRasterSize(extent);
            // Edges extended before resampling so that the mask keeps alpha 1 up to its border.
            return brushRaster(shape.as<MaskShape::Brush>()->strokes, rw, rh)
                .clampedToExtent()
                .transformed(AffineTransform::scale(extent.width / rw, extent.height / rh))
                .cropped(extent);
        }
        case MaskShape::Kind::luminanceRange: {
            const auto& r = *shape.as<MaskShape::LuminanceRange>();
            const double edge = std::max(0.005, r.feather / 100 * 0.3);
            return applyKernel("vz_luminance_range_mask", reference, {std::array<double, 4>{r.lower, r.upper, edge, 0}})
                .cropped(extent);
        }
        case MaskShape::Kind::colorRange: {
            const auto& r = *shape.as<MaskShape::ColorRange>();
            return applyKernel("vz_color_range_mask", reference,
                               {std::array<double, 4>{r.hue, r.hueRange, r.minimumSaturation, r.feather / 100}})
                .cropped(extent);
        }
        case MaskShape::Kind::sky: return matteMask(mattes.sky, extent);
        case MaskShape::Kind::subject: return matteMask(mattes.subject, extent);
        }
        return blackMask(extent);
    };

    Image result;
    if (mask.components.empty()) {
        result = blackMask(extent);
    } else {
        std::optional<Image> accumulated;
        for (const auto& component : mask.components) {
            Image image = shapeImage(component.shape);
            if (component.inverted) image = applyKernel("vz_mask_invert", image, {});
            if (accumulated) {
                const auto* combine = Kernels::tryColor("vz_mask_combine");
                accumulated = combine ? combine->apply(extent, {*accumulated, image, operationCode(component.operation)})
                                      : std::nullopt;
            } else {
                // Subtracting from or intersecting with nothing leaves nothing.
                accumulated = component.operation == MaskOperation::add ? image : blackMask(extent);
            }
        }
        result = accumulated ? *accumulated : blackMask(extent);
    }
    if (mask.amount < 100) result = applyKernel("vz_mask_scale", result, {mask.amount / 100});
    return result;
}

std::optional<Rect> CoreImageMaskRenderer::support(const veldra::LocalMask& mask, const Rect& extent) const {
    if (extent.isEmpty() || extent.isInfinite()) return std::nullopt;
    // Where one component is not 0: a radial gradient is black from its outer radius on, and
    // the read-back of its stretched circle reads one pixel of the circle's raster around each
    // sample (a pixel centre within 1.5 of the sample), so the ellipse grown by two raster
    // pixels, and one more for rounding, holds everything else.
    auto shapeSupport = [&](const veldra::MaskComponent& component) -> std::optional<Rect> {
        if (component.inverted || component.shape.kind() != MaskShape::Kind::radialGradient) return std::nullopt;
        const auto ellipse = radialEllipse(*component.shape.as<MaskShape::RadialGradient>(), extent);
        if (!ellipse) return Rect{};
        const double r = std::min(ellipse->rx, ellipse->ry);
        const double hx = (r + 2) * (ellipse->rx / r) + 1, hy = (r + 2) * (ellipse->ry / r) + 1;
        if (!std::isfinite(hx) || !std::isfinite(hy)) return std::nullopt;
        return Rect{ellipse->centre.x - hx, ellipse->centre.y - hy, 2 * hx, 2 * hy}.intersection(extent);
    };
    // Subtracting from or intersecting with nothing leaves nothing; add is a + c - a c, subtract
    // a (1 - c), intersect a c, all 0 where a is 0 (and add where c is too); the amount scales.
    std::optional<Rect> accumulated;
    bool first = true;
    for (const auto& component : mask.components) {
        const std::optional<Rect> own = shapeSupport(component);
        if (first) {
            accumulated = component.operation == MaskOperation::add ? own : std::optional<Rect>(Rect{});
            first = false;
            continue;
        }
        switch (component.operation) {
        case MaskOperation::add:
            accumulated = accumulated && own ? std::optional<Rect>(accumulated->unionWith(*own)) : std::nullopt;
            break;
        case MaskOperation::subtract: break;
        case MaskOperation::intersect:
            if (!accumulated) accumulated = own;
            else if (own) accumulated = accumulated->intersection(*own);
            break;
        }
    }
    if (first) return Rect{}; // no component: black
    return accumulated;
}

}  // namespace tessaly
