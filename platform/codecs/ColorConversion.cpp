/*
 * Turns stored samples into linear extended sRGB floats, four to a pixel, by the cheapest route
 * the embedded profile allows. Integer RGB goes through 65536-entry curve tables and a 3 x 3
 * matrix when the profile is a matrix-shaper, and through a LittleCMS transform otherwise; CMYK
 * and floating-point samples have routes of their own. When a profile cannot be used, the pixels
 * fall back to sRGB, to naive inks or, for floats, to the working space itself. The pixel loops
 * run in parallel, each task writing its own stretch of the output and sharing only data it reads.
 */
#include "platform/codecs/CodecDetail.h"
#include "platform/memory/LargeBuffer.h"

#include "platform/image/ColorSpace.h"

#include <lcms2.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <array>
#include <cmath>
#include <memory>

namespace platform::codecs::detail {
namespace {

using Profile = std::unique_ptr<void, cmsBool (*)(cmsHPROFILE)>;

// Builds an RGB profile whose curves do nothing, so that a transform to it ends in linear light.
// One curve serves all three channels, and it can be freed at once because the profile keeps its
// own copy. The result holds null when LittleCMS cannot create the profile.
Profile linearProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries) {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves), cmsCloseProfile);
    cmsFreeToneCurve(linear);
    return profile;
}

Profile linearSRGBProfile() {
    // The D65 white and the sRGB primaries as xyY chromaticities, each with Y = 1.
    return linearProfile({0.3127, 0.3290, 1.0}, {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}});
}

// What apply needs for one pixel: each channel is looked up in its curve first, and the matrix
// then mixes the three linear values. The matrix is stored by rows and starts as identity.
struct Conversion {
    std::array<std::vector<float>, 3> curves; // code value (16 bits) to linear
    std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

Conversion sRGBConversion() {
    Conversion c;
    // One entry for each possible 16-bit code, so a sample can index the table without a range
    // check: code 0 gives 0 and code 65535 gives 1.
    c.curves[0].resize(65536);
    for (int i = 0; i < 65536; ++i) {
        c.curves[0][i] = image::sRGBDecode(static_cast<float>(i) / 65535.0f);
    }
    c.curves[1] = c.curves[0];
    c.curves[2] = c.curves[0];
    return c;
}

// A matrix-shaper profile: its curves tabulated, and its colorants taken to linear sRGB by
// LittleCMS (which also adapts the white) through a copy of the profile with linear curves.
std::optional<Conversion> matrixShaperConversion(cmsHPROFILE profile) {
    const cmsTagSignature curveTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    const cmsTagSignature colorantTags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    Conversion c;
    cmsCIEXYZTRIPLE colorants;
    cmsCIEXYZ* targets[3] = {&colorants.Red, &colorants.Green, &colorants.Blue};
    for (int k = 0; k < 3; ++k) {
        auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(profile, curveTags[k]));
        auto* colorant = static_cast<cmsCIEXYZ*>(cmsReadTag(profile, colorantTags[k]));
        // Nothing is returned when a tag is absent or unreadable, and the caller moves on to a
        // full LittleCMS transform. Both pointers belong to the profile and must not be freed
        // here.
        if (!curve || !colorant) {
            return std::nullopt;
        }
        *targets[k] = *colorant;
        c.curves[k].resize(65536);
        for (int i = 0; i < 65536; ++i) {
            c.curves[k][i] = cmsEvalToneCurveFloat(curve, static_cast<float>(i) / 65535.0f);
        }
    }
    // A linear profile with the same colorants (in the PCS, D50): white = sum of colorants.
    cmsCIEXYZ white{colorants.Red.X + colorants.Green.X + colorants.Blue.X, colorants.Red.Y + colorants.Green.Y + colorants.Blue.Y,
                    colorants.Red.Z + colorants.Green.Z + colorants.Blue.Z};
    cmsCIExyY whitexyY, r, g, b;
    cmsXYZ2xyY(&whitexyY, &white);
    cmsXYZ2xyY(&r, &colorants.Red);
    cmsXYZ2xyY(&g, &colorants.Green);
    cmsXYZ2xyY(&b, &colorants.Blue);
    // The colorants are stored adapted to D50; a D50-white linear profile reproduces them exactly.
    cmsCIExyY d50;
    cmsXYZ2xyY(&d50, cmsD50_XYZ());
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    // Without primaries the new profile has no colorants yet; the three tags written below supply
    // them. With linear curves on both sides, the transform comes down to the matrix that is
    // wanted here.
    Profile source(cmsCreateRGBProfile(&d50, nullptr, curves), cmsCloseProfile);
    cmsFreeToneCurve(linear);
    if (!source) {
        return std::nullopt;
    }
    cmsWriteTag(source.get(), cmsSigRedColorantTag, &colorants.Red);
    cmsWriteTag(source.get(), cmsSigGreenColorantTag, &colorants.Green);
    cmsWriteTag(source.get(), cmsSigBlueColorantTag, &colorants.Blue);
    Profile target = linearSRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(source.get(), TYPE_RGB_FLT, target.get(), TYPE_RGB_FLT,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    if (!transform) {
        return std::nullopt;
    }
    // Three pixels of pure red, green and blue. A matrix applied to a unit vector gives back one
    // of its columns, so the three results together are the whole matrix.
    const float unit[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float columns[9];
    cmsDoTransform(transform, unit, columns, 3);
    cmsDeleteTransform(transform);
    bool working = true;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // The results lie column after column and the matrix is stored by rows, so this
            // transposes: green's result, columns[3] to columns[5], lands in matrix[1], matrix[4]
            // and matrix[7].
            c.matrix[row * 3 + column] = columns[column * 3 + row];
            // Stays true only while all nine entries are within 0.001 of identity. An entry of
            // 0.0005 passes, yet left in place it would add 0.05 to a neighbouring channel for a
            // highlight of 100.
            working = working && std::fabs(c.matrix[row * 3 + column] - (row == column ? 1.0f : 0.0f)) < 1e-3f;
        }
    }
    // The working space's own primaries come back a little off identity, from the profile's
    // fixed-point numbers: a hundredfold HDR highlight would lend its neighbours a visible tint.
    if (working) {
        c.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    }
    return c;
}

