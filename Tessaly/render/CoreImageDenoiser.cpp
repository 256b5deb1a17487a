/*
 * Reduces luminance noise first and colour noise second, so the chroma step blurs and blends an
 * image that is already smoothed. Both steps are skipped when the RAW decoder has reduced noise.
 */
#include "Tessaly/render/CoreImageDenoiser.h"

#include <algorithm>
#include <cmath>

#include "Tessaly/render/EdgeClampedBlur.h"
#include "Tessaly/render/KernelLibrary.h"
#include "platform/image/Filters.h"

namespace tessaly {

using platform::image::Image;

Image CoreImageDenoiser::denoise(const Image& image, const veldra::NoiseReduction& settings,
                                 bool rawNoiseReductionApplied) const {
    Image current = image;
    if (!rawNoiseReductionApplied && settings.luminance > 0) {
        // Clamped so the filter's neighbourhood never reads the transparent pixels past the edge.
        current = platform::image::noiseReduction(image.clampedToExtent(), settings.luminance / 100 * 0.06,
                                                  settings.luminanceDetail / 100 * 0.9)
                      .cropped(image.extent());
    }

    // A RAW decoder has reduced colour noise already, with these same settings.
    const double color = settings.color / 100;
    // Written as a negation so that NaN also leaves here.
    if (!(color > 0) || rawNoiseReductionApplied) return current;
    const double weight = 0.9;
    // Colour 50 with detail 50 gives 0.5 * 0.9 * 0.75 = 0.3375.
    const double strength = color * weight * (1 - settings.colorDetail / 200);
    if (!(strength > 0.01)) return current;

    const auto extent = image.extent();
    const double longSide = extent.height >= extent.width ? extent.height : extent.width;
    // Tied to the long side so previews and full renders blur alike: smoothness 50 at 4000 pixels
    // gives 1.5 * 0.0015 * 4000 = 9.
    double sigma = (settings.colorSmoothness / 50 + 0.5) * 0.0015 * longSide;
    if (!std::isfinite(sigma)) sigma = 1;
    const Image blurred = edgeClampedBlur(current, std::max(1.0, sigma));
    return applyKernel("vz_chroma_smooth", current, {blurred, strength});
}

} // namespace tessaly
