/*
 * Checks the fast paths of raw development against slower equivalents. A seeded synthetic mosaic
 * goes through whole-image calls and through the banded calls, and a pixel-by-pixel output step
 * kept here is the reference for the library's own. Results have to match exactly, except where
 * smoothing keeps running sums that restart in each band; there a tolerance applies. The mosaic
 * view points into samples owned by the test object, so that object has to outlive every call that
 * reads the view.
 */
#include "platform/image/PixelFormat.h"
#include "platform/image/WideRegisters.h"
#include "platform/raw/RawStages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace platform::raw;
using namespace platform::raw::stages;
using platform::image::floatToHalf;
using platform::image::halfToFloat;

namespace {

// A random RGGB (or other) mosaic with a black level, noise, and clipped areas.
struct TestMosaic {
    // Backing store for the view below, which holds a raw pointer into it. A copied TestMosaic
    // would still point at the original's samples, so tests build one in place and keep it.
    std::vector<std::uint16_t> data;
    Mosaic mosaic;

    TestMosaic(int width, int height, unsigned seed, int pattern = 0) {
        const int pitch = width + 3; // rows longer than the visible part, as sensors have
        data.resize(static_cast<std::size_t>(pitch) * height);
        std::mt19937 random(seed);
        // The lowest value, 400, is under the smallest black level, 500, so some samples fall
        // below black.
        std::uniform_int_distribution<int> value(400, 16383);
        for (int y = 0; y < height; ++y) {
            // The three padding columns get random samples too, so code that steps rows by width
            // instead of pitch reads visibly different pixels.
            for (int x = 0; x < pitch; ++x) {
                // A clipped block, so that highlight treatment and the demosaic's clip test run.
                const bool clipped = x > width / 2 && x < width / 2 + 9 && y > height / 3 && y < height / 3 + 7;
                // Both comparisons are strict, so the block is 8 columns by 6 rows: for 64x48 it
                // covers columns 33 to 40 and rows 17 to 22. In the smallest mosaics it is cut off
                // by the edges.
                data[static_cast<std::size_t>(y) * pitch + x] = clipped ? 15800 : static_cast<std::uint16_t>(value(random));
            }
        }
        // RGGB, GBRG, BGGR, GRBG.
        static const int patterns[4][2][2] = {{{0, 1}, {1, 2}}, {{1, 2}, {0, 1}}, {{2, 1}, {1, 0}}, {{1, 0}, {2, 1}}};
        mosaic.data = data.data();
        mosaic.pitch = pitch;
        mosaic.width = width;
        mosaic.height = height;
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 2; ++c) {
                mosaic.color[r][c] = patterns[pattern][r][c];
                // Gives 500, 504, 508 and 512 for the four cells. Because they all differ, using
                // the wrong cell's black level changes the result.
                mosaic.black[r][c] = 500.0f + 4 * (2 * r + c);
            }
        }
        mosaic.white = 16383;
    }
};

// Copies the pixels into a vector so that two images can be compared in one expectation. Floats
// compare by value here, so a NaN would count as a difference even when both sides have it.
std::vector<float> values(const CameraImage& image) { return {image.rgb.begin(), image.rgb.end()}; }

