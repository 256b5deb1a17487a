/*
 * Opens a raw photo with LibRaw and renders it to 16-bit RGBA under the current `parameters`.
 * `make` validates the bytes once and fills `State` with the sensor data, colour matrices, as-shot
 * white and defaults. Rendering then runs in two stages: a camera stage that yields white-balanced
 * camera RGB, and an output stage that applies colour matrix, exposure, tone and orientation.
 * Bayer sensors are developed by our own stages, others by LibRaw. Each stage caches its last
 * result, so an exposure change repeats only the second. Rendering changes `State` without
 * locking, so calls on one decoder must not overlap.
 */
#include "platform/raw/RAWDecoder.h"

#include "platform/raw/BandedUnpack.h"
#include "platform/raw/ColorTemperature.h"
#include "platform/raw/LensCorrection.h"
#include "platform/raw/RawStages.h"
#include "platform/memory/LargeBuffer.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

namespace platform::raw {
namespace {

// Passed both to LibRaw and to the banded unpacking, so the two ways of reading the sensor keep
// the same limit.
constexpr unsigned maximumRawMemoryMB = 2048;
// Larger sensors are refused before their data is read: a hostile header cannot make us
// allocate and process gigabytes.
constexpr std::int64_t maximumPixels = std::int64_t(1) << 29;
// In EV and applied in both directions; 10 EV is already a gain of 1024.
constexpr double maximumBaselineExposure = 10;

// The settings the cached camera image depends on, compared exactly by `cameraStage`. Any new
// setting that changes that stage must be added here, or a stale image would be reused. Exposure,
// boost and gamut mapping are left out on purpose because they act later. Local tone mapping is
// only a flag: the camera stage has to know whether to measure luminance, while the strength goes
// to the output stage.
struct CameraKey {
    int width = 0;
    int height = 0;
    bool draft = false;
    Vector3 multipliers{};
    double luminanceNoise = 0;
    double detail = 0;
    double contrast = 0;
    double colorNoise = 0;
    double colorSmoothness = 0;
    double colorDetail = 0;
    double sharpness = 0;
    double moire = 0;
    bool localToneMap = false;
    bool highlightRecovery = false;
    bool operator==(const CameraKey&) const = default;
};

// LibRaw's text fields are fixed arrays, so the length is capped at the array's size in case no
// terminator is found within it.
std::string text(const char* value, std::size_t capacity) {
    return std::string(value, strnlen(value, capacity));
}

// An all-zero matrix stands for one the file or table did not supply. The test is exact, and a NaN
// counts as a value, so `make` checks for non-finite results later.
bool isZero(const Matrix3& m) {
    for (const auto& row : m) {
        for (double v : row) {
            if (v != 0) {
                return false;
            }
        }
    }
    return true;
}

// XYZ to camera: the file's own matrix (a D65 one first), else LibRaw's table, else the one
// implied by LibRaw's camera-to-sRGB matrix and daylight multipliers.
Matrix3 cameraMatrix(const LibRaw& lr) {
    const auto& color = lr.imgdata.color;
    Matrix3 m{};
    // The first pass accepts only illuminant 21, the second takes entries in file order. An
    // all-zero entry is skipped in both, so a file with only a matrix for another light still uses
    // its own data.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& dng : color.dng_color) {
            if (pass == 0 && dng.illuminant != 21) {
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    m[i][j] = dng.colormatrix[i][j];
                }
            }
            if (!isZero(m)) {
                return m;
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = color.cam_xyz[i][j];
        }
    }
    if (!isZero(m)) {
        return m;
    }
    Matrix3 srgbFromCamera{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            srgbFromCamera[i][j] = color.rgb_cam[i][j];
        }
    }
    // This matrix expects camera values already scaled by the daylight multipliers, so its inverse
    // gives scaled camera values too.
    const auto cameraFromSRGB = inverse(srgbFromCamera);
    if (!cameraFromSRGB || !(color.pre_mul[0] > 0 && color.pre_mul[1] > 0 && color.pre_mul[2] > 0)) {
        // The zero matrix has no inverse, which sends `make` to its sRGB fallback.
        return {};
    }
    const Vector3 unscale{1.0 / color.pre_mul[0], 1.0 / color.pre_mul[1], 1.0 / color.pre_mul[2]};
    // Read from right to left: XYZ to linear sRGB, to scaled camera values, then the multipliers
    // divided out. With a red multiplier of 2, a scaled red of 1 becomes a camera response of 0.5.
    return multiply(diagonal(unscale), multiply(*cameraFromSRGB, linearSRGBFromXYZ()));
}

// The file's baseline exposure in EV. LibRaw reports an absent tag as -999, a value no file
// means; absent and damaged values are 0 EV, and far-fetched ones are kept within reason.
double baselineExposure(const libraw_dng_levels_t& levels) {
    const double value = levels.baseline_exposure;
    // The finite test has to come before the clamp, since clamping a NaN gives back a NaN.
    if (levels.baseline_exposure == -999.0f || !std::isfinite(value)) {
        return 0;
    }
    return std::clamp(value, -maximumBaselineExposure, maximumBaselineExposure);
}

} // namespace

