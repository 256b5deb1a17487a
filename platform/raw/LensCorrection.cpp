/*
 * Looks up a camera and lens in the lensfun database and corrects an RGBA half-float image in
 * place. The lookup yields a small record of lens, crop factor, focal length and aperture, from
 * which apply builds a lensfun modifier. Vignetting is corrected first, row by row; distortion and
 * lateral colour shift follow together by resampling from a copy. Pixels are widened to float for
 * the arithmetic and narrowed again a row at a time.
 */
#include "platform/raw/LensCorrection.h"

#include "platform/image/PixelFormat.h"

#include <lensfun/lensfun.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::raw {
namespace {

#if defined(__x86_64__)
// floatToHalf of the first n / 8 * 8 values, eight at a time; returns how many it did.
__attribute__((target("avx,f16c"))) std::size_t toHalvesF16C(const float* s, std::uint16_t* d, std::size_t n) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 quiet = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fc00000));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The operand order below matters: AVX min and max return their second operand when either
        // is a NaN, so keeping v second lets the NaN through the clamp. Infinities and values too
        // large for a half become the largest finite half of their sign.
        __m256 v = _mm256_loadu_ps(s + i);
        // floatToHalf drops a NaN's payload, the conversion keeps its top bits: the quiet NaN of its sign.
        const __m256 nan = _mm256_cmp_ps(v, v, _CMP_UNORD_Q);
        v = _mm256_blendv_ps(v, _mm256_or_ps(_mm256_and_ps(v, sign), quiet), nan);
        v = _mm256_min_ps(_mm256_set1_ps(platform::image::largestHalf),
                          _mm256_max_ps(_mm256_set1_ps(-platform::image::largestHalf), v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
    }
    return i;
}
#endif

// floatToHalf of n values.
void toHalves(const float* s, std::uint16_t* d, std::size_t n) {
    std::size_t i = 0;
#if defined(__x86_64__)
    // The processor is asked once; later calls reuse the answer.
    static const bool f16c = __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c");
    if (f16c) {
        i = toHalvesF16C(s, d, n);
    }
#endif
    // Finishes what the vector loop left, or does the whole row without it: of 20 values, 16 go
    // eight at a time and the last 4 here.
    for (; i < n; ++i) {
        d[i] = platform::image::floatToHalf(s[i]);
    }
}

// Loads the database on the first call, which the static's initialisation makes safe from several
// threads. A failed load is remembered as null and not tried again. A loaded database is never
// deleted, so lens pointers kept in a LensCorrection stay valid.
const lfDatabase* database() {
    static const lfDatabase* db = [] {
        auto* d = new lfDatabase();
        if (d->Load() != LF_NO_ERROR) {
            delete d;
            return static_cast<lfDatabase*>(nullptr);
        }
        return d;
    }();
    return db;
}

} // namespace

std::optional<LensCorrection> LensCorrection::find(const CameraInfo& camera, double focalLength, double aperture) {
    // The negated comparison also turns away a NaN focal length.
    if (camera.make.empty() || camera.model.empty() || camera.lens.empty() || !(focalLength > 0)) {
        return std::nullopt;
    }
    const lfDatabase* db = database();
    if (!db) {
        return std::nullopt;
    }
    const lfCamera** cameras = db->FindCamerasExt(camera.make.c_str(), camera.model.c_str());
    if (!cameras) {
        return std::nullopt;
    }
    // lf_free releases just the list; the camera belongs to the database and is still used below.
    // The lens list is handled the same way.
    const lfCamera* found = cameras[0];
    lf_free(cameras);
    const lfLens** lenses = db->FindLenses(found, nullptr, camera.lens.c_str());
    if (!lenses) {
        return std::nullopt;
    }
    const lfLens* lens = lenses[0];
    lf_free(lenses);
    // A lens without any calibration data would leave apply nothing to correct.
    if (!lens->CalibDistortion && !lens->CalibTCA && !lens->CalibVignetting) {
        return std::nullopt;
    }
    LensCorrection correction;
    correction.lens = lens;
    correction.cropFactor = found->CropFactor;
    correction.focalLength = static_cast<float>(focalLength);
    // A missing, negative or NaN aperture falls back to f/8.
    correction.aperture = static_cast<float>(aperture > 0 ? aperture : 8.0);
    return correction;
}