// The output step as it was written first: one output pixel at a time, converted one by one.
std::vector<std::uint16_t> referenceOutput(const CameraImage& image, const ToneSettings& s, int& width, int& height) {
    // The flip bits are independent: 4 swaps rows and columns, 2 mirrors the source rows and 1
    // mirrors the source columns. Only the swap changes the output size.
    const bool transpose = (s.flip & 4) != 0;
    width = transpose ? image.height : image.width;
    height = transpose ? image.width : image.height;
    std::vector<std::uint16_t> out(static_cast<std::size_t>(width) * height * 4);
    constexpr int lutSize = 4096;
    // One entry more than the number of intervals, so that interpolation can read lut[i + 1] in
    // the last interval.
    std::vector<float> lut(lutSize + 1);
    const bool toned = s.boost > 0 || s.shadowBoost > 0;
    constexpr double pi = 3.14159265358979323846;
    for (int i = 0; i <= lutSize; ++i) {
        // Entries are evenly spaced in the square root of the value, which gives dark tones more
        // of them. Entry 1024 holds the curve at (1024 / 4096)² = 0.0625, and the lookup finds it
        // again as sqrt(0.0625) * 4096.
        const double x = std::pow(static_cast<double>(i) / lutSize, 2.0);
        double p = std::pow(x, 1 / 2.2);
        // The sine is zero at p = 0, 0.5 and 1, so boost leaves those points alone, darkens below
        // the middle and brightens above it.
        p -= std::clamp(s.boost, 0.0, 1.0) * 0.06 * std::sin(2 * pi * p);
        // Works on the p already changed by boost. The term p(1 - p)³ peaks at p = 0.25, where a
        // shadowBoost of 1 adds about 0.032, and fades to nothing at both ends.
        p += std::clamp(s.shadowBoost, 0.0, 2.0) * 0.3 * p * std::pow(1 - p, 3);
        // The clamp comes before the power because a negative base with a fractional exponent
        // gives NaN.
        lut[i] = static_cast<float>(std::pow(std::clamp(p, 0.0, 1.0), 2.2));
    }
    auto tone = [&](float v) {
        // Written as a negated range test so that NaN also takes this exit; it must not reach the
        // conversion to int below. Values at or beyond 0 and 1 pass through unchanged.
        if (!toned || !(v > 0 && v < 1)) {
            return v;
        }
        const float f = std::sqrt(v) * lutSize;
        // The cap keeps i + 1 inside the table even if f reaches 4096.
        const int i = std::min(static_cast<int>(f), lutSize - 1);
        const float t = f - static_cast<float>(i);
        return lut[i] + t * (lut[i + 1] - lut[i]);
    };
    float m[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Gain is folded into the matrix once, in float. Applying it separately to each pixel
            // could round differently and break the exact comparison.
            m[i][j] = static_cast<float>(s.cameraToOutput[i][j]) * s.gain;
        }
    }
    const bool localToned = s.localToneMap > 0 && !image.localLogLuminance.empty();
    // A setting of 1 or more gives the greatest strength, 0.5; 0.7 gives 0.35.
    const float localStrength = static_cast<float>(std::min(s.localToneMap, 1.0) * 0.5);
    // Makes mean + localOffset the distance in stops from 0.18 after gain. At zero distance the
    // factor is 1; two stops above, with strength 0.35, it is 2^-0.7, about 0.62.
    const float localOffset = std::log2(s.gain) - std::log2(0.18f);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            int r = row;
            int c = column;
            // The swap has to come before the mirroring, because the mirrors use the source's
            // height and width. For a 37x23 image with flip 5 the output is 23x37, and output row
            // 0, column 5 reads source row 5, column 36.
            if (transpose) {
                std::swap(r, c);
            }
            if (s.flip & 2) {
                r = image.height - 1 - r;
            }
            if (s.flip & 1) {
                c = image.width - 1 - c;
            }
            const float* p = image.rgb.data() + (static_cast<std::size_t>(r) * image.width + c) * 3;
            float rgb[3];
            for (int k = 0; k < 3; ++k) {
                rgb[k] = m[k][0] * p[0] + m[k][1] * p[1] + m[k][2] * p[2];
            }
            if (localToned) {
                // Indexed by source position, like the pixel itself, so the local mean follows the
                // image through every flip.
                const float mean = image.localLogLuminance[static_cast<std::size_t>(r) * image.width + c];
                const float local = std::exp2(-localStrength * (mean + localOffset));
                for (float& k : rgb) {
                    k *= local;
                }
            }
            if (s.gamutMapping) {
                const float lowest = std::min({rgb[0], rgb[1], rgb[2]});
                if (lowest < 0) {
                    const float y = 0.2126729f * rgb[0] + 0.7151522f * rgb[1] + 0.0721750f * rgb[2];
                    // Chooses the blend toward luminance that brings the lowest channel exactly to
                    // zero: with y = 0.3 and lowest = -0.1, t = 0.75 and 0.3 - 0.4 * 0.75 = 0.
                    // With no positive luminance t is 0, and the pixel becomes black.
                    const float t = y > 0 ? y / (y - lowest) : 0.0f;
                    for (float& k : rgb) {
                        // The argument order matters: std::max returns its first argument when the
                        // second is NaN. An infinite blue input makes y NaN through the negative
                        // matrix entries, and the channels then become 0.
                        k = std::max(0.0f, y + (k - y) * t);
                    }
                }
            }
            std::uint16_t* o = out.data() + (static_cast<std::size_t>(row) * width + column) * 4;
            for (int k = 0; k < 3; ++k) {
                float value = tone(rgb[k]);
                if (s.clipToWhite) {
                    value = std::clamp(value, 0.0f, 1.0f);
                }
                o[k] = floatToHalf(value);
            }
            o[3] = floatToHalf(1.0f);
        }
    }
    return out;
}