// Holds what `make` works out once (sensor data, matrices, as-shot white, lens, defaults) and,
// from `cameraKey` on, the caches that rendering replaces.
struct RAWDecoder::State {
    // LibRaw keeps reading from this buffer after opening it. It is declared before the processor
    // so that it is destroyed after it.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::unique_ptr<LibRaw> processor;
    CameraInfo camera;
    Support support;
    Parameters defaults;
    std::vector<std::string> versions{"1"};
    std::string version = "1";

    bool bayer = false;
    memory::Buffer<std::uint16_t> bandedMosaic; // the sensor data where it was unpacked in bands, else LibRaw holds it
    // Owns no samples: its data pointer leads into `bandedMosaic` or LibRaw's raw image, past the
    // margins. Read it only when `bayer` is true.
    stages::Mosaic mosaic;
    // LibRaw's orientation bits: 1 mirrors columns, 2 mirrors rows, 4 swaps rows and columns.
    int flip = 0;
    int sensorWidth = 0;  // before orientation
    int sensorHeight = 0;
    // This and the next matrix are inverses of each other and must be replaced together.
    Matrix3 cameraFromXYZ{};
    Matrix3 xyzFromCamera{};
    // Camera response to the scene's white with green at 1; the white balance multipliers are its
    // reciprocals, up to scale.
    Vector3 asShotNeutral{1, 1, 1};
    Vector3 saturation{1, 1, 1}; // where each colour's data clips, as a fraction of the white level
    std::optional<LensCorrection> lens;

    // Describes `cameraImage` and means nothing while that pointer is empty. `outputParameters`
    // and `output` are paired in the same way.
    std::optional<CameraKey> cameraKey;
    std::shared_ptr<const stages::CameraImage> cameraImage;
    std::optional<Parameters> outputParameters;
    std::shared_ptr<RGBAImage> output;
    memory::Buffer<std::uint16_t> spareOutput; // for the next output, offered by reuseForOutput

    // Exact comparison works because `parameters` starts as a copy of the defaults. Untouched
    // values then use the measured neutral directly, with no rounding from a trip through
    // temperature and tint.
    bool usesAsShotBalance(const Parameters& p) const {
        return p.neutralTemperature == defaults.neutralTemperature && p.neutralTint == defaults.neutralTint;
    }

    // Camera response to the white the parameters make neutral, green = 1.
    Vector3 neutral(const Parameters& p) const {
        if (usesAsShotBalance(p)) {
            return asShotNeutral;
        }
        const Vector3 xyz = xyzFromChromaticity(chromaticity({p.neutralTemperature, p.neutralTint}));
        Vector3 n = multiply(cameraFromXYZ, xyz);
        // Only ratios to green matter, so (0.45, 0.9, 0.72) becomes (0.5, 1, 0.8). Extreme
        // temperatures can push a channel to zero or below; the 0.001 floor keeps `multipliers`
        // from dividing by that.
        const double green = n[1] > 0 ? n[1] : 1;
        for (double& c : n) {
            c = std::max(c / green, 1e-3);
        }
        return n;
    }

    // The reverse of `neutral`. The overall scale of the camera colour drops out, as chromaticity
    // depends only on ratios.
    TemperatureTint temperatureTintOf(const Vector3& cameraNeutral) const {
        return temperatureTint(chromaticityFromXYZ(multiply(xyzFromCamera, cameraNeutral)));
    }

    // Makes the given neutral grey while keeping the smallest multiplier at 1, so no channel is
    // darkened: (0.5, 1, 0.8) gives (2, 1, 1.25). Each component must be above zero.
    static Vector3 multipliers(const Vector3& n) {
        const double brightest = std::max({n[0], n[1], n[2]});
        return {brightest / n[0], brightest / n[1], brightest / n[2]};
    }

