/*
 * Sharpens in place by adding, to each colour channel, intensity times its difference from a
 * Gaussian-blurred copy.
 */
#include "platform/image/math/UnsharpMask.h"

#include "platform/image/math/GaussianBlur.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <vector>

namespace platform::image::math {

void unsharpMask(PixelView image, double radius, float intensity) {
    if (image.width <= 0 || image.height <= 0 || radius <= kNoBlurSigma || intensity == 0) return;
    const std::ptrdiff_t rowFloats = 4 * static_cast<std::ptrdiff_t>(image.width);
    // The copy is packed without row padding, whatever the image's stride, so it is filled row by
    // row.
    std::vector<float> blurred(static_cast<std::size_t>(rowFloats) * image.height);
    PixelView copy{blurred.data(), image.width, image.height, rowFloats};
    for (int y = 0; y < image.height; ++y) std::copy(image.row(y), image.row(y) + rowFloats, copy.row(y));
    gaussianBlur(copy, radius);
    // Rows can run in parallel because each writes only its own pixels and the finished blur is
    // only read.
    tbb::parallel_for(tbb::blocked_range<int>(0, image.height), [&](const tbb::blocked_range<int>& rows) {
        for (int y = rows.begin(); y != rows.end(); ++y) {
            float* p = image.row(y);
            const float* b = copy.row(y);
            // With p = 0.6, b = 0.5 and intensity 2 the result is 0.8. Nothing is clamped, and
            // alpha is left alone.
            for (int i = 0; i < image.width; ++i)
                for (int c = 0; c < 3; ++c) p[4 * i + c] += intensity * (p[4 * i + c] - b[4 * i + c]);
        }
    });
}

}  // namespace platform::image::math
