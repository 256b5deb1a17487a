// White balance and exposure, tone, tone curve and the output roll-off.

#include <algorithm>
#include <array>
#include <vector>

#include "Tessaly/render/EdgeClampedBlur.h"
#include "Tessaly/render/ToneStage.h"
#include "Tessaly/render/KernelLibrary.h"
#include "platform/image/Filters.h"

namespace tessaly {

using platform::image::Image;
using platform::image::Point;
using Vector4 = std::array<double, 4>;

// Each step is skipped at its neutral setting, so a recipe with zero exposure and as-shot balance
// returns the input image itself. Exposure runs first, and white balance then works on the exposed
// values.
Image ToneStage::applyWhiteBalanceAndExposure(const Image& image, const veldra::EditRecipe& recipe) {
    Image result = image;
    if (recipe.light.exposure != 0) {
        result = applyKernel("vz_exposure", result, {recipe.light.exposure});
    }
    if (recipe.whiteBalance.mode != veldra::WhiteBalance::Mode::asShot) {
        // The recipe's temperature and tint go in as the neutral point and 6500, 0 as the target.
        // A mode other than as shot runs this filter even when the recipe holds exactly those
        // numbers.
        result = platform::image::temperatureAndTint(
            result, Point{recipe.whiteBalance.temperature, recipe.whiteBalance.tint}, Point{6500, 0});
    }
    return result;
}

Image ToneStage::applyTone(const Image& image, double shadows, double highlights, double whites, double blacks,
                               double contrast, double localToneMapping) {
    // With all six amounts at 0 the blur behind the base is never built. One non-zero amount runs
    // the whole kernel.
    if (shadows == 0 && highlights == 0 && whites == 0 && blacks == 0 && contrast == 0 && localToneMapping == 0) {
        return image;
    }
    // Both kernels are needed: if either lookup gives null, the image passes through without tone.
    const auto* logLuma = Kernels::tryColor("vz_log_luma");
    const auto* tone = Kernels::tryColor("vz_tone");
    if (logLuma == nullptr || tone == nullptr) return image;

    // The base: blurred log luminance. It follows the rendered size, so a reduced preview keeps
    // the look of the full frame.
    double sigma = std::max(image.extent().width, image.extent().height) * 0.035;
    // With a longer edge of 4000 pixels sigma is 140, with 1000 it is 35, the same share of the
    // frame. If no result comes back, the input image is returned.
    std::optional<Image> toned = applyWithLuminanceBase(
        *tone, image, *logLuma, sigma, {Vector4{shadows, highlights, whites, blacks}, Vector4{contrast, localToneMapping, 0, 0}});
    return toned ? *toned : image;
}

Image ToneStage::applyToneCurve(const Image& image, const veldra::ToneCurve& curve) {
    if (curve.isNeutral()) return image;
    constexpr int tableSize = 256;
    constexpr int samples = 1024;
    const std::array<std::vector<double>, 3> tables = {curve.lookupTable(veldra::CurveChannel::red, tableSize),
                                                       curve.lookupTable(veldra::CurveChannel::green, tableSize),
                                                       curve.lookupTable(veldra::CurveChannel::blue, tableSize)};
    std::vector<float> data;
    data.reserve(3 * samples);
    for (int i = 0; i < samples; ++i) {
        // Spreads the samples evenly over 0 to 4, both ends included. The range must match the
        // Point{0, 4} given to colorCurves, or the curve would be stretched.
        double x = double(i) / (samples - 1) * 4.0;
        for (const auto& table : tables) {
            double value;
            // Above white the curve goes on with slope 1 from its last entry, so there is no jump:
            // with a last entry of 0.9, x = 2 gives 1.9.
            if (x >= 1) {
                // Extended values keep their distance above white.
                value = table.back() + (x - 1);
            } else {
                // Linear interpolation between neighbouring entries: sample 128 has x of about
                // 0.5005 and position 127.62, so it takes 38% of entry 127 and 62% of entry 128.
                double position = (tableSize - 1) * x;
                int lower = int(position);
                int upper = std::min(lower + 1, tableSize - 1);
                double f = position - lower;
                value = (1 - f) * table[std::size_t(lower)] + f * table[std::size_t(upper)];
            }
            // Stored interleaved, red, green, blue for each sample, which is why the loop over
            // tables is the inner one.
            data.push_back(float(value));
        }
    }
    std::optional<Image> curved = platform::image::colorCurves(image, std::move(data), Point{0, 4},
                                                               &platform::image::ColorSpace::extendedSRGB());
    return curved ? *curved : image;
}

Image ToneStage::applyOutputTransform(const Image& image, double highlightCompression,
                                          const OutputTransform& transform) {
    // The knee falls from 0.92 at 0 percent to 0.67 at 50 and 0.42 at 100; amounts outside that
    // range are held at its ends.
    double knee = highlightCompression <= 0 ? 0.92 : 0.92 - 0.5 * std::min(1.0, highlightCompression / 100);
    switch (transform.kind()) {
    case OutputTransform::Kind::none:
        return image;
    case OutputTransform::Kind::standard:
        return applyKernel("vz_shoulder", image, {knee});
    case OutputTransform::Kind::extended:
        break;
    }
    // The shoulder works on values relative to the display's headroom: there, headroom is 1.
    double headroom = std::max(1.0, transform.headroom());
    auto scaled = [](const Image& input, double factor) {
        platform::image::ColorMatrixVectors matrix;
        matrix.r = {float(factor), 0, 0, 0};
        matrix.g = {0, float(factor), 0, 0};
        matrix.b = {0, 0, float(factor), 0};
        return platform::image::colorMatrix(input, matrix);
    };
    // With headroom 4 and knee 0.92 the roll-off begins at 3.68 instead of 0.92. Both scalings
    // must use the same factor, or overall brightness would change.
    Image relative = scaled(image, 1 / headroom);
    return scaled(applyKernel("vz_shoulder", relative, {knee}), headroom);
}

}  // namespace tessaly