    // White-balanced camera RGB to linear sRGB: to XYZ under the scene's white, adapted to D65.
    Matrix3 cameraToOutput(const Vector3& n) const {
        // The neutral seen in XYZ is the scene's white. It is scaled to a luminance of 1 so that
        // the adaptation to D65 changes colour and not brightness.
        const Vector3 white = multiply(xyzFromCamera, n);
        const Vector3 normalizedWhite{white[0] / white[1], 1, white[2] / white[1]};
        // From right to left: `diagonal(n)` undoes the white balance up to one common factor, then
        // come XYZ, adaptation and linear sRGB.
        Matrix3 m = multiply(linearSRGBFromXYZ(),
                             multiply(bradfordAdaptation(normalizedWhite, d65White()),
                                      multiply(xyzFromCamera, diagonal(n))));
        // Dividing each row by its sum removes the common factor and rounding, so balanced camera
        // white (1, 1, 1) lands on output white (1, 1, 1). A row that sums to zero is left as it
        // is.
        const Vector3 rowSums = multiply(m, Vector3{1, 1, 1});
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                m[i][j] /= rowSums[i] != 0 ? rowSums[i] : 1;
            }
        }
        return m;
    }

    // Collects what the output stage needs. Nothing set here may change the camera image, because
    // `CameraKey` does not record it, apart from the neutral and the local tone mapping switch.
    stages::ToneSettings toneSettings(const Parameters& p, const Vector3& n) const {
        stages::ToneSettings tone;
        tone.cameraToOutput = cameraToOutput(n);
        // Both exposures are in stops and add before the power: 1 EV set by the user plus 0.5 EV
        // from the file gives a gain of about 2.83.
        tone.gain = static_cast<float>(std::exp2(p.exposure + p.baselineExposure));
        tone.gamutMapping = p.gamutMapping;
        tone.boost = p.boostAmount;
        tone.shadowBoost = p.shadowBoostAmount;
        tone.clipToWhite = !(p.extendedDynamicRangeAmount > 0);
        tone.flip = flip;
        tone.localToneMap = support.localToneMap ? p.localToneMapAmount : 0;
        return tone;
    }

    // The size the camera stage aims for, before orientation. The scale is held between 0.01 and
    // 1, so the result is never enlarged, and each side keeps at least one pixel: 6000 by 4000 at
    // 0.25 gives 1500 by 1000.
    Size targetSensorSize(double scale) const {
        const double s = std::clamp(scale, 0.01, 1.0);
        return {std::max(1, static_cast<int>(std::lround(sensorWidth * s))),
                std::max(1, static_cast<int>(std::lround(sensorHeight * s)))};
    }

    // Settings without effect are folded to fixed values, so changing them does not discard the
    // cached image.
    CameraKey keyOf(const Parameters& p, const Vector3& mul, Size target) const {
        CameraKey key;
        key.width = target.width;
        key.height = target.height;
        key.draft = p.draftMode;
        key.multipliers = mul;
        key.luminanceNoise = support.luminanceNoiseReduction ? p.luminanceNoiseReductionAmount : 0;
        // With luminance noise reduction at 0, detail and contrast do nothing; they are stored as
        // 1 and 0 whatever the user chose. The same goes for colour smoothness and colour detail
        // below.
        key.detail = key.luminanceNoise > 0 && support.detail ? p.detailAmount : 1;
        key.contrast = key.luminanceNoise > 0 && support.contrast ? p.contrastAmount : 0;
        key.colorNoise = support.colorNoiseReduction ? p.colorNoiseReductionAmount : 0;
        key.colorSmoothness = key.colorNoise > 0 ? p.colorNoiseReductionSmoothness : 0;
        key.colorDetail = key.colorNoise > 0 ? p.colorNoiseReductionDetail : 0;
        key.sharpness = support.sharpness ? p.sharpnessAmount : 0;
        key.moire = support.moireReduction ? p.moireReductionAmount : 0;
        key.localToneMap = support.localToneMap && p.localToneMapAmount > 0;
        key.highlightRecovery = p.highlightRecovery;
        return key;
    }

    // Returns the cached camera image when the key matches, else makes a new one; null means
    // LibRaw failed. Callers share ownership, so an image they hold outlives its replacement in
    // the cache.
    std::shared_ptr<const stages::CameraImage> cameraStage(const Parameters& p, const Vector3& mul) {
        const Size target = targetSensorSize(p.scaleFactor);
        const CameraKey key = keyOf(p, mul, target);
        if (cameraImage && cameraKey == key) {
            return cameraImage;
        }
        cameraImage.reset(); // free the old one before making the next
        std::shared_ptr<stages::CameraImage> image;
        if (bayer) {
            image = std::make_shared<stages::CameraImage>(
                stages::developedAndSmoothed(mosaic, development(p, mul, target), smoothing(key, target)));
        } else {
            image = std::make_shared<stages::CameraImage>(libRawImage(p, mul, target));
            // The cache was emptied above, so a failure here leaves nothing behind that the old
            // key could match.
            if (image->rgb.empty()) {
                return nullptr;
            }
            stages::smooth(*image, smoothing(key, target));
        }
        // Measured last, on the smoothed image, because the output stage works from that image.
        if (key.localToneMap) {
            stages::measureLocalLuminance(*image);
        }
        // Stored only once the image is complete.
        cameraKey = key;
        cameraImage = std::move(image);
        return cameraImage;
    }

    // Takes the amounts from the key and not from the parameters, so what is applied is exactly
    // what the cache was keyed on.
    stages::Smoothing smoothing(const CameraKey& key, Size target) const {
        stages::Smoothing s;
        // Below 1 for reduced images: 1500 pixels from a 6000-pixel sensor give 0.25.
        s.scale = static_cast<double>(target.width) / sensorWidth;
        s.colorNoise = key.colorNoise;
        s.colorSmoothness = key.colorSmoothness;
        s.colorDetail = key.colorDetail;
        s.luminanceNoise = key.luminanceNoise;
        s.detail = key.detail;
        s.contrast = key.contrast;
        s.moire = key.moire;
        s.sharpness = key.sharpness;
        return s;
    }

    // Where each white-balanced channel clipped.
    Vector3 clipLevels(const Vector3& mul) const {
        // Balancing moves the clipping point along with the data: red that clips at 0.95 of white
        // with a multiplier of 2 now clips at 1.9.
        return {mul[0] * saturation[0], mul[1] * saturation[1], mul[2] * saturation[2]};
    }

    stages::Development development(const Parameters& p, const Vector3& mul, Size target) const {
        stages::Development d;
        // Half size suffices when the target is at most half the sensor on both sides. The extra 1
        // allows for rounding: a side of 4001 at scale 0.5 rounds to 2001, and 4002 still fits
        // 4001 + 1.
        d.half = p.draftMode || (target.width * 2 <= sensorWidth + 1 && target.height * 2 <= sensorHeight + 1);
        d.multipliers = mul;
        d.clipLevels = clipLevels(mul);
        d.highlightRecovery = p.highlightRecovery;
        d.width = target.width;
        d.height = target.height;
        return d;
    }

    // Sensors our pipeline does not read (no Bayer mosaic): LibRaw demosaics in camera space.
    stages::CameraImage libRawImage(const Parameters& p, const Vector3& mul, Size target) {
        // Asks LibRaw for linear 16-bit camera RGB: no output colour space, no gamma, no automatic
        // brightness or white balance. Colour conversion and exposure belong to the output stage,
        // and doing them here as well would apply them twice.
        auto& params = processor->imgdata.params;
        params.half_size = (p.draftMode || target.width * 2 <= sensorWidth + 1) ? 1 : 0;
        params.output_color = 0;
        params.use_camera_wb = 0;
        params.use_auto_wb = 0;
        params.no_auto_bright = 1;
        params.gamm[0] = 1;
        params.gamm[1] = 1;
        params.output_bps = 16;
        params.user_flip = 0;
        params.highlight = p.highlightRecovery ? 1 : 0;
        // 0 is LibRaw's quick bilinear demosaic, 3 its slower AHD.
        params.user_qual = p.draftMode ? 0 : 3;
        for (int c = 0; c < 3; ++c) {
            params.user_mul[c] = static_cast<float>(mul[c]);
        }
        // LibRaw treats the second green as a fourth channel; it gets the same multiplier as the
        // first.
        params.user_mul[3] = static_cast<float>(mul[1]);
        // Works from LibRaw's own unpacked data, which is why `make` unpacks again when a banded
        // sensor turns out not to be Bayer.
        if (processor->dcraw_process() != LIBRAW_SUCCESS) {
            return {};
        }
        int error = 0;
        libraw_processed_image_t* made = processor->dcraw_make_mem_image(&error);
        // The loop below reads three 16-bit samples per pixel, so other layouts are refused. An
        // empty image tells `cameraStage` about the failure.
        if (!made || error != LIBRAW_SUCCESS || made->colors != 3 || made->bits != 16) {
            LibRaw::dcraw_clear_mem(made);
            return {};
        }
        // Back to the sensor's orientation, so the common output step orients every path alike.
        const bool transposed = (flip & 4) != 0;
        const int width = transposed ? made->height : made->width;
        const int height = transposed ? made->width : made->height;
        // Highlight-keeping processing scales the brightest multiplier to 1 instead of the lowest.
        const double level = p.highlightRecovery ? std::max({mul[0], mul[1], mul[2]}) : 1.0;
        // Brings LibRaw's integers to the scale of our own pipeline, where white before balancing
        // is 1. With multipliers (2, 1, 1.5) and highlights kept, a stored 65535 becomes 2;
        // without highlight recovery it becomes 1.
        const float unit = static_cast<float>(level / 65535.0);
        stages::CameraImage image;
        image.width = width;
        image.height = height;
        image.rgb = platform::memory::Buffer<float>(static_cast<std::size_t>(width) * height * 3);
        const auto* data = reinterpret_cast<const std::uint16_t*>(made->data);
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                int r = row;
                int c = column;
                if (flip & 2) {
                    r = height - 1 - r;
                }
                if (flip & 1) {
                    c = width - 1 - c;
                }
                if (transposed) {
                    std::swap(r, c);
                }
                const std::uint16_t* s = data + (static_cast<std::size_t>(r) * made->width + c) * 3;
                float* d = image.rgb.data() + (static_cast<std::size_t>(row) * width + column) * 3;
                for (int k = 0; k < 3; ++k) {
                    d[k] = s[k] * unit;
                }
            }
        }
        LibRaw::dcraw_clear_mem(made);
        // Done before resampling, since averaging would blend clipped pixels with their neighbours
        // and blur the levels that identify them.
        stages::treatHighlights(image, clipLevels(mul), p.highlightRecovery);
        return stages::resampled(std::move(image), target.width, target.height);
    }
};

