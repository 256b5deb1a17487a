/*
 * Shifts an image's white balance with a 3 x 3 colour matrix, worked out once from the two neutral
 * points and then applied to every run of pixels.
 */
#include "platform/image/filters/FilterSupport.h"
#include "platform/image/math/TemperatureAndTint.h"

namespace platform::image {

namespace {

// Arguments: neutral (2), target (2), then the adaptation matrix row by row (9).
void temperatureAndTintSpan(float* out, const float* const* in, int, const float* args, int, int count, float, float) {
    math::Matrix3 m;
    // The matrix starts after the four neutral values: i = 5 reads args[9] into m[1][2].
    for (int i = 0; i < 9; ++i) m[i / 3][i % 3] = args[4 + i];
    math::applyColorMatrix3(m, out, in[0], count);
}

}  // namespace

Image temperatureAndTint(const Image& input, Point neutral, Point targetNeutral) {
    const auto m = math::temperatureAndTintMatrix({neutral.x, neutral.y}, {targetNeutral.x, targetNeutral.y});
    return filters::colorKernel(
        "temperatureAndTint", temperatureAndTintSpan, input.extent(),
        {input, std::array{neutral.x, neutral.y}, std::array{targetNeutral.x, targetNeutral.y}, m[0], m[1], m[2]});
}

}  // namespace platform::image
