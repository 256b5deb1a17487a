#pragma once

#include "platform/raw/RAWDecoder.h"

#include <optional>

// Lens profile correction (distortion, lateral chromatic aberration, vignetting) from the
// lensfun database, for photos whose camera and lens it knows.
namespace platform::raw {

class LensCorrection {
public:
    // Nothing when the database lacks the camera or the lens, or the lens has no calibration.
    static std::optional<LensCorrection> find(const CameraInfo& camera, double focalLength, double aperture);

    // Corrects an output image of the photo; its size may be a scaled `native`.
    void apply(RGBAImage& image, Size native) const;

    const void* lens = nullptr; // the database's lens entry; the database lives for the process
    float cropFactor = 1;
    float focalLength = 0;
    float aperture = 0;
};

} // namespace platform::raw