// Converts 16-bit RGBA by table and matrix. The curves come first because the matrix is only valid
// on linear light. Results are not clipped, so a colour outside the sRGB primaries comes out
// negative or above 1.
std::vector<float> apply(const Conversion& c, const RawBitmap& bitmap) {
    const std::size_t count = static_cast<std::size_t>(bitmap.width) * bitmap.height;
    std::vector<float> out = memory::largeVector<float>(count * 4);
    // Exact comparison works because the default matrix and the one matrixShaperConversion snaps
    // to hold exactly these values. It spares nine multiplications a pixel.
    const bool identity = c.matrix == std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Tasks cover about 16384 pixels or fewer, so that scheduling costs little beside the work.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            const std::uint16_t* p = bitmap.rgba.data() + i * 4;
            const float v[3] = {c.curves[0][p[0]], c.curves[1][p[1]], c.curves[2][p[2]]};
            float* o = out.data() + i * 4;
            if (identity) {
                o[0] = v[0];
                o[1] = v[1];
                o[2] = v[2];
            } else {
                for (int k = 0; k < 3; ++k) {
                    o[k] = c.matrix[k * 3] * v[0] + c.matrix[k * 3 + 1] * v[1] + c.matrix[k * 3 + 2] * v[2];
                }
            }
            // Alpha is coverage, not light, so it is scaled to 0...1 without a curve.
            o[3] = static_cast<float>(p[3]) / 65535.0f;
        }
    });
    return out;
}