ToneSettings someTone(int flip) {
    ToneSettings s;
    // Each row sums to 1, so equal channels stay equal apart from gain. The negative entries push
    // saturated colours below zero, which gives gamut mapping something to do.
    s.cameraToOutput = {{{1.6, -0.4, -0.2}, {-0.2, 1.5, -0.3}, {0.05, -0.45, 1.4}}};
    s.gain = 1.7f;
    s.flip = flip;
    return s;
}

// Rows made band by band from the mosaic (the demosaic in vector form) equal the whole-image
// steps they replace (the demosaic one pixel at a time), in every colour pattern.
TEST(RawStages, DevelopedRowsEqualTheWholeImageSteps) {
    struct Case {
        int width, height;
        bool half;
        int targetWidth, targetHeight; // 0: the source size
        bool recovery;
        int pattern;
    };
    // The sizes include odd edges, a 4x4 mosaic, reduction to a single pixel, and enlargement,
    // such as 71 rows to 140 or a halved 120x90 to 80x61.
    const Case cases[] = {
        {64, 48, false, 0, 0, true, 0},    {61, 45, false, 0, 0, false, 1}, {61, 45, true, 0, 0, true, 0},
        {200, 131, false, 141, 93, true, 0}, {200, 131, true, 37, 25, true, 1}, {200, 131, true, 1, 1, false, 0},
        {120, 90, true, 80, 61, true, 0},  {97, 71, false, 97, 140, true, 1}, {4, 4, false, 0, 0, true, 0},
        {5, 7, true, 3, 5, true, 0},       {300, 211, false, 0, 0, true, 0}, {131, 77, false, 0, 0, true, 2},
        {66, 95, false, 0, 0, false, 3},   {257, 33, false, 100, 17, true, 1}, {8, 9, false, 0, 0, true, 2},
        {1031, 40, false, 0, 0, true, 3},
    };
    for (const Case& c : cases) {
        const TestMosaic test(c.width, c.height, static_cast<unsigned>(c.width * 7 + c.height), c.pattern);
        const Vector3 mul{2.1, 1.0, 1.6};
        // Written on the scale after the multipliers: red clips at 2.1 * 0.96 = 2.016, green just
        // below its multiplier and blue exactly at it.
        const Vector3 clip{2.1 * 0.96, 0.97, 1.6};
        CameraImage whole = c.half ? halfSize(test.mosaic, mul) : demosaic(test.mosaic, mul, clip);
        // The whole-image order is demosaic or halving, then highlights, then resampling.
        // Resampling first would mix clipped pixels with their neighbours before the clip levels
        // are applied.
        treatHighlights(whole, clip, c.recovery);
        // A zero target falls back to the size after halving, not the mosaic's size.
        const int tw = c.targetWidth ? c.targetWidth : whole.width;
        const int th = c.targetHeight ? c.targetHeight : whole.height;
        whole = resampled(std::move(whole), tw, th);
        Development d;
        d.half = c.half;
        d.multipliers = mul;
        d.clipLevels = clip;
        d.highlightRecovery = c.recovery;
        d.width = tw;
        d.height = th;
        const CameraImage banded = developed(test.mosaic, d);
        ASSERT_EQ(banded.width, whole.width);
        ASSERT_EQ(banded.height, whole.height);
        EXPECT_EQ(values(banded), values(whole)) << c.width << "x" << c.height << " half " << c.half << " to " << tw << "x" << th;
    }
}