RAWDecoder::RAWDecoder(std::unique_ptr<State> s) : state(std::move(s)) {}
RAWDecoder::~RAWDecoder() = default;

// Returns null for anything it cannot read completely. The order matters: the header is opened and
// its sizes checked before sensor data is unpacked, and the matrices must be settled before the
// neutral and the default temperature are derived from them.
std::unique_ptr<RAWDecoder> RAWDecoder::make(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    if (!bytes || bytes->empty()) {
        return nullptr;
    }
    auto s = std::make_unique<State>();
    s->bytes = std::move(bytes);
    s->processor = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    LibRaw& lr = *s->processor;
    lr.imgdata.params.max_raw_memory_mb = maximumRawMemoryMB;
    // LibRaw reports short or damaged data here and carries on; we refuse such files instead.
    bool damaged = false;
    // The handler holds the address of a local variable, while the processor lives on in the
    // decoder. It therefore has to be replaced before this function returns successfully.
    lr.set_dataerror_handler([](void* flag, const char*, const int) { *static_cast<bool*>(flag) = true; }, &damaged);
    // LibRaw only reads from the buffer; the bytes stay alive with the decoder.
    if (lr.open_buffer(const_cast<std::uint8_t*>(s->bytes->data()), s->bytes->size()) != LIBRAW_SUCCESS) {
        return nullptr;
    }
    // Widened to 64 bits before multiplying so that the product cannot wrap. The full sensor and
    // its visible part are both checked; 32768 by 16384 is exactly the limit and passes.
    if (std::int64_t(lr.imgdata.sizes.raw_width) * lr.imgdata.sizes.raw_height > maximumPixels ||
        std::int64_t(lr.imgdata.sizes.width) * lr.imgdata.sizes.height > maximumPixels) {
        return nullptr;
    }
    const bool banded = unpackInBands(*s->bytes, lr, maximumRawMemoryMB, s->bandedMosaic, damaged);
    // LibRaw unpacks only if the banded way did not apply and no damage was found. `damaged` is
    // tested last because the handler can set it during an unpack that still reports success.
    if ((!banded && !damaged && lr.unpack() != LIBRAW_SUCCESS) || damaged) {
        return nullptr;
    }
    const auto& sizes = lr.imgdata.sizes;
    const auto& color = lr.imgdata.color;
    const auto& idata = lr.imgdata.idata;
    if (sizes.width < 2 || sizes.height < 2 || idata.colors < 3) {
        return nullptr;
    }
    s->sensorWidth = sizes.width;
    s->sensorHeight = sizes.height;
    // Keeps only the three orientation bits that the rest of the code understands.
    s->flip = sizes.flip & 7;
    s->camera.make = text(idata.make, sizeof idata.make);
    s->camera.model = text(idata.model, sizeof idata.model);
    s->camera.lens = text(lr.imgdata.lens.Lens, sizeof lr.imgdata.lens.Lens);

    const auto& raw = lr.imgdata.rawdata;
    // Rotated (Fuji SuperCCD) and non-square sensors need LibRaw's own geometry handling.
    const bool plainGeometry = lr.get_internal_data_pointer()->internal_output_params.fuji_width == 0 &&
                               sizes.pixel_aspect == 1.0;
    const std::uint16_t* sensorData = banded ? s->bandedMosaic.data() : raw.raw_image;
    // LibRaw uses filter values under 1000 for layouts other than a plain Bayer pattern, such as 9
    // for X-Trans, and 0 for no mosaic.
    if (sensorData && idata.filters >= 1000 && idata.colors == 3 && plainGeometry) {
        stages::Mosaic& m = s->mosaic;
        bool red = false, blue = false;
        int greens = 0;
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 2; ++c) {
                int colour = lr.COLOR(r, c);
                // LibRaw may number the second green 3. For demosaicing both greens are colour 1,
                // but the black level below still uses the original number, as each green can have
                // its own.
                colour = colour == 3 ? 1 : colour;
                m.color[r][c] = colour;
                red |= colour == 0;
                blue |= colour == 2;
                greens += colour == 1;
                float black = static_cast<float>(color.black + color.cblack[std::clamp(lr.COLOR(r, c), 0, 3)]);
                // Entries 4 and 5 give the rows and columns of a repeating black pattern whose
                // values start at entry 6. In a 2 by 2 pattern, row 1 column 0 reads entry 6 + 1 *
                // 2 + 0 = 8.
                if (color.cblack[4] > 0 && color.cblack[5] > 0) {
                    black += static_cast<float>(color.cblack[6 + (r % color.cblack[4]) * color.cblack[5] + c % color.cblack[5]]);
                }
                m.black[r][c] = black;
            }
        }
        // In samples per row. LibRaw gives its pitch in bytes, hence the division by 2; the banded
        // buffer has rows of exactly the raw width.
        m.pitch = banded ? sizes.raw_width : static_cast<int>(sizes.raw_pitch / 2);
        // Skips the masked margins, so the first sample is the visible pixel that `color[0][0]`
        // describes.
        m.data = sensorData + static_cast<std::size_t>(sizes.top_margin) * m.pitch + sizes.left_margin;
        m.width = sizes.width;
        m.height = sizes.height;
        m.white = static_cast<float>(color.maximum);
        // White must lie above each black level, because samples are later divided by the
        // difference.
        const bool levelsMakeSense = m.white > std::max({m.black[0][0], m.black[0][1], m.black[1][0], m.black[1][1]});
        // Greens side by side would leave the demosaic colours it never estimates.
        const bool greensDiagonal = (m.color[0][0] == 1) == (m.color[1][1] == 1) && (m.color[0][0] == 1) != (m.color[0][1] == 1);
        // Decides the path for the decoder's whole life. RGGB passes; a cell with GG over RB fails
        // the diagonal test and goes to LibRaw.
        s->bayer = red && blue && greens == 2 && greensDiagonal && levelsMakeSense && m.width >= 4 && m.height >= 4;
        if (s->bayer) {
            s->saturation = stages::saturation(m);
        }
    }
    if (banded && !s->bayer) {
        // LibRaw's own processing reads its own unpacked data.
        s->bandedMosaic = {};
        if (lr.unpack() != LIBRAW_SUCCESS || damaged) {
            return nullptr;
        }
    }
    // Detaches the handler from the local flag, since later LibRaw calls would otherwise write
    // through a dead pointer.
    lr.set_dataerror_handler([](void*, const char*, const int) {}, nullptr);

    s->cameraFromXYZ = cameraMatrix(lr);
    const auto xyzFromCamera = inverse(s->cameraFromXYZ);
    if (xyzFromCamera) {
        s->xyzFromCamera = *xyzFromCamera;
    } else {
        // No usable camera matrix: treat the camera as seeing sRGB.
        s->cameraFromXYZ = linearSRGBFromXYZ();
        s->xyzFromCamera = xyzFromLinearSRGB();
    }
    // Damaged files can carry zero, negative or non-finite balances and matrices.
    auto usable = [](const float* m) {
        // Written as a negated condition so that a NaN, which fails each comparison, is rejected
        // too.
        for (int c = 0; c < 3; ++c) {
            if (!(m[c] > 0 && std::isfinite(m[c]) && m[c] < 1e6f)) {
                return false;
            }
        }
        return true;
    };
    for (const auto& row : s->xyzFromCamera) {
        for (double v : row) {
            if (!std::isfinite(v)) {
                // Both are replaced, even if only one value is bad, to keep them inverse to each
                // other.
                s->cameraFromXYZ = linearSRGBFromXYZ();
                s->xyzFromCamera = xyzFromLinearSRGB();
            }
        }
    }
    // Prefers the balance recorded by the camera and falls back on LibRaw's daylight multipliers.
    const float* mul = usable(color.cam_mul) ? color.cam_mul : color.pre_mul;
    if (usable(mul)) {
        // Multipliers are the reciprocal of the response to white: (2, 1, 1.6) gives a neutral of
        // (0.5, 1, 0.625).
        s->asShotNeutral = {mul[1] / mul[0], 1.0, mul[1] / mul[2]};
    } else {
        s->asShotNeutral = multiply(s->cameraFromXYZ, d65White());
        for (double& c : s->asShotNeutral) {
            c /= s->asShotNeutral[1];
        }
    }
    // One bad component discards all three, as mixing it with the others would give an arbitrary
    // tint.
    for (double c : s->asShotNeutral) {
        if (!(c > 0 && std::isfinite(c))) {
            s->asShotNeutral = {1, 1, 1};
            break;
        }
    }

    s->lens = LensCorrection::find(s->camera, lr.imgdata.other.focal_len, lr.imgdata.other.aperture);

    Support& support = s->support;
    support.highlightRecovery = true;
    support.luminanceNoiseReduction = true;
    support.colorNoiseReduction = true;
    support.sharpness = true;
    support.detail = true;
    support.contrast = true;
    support.moireReduction = true;
    support.localToneMap = true;
    // The one capability that depends on the photo; the others are offered for each file that
    // opens.
    support.lensCorrection = s->lens.has_value();

    Parameters& d = s->defaults;
    // Needs the final matrices and neutral. `usesAsShotBalance` later compares against these two
    // values to recognise an untouched white balance.
    const TemperatureTint asShot = s->temperatureTintOf(s->asShotNeutral);
    d.neutralTemperature = asShot.temperature;
    d.neutralTint = asShot.tint;
    d.baselineExposure = baselineExposure(color.dng_levels);
    d.lensCorrection = support.lensCorrection;
    d.detailAmount = 1;   // the luminance noise reduction's own balance of detail and smoothness
    d.contrastAmount = 0;
    auto decoder = std::unique_ptr<RAWDecoder>(new RAWDecoder(std::move(s)));
    decoder->parameters = decoder->state->defaults;
    return decoder;
}