// Other RGB or grey profiles (lookup tables): LittleCMS converts every pixel.
std::optional<std::vector<float>> transformed(cmsHPROFILE profile, const RawBitmap& bitmap) {
    const bool grey = cmsGetColorSpace(profile) == cmsSigGrayData;
    Profile target = linearSRGBProfile();
    // All rows share this one transform across threads, hence no one-pixel cache inside it. Grey
    // input is described as two samples a pixel, RGB input as four.
    cmsHTRANSFORM transform = cmsCreateTransform(profile, grey ? TYPE_GRAYA_16 : TYPE_RGBA_16, target.get(), TYPE_RGBA_FLT,
                                                 INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    if (!transform) {
        return std::nullopt;
    }
    std::vector<float> out = memory::largeVector<float>(static_cast<std::size_t>(bitmap.width) * bitmap.height * 4);
    tbb::parallel_for(0, bitmap.height, [&](int y) {
        const std::size_t offset = static_cast<std::size_t>(y) * bitmap.width * 4;
        if (grey) {
            // The stored pixels have four samples even for a grey profile, so the first sample and
            // the alpha are packed into pairs: for pixel 5 of a row, samples 20 and 23 become
            // row[10] and row[11]. The buffer is local to the row, which keeps threads apart.
            std::vector<std::uint16_t> row(static_cast<std::size_t>(bitmap.width) * 2);
            for (int x = 0; x < bitmap.width; ++x) {
                row[2 * x] = bitmap.rgba[offset + 4 * x];
                row[2 * x + 1] = bitmap.rgba[offset + 4 * x + 3];
            }
            cmsDoTransform(transform, row.data(), out.data() + offset, bitmap.width);
        } else {
            cmsDoTransform(transform, bitmap.rgba.data() + offset, out.data() + offset, bitmap.width);
        }
        // Alpha is written from the source here, so it matches what apply gives for the same
        // sample.
        for (int x = 0; x < bitmap.width; ++x) {
            out[offset + 4 * x + 3] = static_cast<float>(bitmap.rgba[offset + 4 * x + 3]) / 65535.0f;
        }
    });
    // parallel_for returns only when every row is done, so no thread still uses the transform.
    cmsDeleteTransform(transform);
    return out;
}

// Inks through a CMYK profile: LittleCMS converts every pixel. Opaque.
std::optional<std::vector<float>> inksTransformed(cmsHPROFILE profile, const RawBitmap& bitmap) {
    Profile target = linearSRGBProfile();
    // The four 16-bit samples are all inks, with 0 for none and 65535 for full, which is how the
    // bitmap stores them. There is no alpha to copy.
    cmsHTRANSFORM transform = cmsCreateTransform(profile, TYPE_CMYK_16, target.get(), TYPE_RGBA_FLT, INTENT_PERCEPTUAL,
                                                 cmsFLAGS_NOCACHE);
    if (!transform) {
        return std::nullopt;
    }
    std::vector<float> out = memory::largeVector<float>(static_cast<std::size_t>(bitmap.width) * bitmap.height * 4);
    tbb::parallel_for(0, bitmap.height, [&](int y) {
        const std::size_t offset = static_cast<std::size_t>(y) * bitmap.width * 4;
        cmsDoTransform(transform, bitmap.rgba.data() + offset, out.data() + offset, bitmap.width);
        // The fourth output float is an extra channel that the transform does not fill from the
        // inks, so it is set for every pixel.
        for (int x = 0; x < bitmap.width; ++x) {
            out[offset + 4 * x + 3] = 1.0f;
        }
    });
    cmsDeleteTransform(transform);
    return out;
}

// Inks without a profile: each colour is what its ink leaves of white, darkened by black, taken
// as sRGB.
std::vector<float> naiveInks(const RawBitmap& bitmap) {
    // Built on the first call and kept; initialisation of a local static is safe across threads,
    // and the loop below only reads it.
    static const Conversion srgb = sRGBConversion();
    const std::size_t count = static_cast<std::size_t>(bitmap.width) * bitmap.height;
    std::vector<float> out = memory::largeVector<float>(count * 4);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            const std::uint16_t* ink = bitmap.rgba.data() + i * 4;
            const std::uint32_t paper = 65535u - ink[3];
            float* o = out.data() + i * 4;
            for (int k = 0; k < 3; ++k) {
                // The product of two 16-bit fractions, rounded to nearest. No ink under black
                // 32768 leaves paper 32767 and gives code 32767; full black gives 0 whatever the
                // ink. The largest sum, 65535 * 65535 + 32767, still fits in 32 unsigned bits.
                // Cyan, magenta and yellow yield red, green and blue in turn.
                const std::uint32_t code = ((65535u - ink[k]) * paper + 32767u) / 65535u;
                o[k] = srgb.curves[0][code];
            }
            o[3] = 1.0f;
        }
    });
    return out;
}