// The output step, made row by row with a vector conversion, equals the pixel-by-pixel form
// in every orientation, with and without clipping, gamut mapping and local tone map, on
// values that include negatives, values above white, infinity and NaN; eight pixels a step and,
// where the processor has 512-bit registers, sixteen.
TEST(RawStages, OutputStepEqualsThePixelByPixelForm) {
    platform::image::atEachRegisterWidth([&] {
        // Seeded inside the lambda, so every register width is tested on the same pixels.
        std::mt19937 random(5);
        std::uniform_real_distribution<float> value(-0.2f, 1.6f);
        // The widths leave different remainders after whole vector steps: 37 leaves 5 for both
        // step sizes, 64 leaves none, 47 leaves 7 of eight or 15 of sixteen, and 1 never fills a
        // step.
        for (const auto& [w, h] : {std::pair{37, 23}, std::pair{64, 64}, std::pair{1, 5}, std::pair{130, 3}, std::pair{47, 4}}) {
            const auto shared = std::make_shared<CameraImage>();
            CameraImage& image = *shared;
            image.width = w;
            image.height = h;
            image.rgb = platform::memory::Buffer<float>(static_cast<std::size_t>(w) * h * 3);
            for (float& v : image.rgb) {
                v = value(random);
            }
            // NaN spreads to all three channels of the first pixel through the matrix. Infinity
            // sits in the last pixel, where a row's remainder is handled.
            image.rgb[0] = NAN;
            image.rgb[image.rgb.size() - 1] = INFINITY;
            image.rgb[image.rgb.size() / 2] = 1e-7f;
            image.localLogLuminance = platform::memory::Buffer<float>(static_cast<std::size_t>(w) * h);
            for (float& v : image.localLogLuminance) {
                // Spreads the local means over about -3.8 to 3.4, so the local factor both
                // brightens and darkens.
                v = value(random) * 4 - 3;
            }
            for (int flip = 0; flip < 8; ++flip) {
                for (int variant = 0; variant < 4; ++variant) {
                    ToneSettings s = someTone(flip);
                    // Variants 1 and 3 clip, all but 2 map the gamut, and only 3 uses the local
                    // tone map. Variant 2 therefore shows the matrix result with no later step
                    // changing it.
                    s.clipToWhite = variant & 1;
                    s.gamutMapping = variant != 2;
                    s.localToneMap = variant == 3 ? 0.7 : 0;
                    // Curves in turn, none for variant 2: each output takes its own.
                    s.boost = variant == 2 ? 0 : variant == 1 ? 0.4 : 1;
                    s.shadowBoost = variant == 2 ? 0 : variant == 3 ? 0.5 : 1;
                    int rw = 0, rh = 0, ow = 0, oh = 0;
                    const auto want = referenceOutput(image, s, rw, rh);
                    const auto got = toOutput(image, s, ow, oh);
                    ASSERT_EQ(ow, rw);
                    ASSERT_EQ(oh, rh);
                    // Compared as 16-bit patterns, so a NaN in the output has to match as well,
                    // which a float comparison could never confirm.
                    EXPECT_EQ(std::vector<std::uint16_t>(got.begin(), got.end()), want) << w << "x" << h << " flip " << flip
                                                                                        << " variant " << variant;
                    if (!OutputRows::possible(s)) {
                        continue;
                    }
                    // Made a band of output rows at a time, bottom band first, bands of 3 rows
                    // and a last one cut short: the same halves.
                    const OutputRows rows(shared, s);
                    ASSERT_EQ(rows.width(), rw);
                    ASSERT_EQ(rows.height(), rh);
                    // 0x7e00 is a half-float NaN, so a row that no band writes stands out from
                    // ordinary pixels.
                    std::vector<std::uint16_t> banded(want.size(), 0x7e00);
                    // For 23 rows the first top is 22 / 3 * 3 = 21, and that band asks for rows 21
                    // to 24 although the image ends at 23. The same base pointer is passed each
                    // time, so rows land at their place in the whole image.
                    for (int top = (rh - 1) / 3 * 3; top >= 0; top -= 3) {
                        rows.make(top, top + 3, banded.data());
                    }
                    EXPECT_EQ(banded, want) << w << "x" << h << " in rows, flip " << flip << " variant " << variant;
                }
            }
        }
    });
}

