/*
 * Shifts selected colours by running one kernel per point colour. Each run gets the result so far
 * together with the untouched input, so one point's shift cannot change what the next one selects.
 * The adjustment and the weight image pack their selection through the same helper. Where a kernel
 * is absent or gives no result, the image passes on as it was.
 */
#include "Tessaly/render/PointColorStage.h"

#include <algorithm>
#include <array>
#include <numbers>
#include <string>

#include "Tessaly/render/KernelLibrary.h"

namespace tessaly {

using platform::image::ColorKernel;
using platform::image::Image;
using platform::image::KernelArgument;
using veldra::PointColor;
using veldra::PointColorMath;

namespace {

using Vector4 = std::array<double, 4>;

const ColorKernel* pointColorKernel() { return Kernels::ofStage("vz_point_color"); }

const ColorKernel* pointColorWeightKernel() { return Kernels::ofStage("vz_point_color_weight"); }

// The selection arguments: colour vector, hue and chroma widths, lightness widths.
std::array<KernelArgument, 3> selectionArguments(const PointColor& p) {
    const PointColorMath::Widths w = PointColorMath::widths(p);
    // Callers unpack these by position, so the order must match the kernels' parameters.
    return {KernelArgument(Vector4{p.lightness, p.chroma, p.hue, 0}),
            KernelArgument(Vector4{w.hueInner, w.hueOuter, w.chromaInner, w.chromaOuter}),
            KernelArgument(Vector4{w.lightnessInner, w.lightnessOuter, 0, 0})};
}

// Mode 0 adjusts the selected colours; mode 1 shows the selection.
Image runPointColor(const ColorKernel& kernel, const Image& current, const Image& reference, const PointColor& p,
                    double mode) {
    // Sliders are percentages: a hue shift of -50 becomes minus half of maximumHueShift, turned
    // from degrees into radians.
    const double hueShift = p.hueShift / 100 * PointColorMath::maximumHueShift * std::numbers::pi / 180;
    const double luminance = p.luminance / 100 * PointColorMath::maximumLuminanceEV;
    auto [colour, hueChroma, lightness] = selectionArguments(p);
    std::optional<Image> result =
        kernel.apply(current.extent(), {current, reference, colour, hueChroma, lightness,
                                        Vector4{hueShift, p.saturation / 100, luminance, mode}});
    // A failed run drops this point alone; later points still build on current.
    return result ? *result : current;
}

}  // namespace

Image PointColorStage::apply(const Image& image, const std::vector<PointColor>& pointColors,
                             const std::optional<veldra::UUID>& visualizing) {
    const PointColor* visualized = nullptr;
    if (visualizing) {
        auto it = std::find_if(pointColors.begin(), pointColors.end(),
                               [&](const PointColor& p) { return p.id == *visualizing; });
        if (it != pointColors.end()) visualized = &*it;
    }
    // A list without effect must still go on when a selection is to be shown.
    if (veldra::isNeutral(pointColors) && visualized == nullptr) return image;

    const ColorKernel* kernel = pointColorKernel();
    if (kernel == nullptr) return image;

    const Image& reference = image;
    Image current = image;
    int applied = 0;
    for (const PointColor& p : pointColors) {
        // Skipped before the limit is tested, so neutral points use up none of the allowed places.
        if (p.isNeutral()) continue;
        if (applied == maximumAppliedCount) break;
        current = runPointColor(*kernel, current, reference, p, 0);
        ++applied;
    }
    // Runs last and outside the count, so a point that is neutral or past the limit can still be
    // shown.
    if (visualized != nullptr) current = runPointColor(*kernel, current, reference, *visualized, 1);
    return current;
}

Image PointColorStage::weightImage(const Image& image, const PointColor& point) {
    const ColorKernel* kernel = pointColorWeightKernel();
    if (kernel == nullptr) return image;
    auto [colour, hueChroma, lightness] = selectionArguments(point);
    std::optional<Image> result = kernel->apply(image.extent(), {image, colour, hueChroma, lightness});
    return result ? *result : image;
}

}  // namespace tessaly