// A value through a tone curve, odd about 0 as the extended working space is: HDR values above 1
// and colours outside the primaries (negative) keep their meaning.
float extended(const cmsToneCurve* curve, float value) {
    // The curve only sees the magnitude and the sign is put back afterwards: under a pure gamma of
    // 2, -0.5 becomes -0.25, where squaring it directly would lose the sign.
    const float magnitude = cmsEvalToneCurveFloat(curve, std::fabs(value));
    return value < 0 ? -magnitude : magnitude;
}

// Float samples through the curves (none when linear) and matrix, unbounded, into out. What the
// matrix takes past the largest float (huge single floats) becomes 0.
void floatsThroughMatrix(const RawBitmap& bitmap, const std::array<const cmsToneCurve*, 3>& curves,
                         const std::array<float, 9>& m, std::vector<float>& out) {
    const std::size_t count = static_cast<std::size_t>(bitmap.width) * bitmap.height;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            const float* p = bitmap.linear.data() + i * 4;
            float v[3] = {p[0], p[1], p[2]};
            for (int k = 0; k < 3; ++k) {
                // A null curve means the channel is linear already, so its value passes unchanged.
                if (curves[k]) {
                    v[k] = extended(curves[k], v[k]);
                }
            }
            float* o = out.data() + i * 4;
            for (int k = 0; k < 3; ++k) {
                const float value = m[k * 3] * v[0] + m[k * 3 + 1] * v[1] + m[k * 3 + 2] * v[2];
                // For example, 3e38 times an entry of 1.2 exceeds the float range and becomes
                // infinite. Opposite infinities could also sum to NaN, which this test catches as
                // well.
                o[k] = std::isfinite(value) ? value : 0.0f;
            }
            o[3] = p[3];
        }
    });
}

