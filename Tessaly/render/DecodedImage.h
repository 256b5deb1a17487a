#pragma once

#include "Tessaly/render/SourceCapabilities.h"
#include "platform/image/Image.h"

namespace tessaly {

// interactive: the RAW decoder's draft mode, bitmaps in standard range; full: never a reused
// preview decoder.
enum class RenderQuality { interactive, preview, full };

// A decoded photo and what the decoder already applied to it. Only the library makes one;
// copies can be changed.
struct DecodedImage {
    platform::image::Image image; // extent starts at the origin
    double scale = 1;             // relative to the full-size photo
    SourceKind kind = SourceKind::bitmap;
    bool appliedExposureAndWhiteBalance = false;
    bool appliedNoiseReduction = false;

private:
    DecodedImage() = default;
    friend class CoreImageRAWEngine;
    friend struct DecodedImageMaker;
};

// For the library's own stages and their tests.
struct DecodedImageMaker {
    static DecodedImage make(platform::image::Image image, double scale, SourceKind kind, bool appliedExposureAndWhiteBalance,
                             bool appliedNoiseReduction) {
        DecodedImage decoded;
        decoded.image = std::move(image);
        decoded.scale = scale;
        decoded.kind = kind;
        decoded.appliedExposureAndWhiteBalance = appliedExposureAndWhiteBalance;
        decoded.appliedNoiseReduction = appliedNoiseReduction;
        return decoded;
    }
};

} // namespace tessaly