// Reads the whole file into memory and hands over to the other `make`. Opening at the end lets
// `tellg` report the size; an empty file, a failed query or a short read gives null.
std::unique_ptr<RAWDecoder> RAWDecoder::make(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        return nullptr;
    }
    const std::streamoff size = file.tellg();
    if (size <= 0) {
        return nullptr;
    }
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(platform::memory::largeVector<std::uint8_t>(static_cast<std::size_t>(size)));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes->data()), size)) {
        return nullptr;
    }
    return make(std::shared_ptr<const std::vector<std::uint8_t>>(std::move(bytes)));
}

// Size after orientation: a 6000 by 4000 sensor with flip 6 gives 4000 by 6000.
Size RAWDecoder::nativeSize() const {
    if (state->flip & 4) {
        return {state->sensorHeight, state->sensorWidth};
    }
    return {state->sensorWidth, state->sensorHeight};
}

const CameraInfo& RAWDecoder::camera() const { return state->camera; }
const Support& RAWDecoder::support() const { return state->support; }
const Parameters& RAWDecoder::defaults() const { return state->defaults; }
const std::vector<std::string>& RAWDecoder::supportedDecoderVersions() const { return state->versions; }
const std::string& RAWDecoder::decoderVersion() const { return state->version; }

// An unknown version leaves the current one in place, without reporting an error.
void RAWDecoder::setDecoderVersion(const std::string& version) {
    if (std::find(state->versions.begin(), state->versions.end(), version) != state->versions.end()) {
        state->version = version;
    }
}

