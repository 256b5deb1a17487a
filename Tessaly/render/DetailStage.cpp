// Optics, sharpening and the post-crop vignette.

#include <algorithm>
#include <array>
#include <cmath>

#include "Tessaly/render/EdgeClampedBlur.h"
#include "Tessaly/render/DetailStage.h"
#include "Tessaly/render/KernelLibrary.h"
#include "platform/image/Filters.h"

namespace tessaly {

using platform::image::ColorKernel;
using platform::image::Image;
using platform::image::Rect;

namespace {

using Vector4 = std::array<double, 4>;

double longerSide(const Rect& e) { return std::max(e.width, e.height); }

// The source rectangle the distortion warp reads for a destination rectangle: 20 % of its size
// on each side, and never less than the warp's largest displacement within it, so small tiles
// far from the centre still get every pixel they sample.
Rect distortionRegion(const Rect& destination, double cx, double cy, double inverseR2, double k) {
    if (destination.isEmpty() || destination.isInfinite()) return destination;
    const double dx = std::max(std::fabs(destination.minX() - cx), std::fabs(destination.maxX() - cx));
    const double dy = std::max(std::fabs(destination.minY() - cy), std::fabs(destination.maxY() - cy));
    const double d2 = dx * dx + dy * dy;
    // |source - p| = |p - c| |k| q with q = |p - c|^2 / r^2; 2 pixels more for the bilinear sample.
    const double shift = std::sqrt(d2) * std::fabs(k) * d2 * inverseR2 + 2;
    return destination.insetBy(-std::max(0.2 * destination.width, shift),
                               -std::max(0.2 * destination.height, shift));
}

Image applyDistortion(const Image& image, const Rect& e, double cx, double cy, double inverseR2, double k) {
    const platform::image::WarpKernel* kernel = Kernels::tryDistortion();
    if (kernel == nullptr) return image;
    auto region = [=](const Rect& destination) { return distortionRegion(destination, cx, cy, inverseR2, k); };
    std::optional<Image> warped =
        kernel->apply(e, region, image.clampedToExtent(), {Vector4{cx, cy, inverseR2, k}});
    if (!warped) return image;
    Image cropped = warped->cropped(e);
    return cropped.isEmpty() ? image : cropped;
}

}  // namespace

Image DetailStage::applyOptics(const Image& image, double distortion, double vignetting, double defringe) {
    const Rect e = image.extent();
    if (e.isEmpty() || e.isInfinite()) return image;
    const double cx = e.midX(), cy = e.midY();
    const double inverseR2 = 1 / ((e.width * e.width + e.height * e.height) * 0.25);
    Image current = image;

    if (distortion != 0) {
        const double k = distortion / -100 * 0.12;
        current = applyDistortion(current, e, cx, cy, inverseR2, k);
    }
    if (vignetting != 0) {
        current = applyKernel("vz_lens_vignette", current, {Vector4{cx, cy, inverseR2, 0}, vignetting / 100});
    }
    if (defringe > 0) {
        const double sigma = std::max(1.5, 0.001 * longerSide(e));
        const Image blurred = edgeClampedBlur(current, sigma);
        current = applyKernel("vz_defringe", current, {blurred, defringe / 100});
    }
    return current;
}

Image DetailStage::sharpeningEdgeMask(const Image& image) {
    const Rect e = image.extent();
    Image grey = platform::image::colorControls(image, 0, 0, 1);
    Image encoded = platform::image::linearToSRGBToneCurve(grey);
    Image smoothed = edgeClampedBlur(encoded, std::max(0.8, 0.0008 * longerSide(e)));
    return platform::image::edges(smoothed, 6).cropped(e);
}

Image DetailStage::sharpeningMaskPreview(const Image& image, double masking) {
    return applyKernel("vz_sharpen_mask_preview", sharpeningEdgeMask(image), {masking / 100});
}

Image DetailStage::applySharpening(const Image& image, double amount, double radius, double detail, double masking,
                      double scale) {
    if (!(amount > 0)) return image;
    const ColorKernel* kernel = Kernels::tryColor("vz_sharpen");
    if (kernel == nullptr) return image;
    const Image blurred = edgeClampedBlur(image, std::max(0.35, radius * scale));
    const Image edges = sharpeningEdgeMask(image);
    const Vector4 parameters{amount / 150 * 2.5, detail * 0.27 / 100 + 0.03, masking / 100, 0};
    return apply(*kernel, image, {blurred, edges, parameters});
}

Image DetailStage::applyPostCropVignette(const Image& image, const veldra::PostCropVignette& vignette) {
    if (vignette.amount == 0) return image;
    const Rect e = image.extent();
    const Vector4 frame{e.midX(), e.midY(), e.width * 0.5, e.height * 0.5};
    const Vector4 shape{vignette.amount / 100, vignette.midpoint / 100, vignette.roundness / 100,
                        vignette.feather / 100};
    return applyKernel("vz_vignette", image, {frame, shape, vignette.highlights / 100});
}

}  // namespace tessaly
