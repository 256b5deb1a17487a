/*
 * Turns the overlay's kind into a kernel call: zebra and clipping share one kernel and differ in
 * its arguments, the heat map has its own, and none returns the image without a call.
 */
#include "Tessaly/render/AnalysisOverlay.h"

#include <algorithm>
#include <array>

#include "Tessaly/render/KernelLibrary.h"

namespace tessaly {

platform::image::Image AnalysisOverlay::apply(const platform::image::Image& image) const {
    // A highlight threshold of 1 is passed as 0.999, a shadow threshold of 0 as 0.001.
    double high = std::min(highlightThreshold, 0.999);
    double shadow = std::max(shadowThreshold, 0.001);
    using Vector4 = std::array<double, 4>;
    switch (kind.kind()) {
    case Kind::Case::none:
        return image;
    case Kind::Case::zebra:
        return applyKernel("vz_clipping_overlay", image, {Vector4{high, 0, 1, 0}, 1.0});
    case Kind::Case::exposureHeatmap:
        return applyKernel("vz_exposure_heatmap", image, {});
    case Kind::Case::clipping:
        break;
    }
    return applyKernel("vz_clipping_overlay", image,
                       {Vector4{high, shadow, kind.highlights() ? 1.0 : 0.0, kind.shadows() ? 1.0 : 0.0}, 0.0});
}

}  // namespace tessaly