// Sets temperature and tint so that the area around an output position becomes neutral. It
// averages camera colour before white balance, so the result does not build on the present
// balance. If no usable colour is found, the parameters stay as they are.
void RAWDecoder::setNeutralLocation(double x, double y) {
    State& s = *state;
    const Size target = s.targetSensorSize(parameters.scaleFactor);
    // Taken from the rounded target width, so it matches the real output size and not just the
    // requested factor.
    const double scale = static_cast<double>(target.width) / s.sensorWidth;
    const Size native = nativeSize();
    // Output pixels (y up) to the oriented full-size photo (y down), then to the sensor.
    double column = x / scale;
    // With a native height of 4000 and a scale of 0.5, y = 500 is 1000 full-size pixels from the
    // bottom, so row 3000.
    double row = native.height - y / scale;
    // The swap comes first because the mirroring below uses sensor width and height, which fit
    // only sensor coordinates.
    if (s.flip & 4) {
        std::swap(row, column);
    }
    if (s.flip & 2) {
        row = s.sensorHeight - row;
    }
    if (s.flip & 1) {
        column = s.sensorWidth - column;
    }
    // Counted in 2 by 2 cells on the Bayer path: a short side of 4000 gives 20, so up to 41 by 41
    // cells are averaged.
    const int radius = std::max(2, std::min(s.sensorWidth, s.sensorHeight) / 200);
    Vector3 sum{0, 0, 0};
    int count = 0;
    if (s.bayer) {
        const stages::Mosaic& m = s.mosaic;
        // Clamped to the last complete cell, so a position on or outside the edge still reads
        // valid samples.
        const int cellX = std::clamp(static_cast<int>(column / 2), 0, m.width / 2 - 1);
        const int cellY = std::clamp(static_cast<int>(row / 2), 0, m.height / 2 - 1);
        for (int cy = std::max(0, cellY - radius); cy <= std::min(m.height / 2 - 1, cellY + radius); ++cy) {
            for (int cx = std::max(0, cellX - radius); cx <= std::min(m.width / 2 - 1, cellX + radius); ++cx) {
                Vector3 cell{0, 0, 0};
                bool clipped = false;
                for (int r = 0; r < 2; ++r) {
                    for (int c = 0; c < 2; ++c) {
                        const float raw = m.data[static_cast<std::size_t>(2 * cy + r) * m.pitch + 2 * cx + c];
                        const float value = (raw - m.black[r][c]) / (m.white - m.black[r][c]);
                        // Tested against the level where this colour really clips, with a 2
                        // percent margin. One clipped sample drops the whole cell, since its
                        // ratios between colours are no longer true.
                        clipped |= value >= 0.98f * static_cast<float>(s.saturation[m.color[r][c]]);
                        // A cell has two greens, so each counts half and the sum is their mean.
                        cell[m.color[r][c]] += m.color[r][c] == 1 ? 0.5 * value : value;
                    }
                }
                if (!clipped) {
                    for (int k = 0; k < 3; ++k) {
                        sum[k] += cell[k];
                    }
                    ++count;
                }
            }
        }
    } else {
        // Sample the camera-space image of the current settings and undo its white balance.
        const Vector3 mul = State::multipliers(s.neutral(parameters));
        auto image = s.cameraStage(parameters, mul);
        if (image) {
            const double sx = static_cast<double>(image->width) / s.sensorWidth;
            const int px = std::clamp(static_cast<int>(column * sx), 0, image->width - 1);
            const int py = std::clamp(static_cast<int>(row * sx), 0, image->height - 1);
            for (int yy = std::max(0, py - 2); yy <= std::min(image->height - 1, py + 2); ++yy) {
                for (int xx = std::max(0, px - 2); xx <= std::min(image->width - 1, px + 2); ++xx) {
                    const float* p = image->rgb.data() + (static_cast<std::size_t>(yy) * image->width + xx) * 3;
                    for (int k = 0; k < 3; ++k) {
                        // Dividing by the multipliers gives back the camera's own response,
                        // comparable with what the Bayer path sums up.
                        sum[k] += p[k] / mul[k];
                    }
                    ++count;
                }
            }
        }
    }
    // Covers an area that is clipped throughout and one too dark to give positive sums; it also
    // keeps the division by green below valid.
    if (count == 0 || sum[0] <= 0 || sum[1] <= 0 || sum[2] <= 0) {
        return;
    }
    const Vector3 n{sum[0] / sum[1], 1.0, sum[2] / sum[1]};
    const TemperatureTint value = s.temperatureTintOf(n);
    parameters.neutralTemperature = value.temperature;
    parameters.neutralTint = value.tint;
}

