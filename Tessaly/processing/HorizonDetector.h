#pragma once

// The angle that levels a photo's horizon, for Auto Straighten. The angle is in degrees in the
// convention of the straightening stage and the recipe's geometry angle: straightening by it
// levels the horizon.

#include <functional>
#include <optional>

#include "platform/image/Bitmap.h"

namespace tessaly {

struct HorizonDetector {
    HorizonDetector() = delete;

    // The horizon's observed angle in radians (positive when it falls towards the right as
    // seen), or nothing; the vision layer's by default, replaceable for tests.
    using Measurement = std::function<std::optional<double>(const platform::image::BitmapImage&)>;
    static std::optional<double> observedAngle(const platform::image::BitmapImage& image);

    // The observed angle negated, in degrees, unrounded; nothing when no horizon is found.
    // The measurement's failures propagate.
    static std::optional<double> straightenAngle(const platform::image::BitmapImage& image,
                                                 const Measurement& measure = observedAngle);

    // Measures, straightens by the first angle, measures the straightened picture and adds the
    // two angles. The first angle alone when the straightened picture cannot be rendered or
    // shows no horizon; nothing when the first measurement finds none.
    static std::optional<double> refinedStraightenAngle(const platform::image::BitmapImage& image,
                                                        const Measurement& measure = observedAngle);
};

} // namespace tessaly
