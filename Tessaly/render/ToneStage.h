#pragma once

// Tone and white balance: exposure and white balance, the tone sliders over a blurred base,
// the tone curve and the output roll-off. The stage rules of ImagePipeline.h hold.

#include "Tessaly/render/PipelineOptions.h"
#include "platform/image/Image.h"
#include "recipe/EditRecipe.h"
#include "recipe/ToneCurve.h"

namespace tessaly {

struct ToneStage {
    using Image = platform::image::Image;

    ToneStage() = delete;

    // Exposure (vz_exposure, EV) when not 0, then white balance towards 6500 K and tint 0 unless
    // the mode is as shot.
    static Image applyWhiteBalanceAndExposure(const Image& image, const veldra::EditRecipe& recipe);
    // The amounts as fractions (slider / 100); a base of blurred log luminance drives vz_tone.
    static Image applyTone(const Image& image, double shadows, double highlights, double whites, double blacks,
                           double contrast, double localToneMapping);
    // The curve as colour curves on sRGB-encoded values over 0...4.
    static Image applyToneCurve(const Image& image, const veldra::ToneCurve& curve);
    // The shoulder above a knee set by highlightCompression (percent), relative to the
    // transform's white.
    static Image applyOutputTransform(const Image& image, double highlightCompression,
                                      const OutputTransform& transform);
};

}  // namespace tessaly