// Returns the cached output while the parameters are unchanged, else renders again; null if the
// camera stage fails. The cache keeps its own reference to the returned image.
std::shared_ptr<const RGBAImage> RAWDecoder::outputImage() {
    State& s = *state;
    if (s.output && s.outputParameters == parameters) {
        return s.output;
    }
    // Drops the cache's reference before rendering, so the old pixels can be freed unless a caller
    // still holds them.
    s.output.reset();
    const Vector3 n = s.neutral(parameters);
    const Vector3 mul = State::multipliers(n);
    auto camera = s.cameraStage(parameters, mul);
    if (!camera) {
        return nullptr;
    }
    auto image = std::make_shared<RGBAImage>();
    image->pixels = stages::toOutput(*camera, s.toneSettings(parameters, n), image->width, image->height,
                                     std::move(s.spareOutput));
    // Leaves the spare buffer in a known empty state after the move.
    s.spareOutput = {};
    finish(*image, camera->width);
    s.outputParameters = parameters;
    s.output = std::move(image);
    return s.output;
}

// Prepares output that is to be produced row by row: the returned image has its size and buffer,
// but its picture is not computed here. Gives nothing when the tone settings do not allow rows, or
// when lens correction is on, because `finish` would then correct pixels that do not exist yet.
std::optional<RAWDecoder::OutputInRows> RAWDecoder::outputInRows() {
    State& s = *state;
    const Vector3 n = s.neutral(parameters);
    const stages::ToneSettings tone = s.toneSettings(parameters, n);
    if (!stages::OutputRows::possible(tone) || (s.support.lensCorrection && parameters.lensCorrection && s.lens)) {
        return std::nullopt;
    }
    auto camera = s.cameraStage(parameters, State::multipliers(n));
    if (!camera) {
        return std::nullopt;
    }
    // Read now because `camera` is moved into the rows object below.
    const int cameraWidth = camera->width;
    s.output.reset();
    s.outputParameters.reset();
    OutputInRows out;
    auto rows = std::make_shared<const stages::OutputRows>(std::move(camera), tone);
    out.image.width = rows->width();
    out.image.height = rows->height();
    // Four values per pixel: 1500 by 1000 needs 6,000,000. The spare buffer is taken only if it
    // has exactly this size.
    const std::size_t size = static_cast<std::size_t>(out.image.width) * out.image.height * 4;
    out.image.pixels = s.spareOutput.size() == size ? std::move(s.spareOutput) : memory::Buffer<std::uint16_t>::hugePaged(size);
    s.spareOutput = {};
    finish(out.image, cameraWidth);
    out.rows = std::move(rows);
    return out;
}