// Float samples: kept unbounded through matrix-shaper profiles; other RGB profiles (tables) go
// through LittleCMS, which bounds them. Without a usable profile they are taken as the working
// space itself, which is what an HDR merge writes.
std::vector<float> floatsToWorkingSpace(const RawBitmap& bitmap) {
    std::vector<float> out = memory::largeVector<float>(bitmap.linear.size());
    const std::array<float, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    // An empty profile gives a null handle, which is handled below like one that fails to open;
    // unique_ptr does not call the deleter for null.
    Profile profile(bitmap.iccProfile.empty()
                        ? nullptr
                        : cmsOpenProfileFromMem(bitmap.iccProfile.data(), static_cast<cmsUInt32Number>(bitmap.iccProfile.size())),
                    cmsCloseProfile);
    // A grey or CMYK profile does not describe these RGB samples, so it is passed over. Empty
    // curves and the identity matrix then amount to a copy that keeps values above 1 and below 0.
    if (!profile || cmsGetColorSpace(profile.get()) != cmsSigRgbData) {
        floatsThroughMatrix(bitmap, {}, identity, out);
        return out;
    }
    if (cmsIsMatrixShaper(profile.get())) {
        // Only the matrix is used from this result. Its tables are indexed by 16-bit codes and
        // could hold neither the fractions between codes nor values outside 0...1, so the curves
        // are evaluated directly.
        if (const auto conversion = matrixShaperConversion(profile.get())) {
            const cmsTagSignature curveTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
            std::array<const cmsToneCurve*, 3> curves{};
            for (int k = 0; k < 3; ++k) {
                // matrixShaperConversion has already found all three tags, so none is null here.
                // The curves belong to the profile, which therefore has to stay open until the
                // pixels are done.
                auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile.get(), curveTags[k]));
                curves[k] = cmsIsToneCurveLinear(curve) ? nullptr : curve;
            }
            floatsThroughMatrix(bitmap, curves, conversion->matrix, out);
            return out;
        }
    }
    Profile target = linearSRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(profile.get(), TYPE_RGBA_FLT, target.get(), TYPE_RGBA_FLT,
                                                 INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    if (!transform) {
        floatsThroughMatrix(bitmap, {}, identity, out);
        return out;
    }
    tbb::parallel_for(0, bitmap.height, [&](int y) {
        const std::size_t offset = static_cast<std::size_t>(y) * bitmap.width * 4;
        float* row = out.data() + offset;
        cmsDoTransform(transform, bitmap.linear.data() + offset, row, bitmap.width);
        // Covers alpha too, so that no infinity or NaN leaves this route, as in
        // floatsThroughMatrix.
        for (int x = 0; x < bitmap.width * 4; ++x) {
            row[x] = std::isfinite(row[x]) ? row[x] : 0.0f;
        }
    });
    cmsDeleteTransform(transform);
    return out;
}

} // namespace

// Picks the route by what the bitmap holds. Float samples are tested first because they fill
// linear instead of rgba, and CMYK next because its fourth sample is black ink, which the later
// routes would read as alpha. Each failed attempt at a profile falls through to the next simpler
// route, so the order of the tests is also the order of preference.
std::optional<std::vector<float>> toWorkingSpace(const RawBitmap& bitmap) {
    if (!bitmap.linear.empty()) {
        return floatsToWorkingSpace(bitmap);
    }
    if (bitmap.cmyk) {
        if (!bitmap.iccProfile.empty()) {
            Profile profile(cmsOpenProfileFromMem(bitmap.iccProfile.data(), static_cast<cmsUInt32Number>(bitmap.iccProfile.size())),
                            cmsCloseProfile);
            // The colour model is checked because a profile for RGB would misread four ink
            // samples.
            if (profile && cmsGetColorSpace(profile.get()) == cmsSigCmykData) {
                if (auto pixels = inksTransformed(profile.get(), bitmap)) {
                    return pixels;
                }
            }
        }
        // A profile we cannot use leaves the inks to the naive conversion.
        return naiveInks(bitmap);
    }
    if (!bitmap.iccProfile.empty()) {
        Profile profile(cmsOpenProfileFromMem(bitmap.iccProfile.data(), static_cast<cmsUInt32Number>(bitmap.iccProfile.size())),
                        cmsCloseProfile);
        if (profile) {
            const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
            // The RGB test is needed as well, since cmsIsMatrixShaper also accepts grey profiles
            // with a single curve; those go to transformed below.
            if (space == cmsSigRgbData && cmsIsMatrixShaper(profile.get())) {
                if (auto conversion = matrixShaperConversion(profile.get())) {
                    return apply(*conversion, bitmap);
                }
            }
            if (space == cmsSigRgbData || space == cmsSigGrayData) {
                if (auto pixels = transformed(profile.get(), bitmap)) {
                    return pixels;
                }
            }
        }
        // A profile we cannot use (broken, or for another colour model) leaves the pixels as sRGB.
    }
    // Reached without a profile or after every attempt failed. The tables are built once and
    // shared by later calls.
    static const Conversion srgb = sRGBConversion();
    return apply(srgb, bitmap);
}

} // namespace platform::codecs::detail