void LensCorrection::apply(RGBAImage& image, Size) const {
    const auto* l = static_cast<const lfLens*>(lens);
    lfModifier modifier(l, cropFactor, image.width, image.height);
    // The returned flags tell which corrections lensfun set up for this lens, and they decide the
    // passes below. Passing the lens's own type as the target geometry keeps its projection, and
    // the final false asks for correction rather than simulation of the defects.
    const int flags = modifier.Initialize(l, LF_PF_F32, focalLength, aperture, 1000.0f, 1.0f, l->Type,
                                          LF_MODIFY_TCA | LF_MODIFY_VIGNETTING | LF_MODIFY_DISTORTION, false);
    const int width = image.width;
    const int height = image.height;
    const int stride = width * 4 * static_cast<int>(sizeof(float));
    const float* half = platform::image::halfToFloatTable();
    const std::size_t rowValues = static_cast<std::size_t>(width) * 4;
    // Light falloff depends on where a pixel lay in the captured frame, so it is corrected before
    // the geometry pass moves pixels.
    if (flags & LF_MODIFY_VIGNETTING) {
        tbb::parallel_for(0, height, [&](int y) {
            std::uint16_t* pixels = image.pixels.data() + static_cast<std::size_t>(y) * rowValues;
            thread_local std::vector<float> row;
            row.resize(rowValues);
            platform::image::halvesToFloats(pixels, row.data(), rowValues);
            modifier.ApplyColorModification(row.data(), 0.0f, static_cast<float>(y), width, 1,
                                            LF_CR_4(RED, GREEN, BLUE, UNKNOWN), stride);
            toHalves(row.data(), pixels, rowValues);
        });
    }
    if (!(flags & (LF_MODIFY_TCA | LF_MODIFY_DISTORTION))) {
        return;
    }
    // Rows are rewritten in parallel while others sample anywhere in the picture, so reading needs
    // an untouched copy, taken after the vignetting pass.
    memory::Buffer<std::uint16_t> source(image.pixels.size());
    std::copy(image.pixels.begin(), image.pixels.end(), source.begin());
    // Bilinear sample of one channel, with positions outside the image clamped to its edge. The
    // left column stops at width - 2: at width 100, x = 99 gives x0 = 98 and tx = 1, which is
    // exactly the last column. With one column, x0 and x1 are both 0.
    auto sample = [&](float x, float y, int channel) {
        x = std::clamp(x, 0.0f, static_cast<float>(width - 1));
        y = std::clamp(y, 0.0f, static_cast<float>(height - 1));
        const int x0 = std::min(static_cast<int>(x), width - 2 < 0 ? 0 : width - 2);
        const int y0 = std::min(static_cast<int>(y), height - 2 < 0 ? 0 : height - 2);
        const int x1 = std::min(x0 + 1, width - 1);
        const int y1 = std::min(y0 + 1, height - 1);
        const float tx = x - static_cast<float>(x0);
        const float ty = y - static_cast<float>(y0);
        auto at = [&](int xx, int yy) { return half[source[(static_cast<std::size_t>(yy) * width + xx) * 4 + channel]]; };
        return (1 - ty) * ((1 - tx) * at(x0, y0) + tx * at(x1, y0)) + ty * ((1 - tx) * at(x0, y1) + tx * at(x1, y1));
    };
    tbb::parallel_for(0, height, [&](int y) {
        thread_local std::vector<float> coordinates, values;
        thread_local std::vector<std::uint16_t> halves;
        // Six floats per pixel: a source x and y for each of red, green and blue, so colour shift
        // and distortion are undone in one resampling.
        coordinates.resize(static_cast<std::size_t>(width) * 6);
        // When lensfun reports no change, the row stays as the image already holds it.
        if (!modifier.ApplySubpixelGeometryDistortion(0.0f, static_cast<float>(y), width, 1, coordinates.data())) {
            return;
        }
        // A row of samples (the fourth value of each pixel unused), converted at once.
        values.resize(rowValues);
        halves.resize(rowValues);
        for (int x = 0; x < width; ++x) {
            const float* c = coordinates.data() + static_cast<std::size_t>(x) * 6;
            for (int k = 0; k < 3; ++k) {
                values[4 * static_cast<std::size_t>(x) + k] = sample(c[2 * k], c[2 * k + 1], k);
            }
            values[4 * static_cast<std::size_t>(x) + 3] = 0;
        }
        toHalves(values.data(), halves.data(), rowValues);
        std::uint16_t* out = image.pixels.data() + static_cast<std::size_t>(y) * rowValues;
        // Three of every four values are copied, so alpha keeps its original value and position.
        for (std::size_t i = 0; i < rowValues; i += 4) {
            std::copy_n(halves.data() + i, 3, out + i);
        }
    });
}

} // namespace platform::raw