// Takes ownership and replaces any buffer offered earlier. The next output render uses or drops
// it.
void RAWDecoder::reuseForOutput(memory::Buffer<std::uint16_t> pixels) {
    state->spareOutput = std::move(pixels);
}

// Last step of each render. It reads the decoder's current parameters, so they must still be those
// the image was rendered with.
void RAWDecoder::finish(RGBAImage& image, int cameraWidth) const {
    const State& s = *state;
    if (s.support.lensCorrection && parameters.lensCorrection && s.lens) {
        s.lens->apply(image, nativeSize());
    }
    // Both widths are measured before orientation, so the ratio also holds for rotated photos.
    image.scale = static_cast<double>(cameraWidth) / s.sensorWidth;
}

// Renders in one pass from mosaic to output and keeps nothing cached, for callers that want a
// single image. Local tone mapping needs luminance measured on a whole camera image, and non-Bayer
// sensors need LibRaw, so both take the usual route.
std::optional<RGBAImage> RAWDecoder::singleOutputImage() {
    State& s = *state;
    const Vector3 n = s.neutral(parameters);
    const Vector3 mul = State::multipliers(n);
    const Size target = s.targetSensorSize(parameters.scaleFactor);
    const CameraKey key = s.keyOf(parameters, mul, target);
    if (!s.bayer || key.localToneMap) {
        return takeOutputImage();
    }
    // Releases the cached images before the large allocation; a later `outputImage` has to run
    // both stages again.
    s.output.reset();
    s.outputParameters.reset();
    s.cameraImage.reset();
    s.cameraKey.reset();
    RGBAImage image;
    image.pixels = stages::developedOutput(s.mosaic, s.development(parameters, mul, target), s.smoothing(key, target),
                                           s.toneSettings(parameters, n), image.width, image.height);
    finish(image, target.width);
    return image;
}

// Renders if necessary and gives the output away instead of caching it. The camera image stays
// cached, so the next render can still skip the first stage.
std::optional<RGBAImage> RAWDecoder::takeOutputImage() {
    if (!outputImage()) {
        return std::nullopt;
    }
    State& s = *state;
    std::shared_ptr<RGBAImage> image = std::move(s.output);
    s.outputParameters.reset();
    // A count of 1 means no caller still holds the image from `outputImage`, so its pixels can be
    // moved out. Otherwise they are copied, because moving would empty an image someone else is
    // using.
    if (image.use_count() == 1) {
        return std::move(*image);
    }
    RGBAImage copy;
    copy.width = image->width;
    copy.height = image->height;
    copy.scale = image->scale;
    copy.pixels = memory::Buffer<std::uint16_t>(image->pixels.size());
    std::copy(image->pixels.begin(), image->pixels.end(), copy.pixels.begin());
    return copy;
}

} // namespace platform::raw