// Developing, smoothing and the output step band by band equal the whole-image steps but for
// the rounding of the running sums, which restart in each band: within one half-float step.
TEST(RawStages, BandedOutputEqualsTheWholeImageSteps) {
    struct Case {
        const char* name;
        Smoothing smoothing;
    };
    std::vector<Case> cases;
    cases.push_back({"none", {}});
    // The base for the two heavier cases below, which change or add settings on top of it. The
    // luminance case starts afresh so that it runs without colour smoothing.
    Smoothing colour;
    colour.colorNoise = 0.25;
    cases.push_back({"colour", colour});
    Smoothing strong = colour;
    strong.colorNoise = 1;
    strong.colorSmoothness = 1;
    strong.colorDetail = 0.2;
    cases.push_back({"strong colour", strong});
    Smoothing everything = colour;
    everything.luminanceNoise = 0.4;
    everything.detail = 1.5;
    everything.contrast = 0.5;
    everything.moire = 0.6;
    everything.sharpness = 0.5;
    cases.push_back({"everything", everything});
    Smoothing luminance;
    luminance.luminanceNoise = 0.3;
    cases.push_back({"luminance", luminance});

    for (const auto& [w, h, half, tw, th, flip] : {std::tuple{200, 310, false, 200, 310, 0}, std::tuple{201, 333, true, 100, 166, 5},
                                                   std::tuple{150, 97, false, 113, 71, 2}, std::tuple{64, 41, true, 9, 7, 6}}) {
        const TestMosaic test(w, h, static_cast<unsigned>(w + h));
        Development d;
        d.half = half;
        d.multipliers = {2.1, 1.0, 1.6};
        d.clipLevels = {2.0, 0.97, 1.6};
        d.width = tw;
        d.height = th;
        for (const Case& c : cases) {
            Smoothing s = c.smoothing;
            // Measured against the mosaic's width, so it includes halving as well as resampling:
            // 100 / 201 is about 0.498. It differs by size, which is why the case's settings are
            // copied first.
            s.scale = static_cast<double>(tw) / w;
            CameraImage whole = developed(test.mosaic, d);
            smooth(whole, s);
            const ToneSettings tone = someTone(flip);
            int ww = 0, wh = 0, bw = 0, bh = 0;
            const auto want = toOutput(whole, tone, ww, wh);
            const auto got = developedOutput(test.mosaic, d, s, tone, bw, bh);
            ASSERT_EQ(bw, ww);
            ASSERT_EQ(bh, wh);
            double largest = 0;
            for (std::size_t i = 0; i < want.size(); ++i) {
                const double a = halfToFloat(want[i]);
                const double b = halfToFloat(got[i]);
                // A step of a half float, or a running sum's rounding over a few hundred rows.
                largest = std::max(largest, std::abs(a - b) / (std::abs(a) * 0x1p-10 + 1e-5));
            }
            EXPECT_LE(largest, 1.0) << c.name << " " << w << "x" << h;
            // A kept camera image is made in the same bands: its output is the banded one exactly.
            int kw = 0, kh = 0;
            const auto kept = toOutput(developedAndSmoothed(test.mosaic, d, s), tone, kw, kh);
            EXPECT_EQ(std::vector<std::uint16_t>(kept.begin(), kept.end()), std::vector<std::uint16_t>(got.begin(), got.end()))
                << c.name;
            // With neither noise setting there are no running sums to restart, so the tolerance is
            // dropped and the halves must be identical.
            if (c.smoothing.colorNoise == 0 && c.smoothing.luminanceNoise == 0) {
                EXPECT_EQ(std::vector<std::uint16_t>(got.begin(), got.end()), std::vector<std::uint16_t>(want.begin(), want.end()))
                    << c.name;
            }
        }
    }
}

} // namespace
