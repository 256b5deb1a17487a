#include "Tessaly/render/EdgeClampedBlur.h"

#include <cmath>

#include "platform/image/Filters.h"

namespace tessaly {

namespace {

thread_local bool exactGuides = false;

// A blur of at least this many reduced pixels is smooth enough for bilinear read-back.
constexpr double reducedSigma = 8;

platform::image::Image blur(const platform::image::Image& image, double sigma, BlurOf of) {
    return of == BlurOf::luminance ? platform::image::luminanceGaussianBlur(image, sigma)
                                   : platform::image::gaussianBlur(image, sigma);
}

}  // namespace

platform::image::Image exactEdgeClampedBlur(const platform::image::Image& image, double sigma, BlurOf of) {
    if (!(sigma > 0.05)) return image;
    return blur(image.clampedToExtent(), sigma, of).cropped(image.extent());
}

platform::image::Image edgeClampedBlur(const platform::image::Image& image, double sigma, BlurOf of) {
    using platform::image::AffineTransform;
    using platform::image::Sampling;
    const double factor = std::floor(sigma / reducedSigma);
    const auto extent = image.extent();
    // The reference: full resolution, all four channels.
    if (exactGuides) return exactEdgeClampedBlur(image, sigma);
    if (!(factor >= 2) || image.isEmpty() || extent.isInfinite()) return exactEdgeClampedBlur(image, sigma, of);
    // Averaged down to the whole reduced pixels inside the extent (no edge copies of the full
    // image); the reduced copy's own edge repeats outward for the rest.
    const platform::image::Image reduced = platform::image::boxReduced(image, int(std::min(factor, 1e6)));
    if (reduced.isEmpty()) return exactEdgeClampedBlur(image, sigma, of);
    const auto covering = platform::image::Rect{extent.x / factor, extent.y / factor, extent.width / factor,
                                                extent.height / factor}
                              .integral();
    if (!covering) return exactEdgeClampedBlur(image, sigma, of);
    // The box of the reduction already blurs by about factor / sqrt(12) full pixels.
    const double boxSigma = factor / std::sqrt(12.0);
    const double remaining = std::sqrt(std::max(sigma * sigma - boxSigma * boxSigma, 0.0)) / factor;
    // One reduced pixel beyond the covering ones, so bilinear read-back inside the extent sees
    // only opaque pixels; a stage, so the guide is kept while only later sliders move.
    const platform::image::IntRect margin{covering->x - 1, covering->y - 1, covering->width + 2, covering->height + 2};
    const platform::image::Image blurred = blur(reduced.clampedToExtent(), remaining, of)
                                               .cropped(platform::image::Rect::fromInt(margin))
                                               .asStage();
    return blurred.transformed(AffineTransform::scale(factor, factor), Sampling::linear).cropped(extent);
}

ExactGuidesScope::ExactGuidesScope() : previous_(exactGuides) { exactGuides = true; }

ExactGuidesScope::~ExactGuidesScope() { exactGuides = previous_; }

}  // namespace tessaly
