// Optics, sharpening and the post-crop vignette.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "Tessaly/render/EdgeClampedBlur.h"
#include "Tessaly/render/DetailStage.h"
#include "Tessaly/render/KernelLibrary.h"
#include "Tessaly/render/SharpeningNode.h"
#include "platform/image/Filters.h"

namespace tessaly {

using platform::image::ColorKernel;
using platform::image::Image;
using platform::image::Rect;

namespace {

using Vector4 = std::array<double, 4>;

double longerSide(const Rect& e) { return std::max(e.width, e.height); }

// The blur before the sharpening mask's edges, in pixels of the image.
double edgeMaskSigma(const Rect& e) { return std::max(0.8, 0.0008 * longerSide(e)); }

// The source rectangle the distortion warp reads for a destination rectangle: the bounding box
// of the warp over it, and 2 pixels more for the bilinear sample and float rounding. The warp
// sends d = p - c to d (1 + k q |d|^2), q = 1 / r^2; along x, s = dx + k q dx (dx^2 + dy^2) has
// its extremes over the rectangle at its edges, at dy = 0, or where 1 + k q (3 dx^2 + dy^2) = 0
// (and the same along y), so the box is exact from those candidates.
Rect distortionRegion(const Rect& destination, double cx, double cy, double inverseR2, double k) {
    if (destination.isEmpty() || destination.isInfinite()) return destination;
    const double kq = k * inverseR2;
    auto shifted = [kq](double along, double across) { return along + kq * along * (along * along + across * across); };
    // Candidate offsets along one axis (its edges, and the turning points for each across value)
    // and across it (its edges and 0 when inside).
    auto extent = [&](double lo, double hi, double acrossLo, double acrossHi) {
        std::array<double, 3> across{acrossLo, acrossHi, acrossLo < 0 && acrossHi > 0 ? 0.0 : acrossLo};
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (double a : across) {
            std::array<double, 4> along{lo, hi, lo, hi};
            if (kq < 0) {
                const double t = -(1 / kq + a * a) / 3;
                if (t > 0) {
                    const double turn = std::sqrt(t);
                    if (turn > lo && turn < hi) along[2] = turn;
                    if (-turn > lo && -turn < hi) along[3] = -turn;
                }
            }
            for (double d : along) {
                const double v = shifted(d, a);
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
        return std::pair{low, high};
    };
    const auto [x0, x1] = extent(destination.minX() - cx, destination.maxX() - cx, destination.minY() - cy,
                                 destination.maxY() - cy);
    const auto [y0, y1] = extent(destination.minY() - cy, destination.maxY() - cy, destination.minX() - cx,
                                 destination.maxX() - cx);
    constexpr double margin = 2;
    return Rect{cx + x0 - margin, cy + y0 - margin, x1 - x0 + 2 * margin, y1 - y0 + 2 * margin};
}

// The distortion warp, and the lens vignetting after it when `vignetting` is given (applied to
// the samples of each row as they are made); vignetted tells whether it was.
Image applyDistortion(const Image& image, const Rect& e, double cx, double cy, double inverseR2, double k,
                      std::optional<double> vignetting, bool& vignetted) {
    vignetted = false;
    const platform::image::WarpKernel* kernel = Kernels::tryDistortion();
    if (kernel == nullptr) return image;
    auto region = [=](const Rect& destination) { return distortionRegion(destination, cx, cy, inverseR2, k); };
    const std::vector<platform::image::KernelArgument> arguments{Vector4{cx, cy, inverseR2, k}};
    const ColorKernel* vignette = vignetting ? Kernels::tryColor("vz_lens_vignette") : nullptr;
    std::optional<Image> warped;
    if (vignette) {
        warped = kernel->apply(e, region, image.clampedToExtent(), arguments, *vignette,
                               {Vector4{cx, cy, inverseR2, 0}, *vignetting});
        vignetted = warped && !warped->isEmpty();
    }
    if (!vignetted) warped = kernel->apply(e, region, image.clampedToExtent(), arguments);
    if (!warped) return image;
    Image cropped = warped->cropped(e);
    if (cropped.isEmpty()) {
        vignetted = false;
        return image;
    }
    return cropped;
}

}  // namespace

Image DetailStage::applyOptics(const Image& image, double distortion, double vignetting, double defringe) {
    const Rect e = image.extent();
    if (e.isEmpty() || e.isInfinite()) return image;
    const double cx = e.midX(), cy = e.midY();
    const double inverseR2 = 1 / ((e.width * e.width + e.height * e.height) * 0.25);
    Image current = image;

    bool vignetted = false;
    if (distortion != 0) {
        const double k = distortion / -100 * 0.12;
        current = applyDistortion(current, e, cx, cy, inverseR2, k,
                                  vignetting != 0 ? std::optional<double>(vignetting / 100) : std::nullopt, vignetted);
    }
    if (vignetting != 0 && !vignetted) {
        current = applyKernel("vz_lens_vignette", current, {Vector4{cx, cy, inverseR2, 0}, vignetting / 100});
    }
    if (defringe > 0) {
        const double sigma = std::max(1.5, 0.001 * longerSide(e));
        const ColorKernel* kernel = Kernels::tryColor("vz_defringe");
        if (kernel == nullptr) return current;
        // The kernel reads only the blur's luminance, which its node makes a row at a time.
        std::optional<Image> defringed = applyWithLuminanceBase(*kernel, current, current, sigma, {defringe / 100});
        if (defringed) current = *defringed;
    }
    return current;
}

Image DetailStage::sharpeningEdgeMask(const Image& image) {
    const Rect e = image.extent();
    Image grey = platform::image::colorControls(image, 0, 0, 1);
    Image encoded = platform::image::linearToSRGBToneCurve(grey);
    Image smoothed = edgeClampedBlur(encoded, edgeMaskSigma(e), BlurOf::luminance);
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
    const double sigma = std::max(0.35, radius * scale);
    const Vector4 parameters{amount / 150 * 2.5, detail * 0.27 / 100 + 0.03, masking / 100, 0};
    // The same pixels without full-size intermediates, where the blurs allow it.
    if (auto fused = fusedSharpening(*kernel, image, sigma, edgeMaskSigma(image.extent()), parameters)) return *fused;
    const Image blurred = edgeClampedBlur(image, sigma, BlurOf::luminance);
    const Image edges = sharpeningEdgeMask(image);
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
