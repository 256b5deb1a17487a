/*
 * Defines the edit settings as small nested structs and declares their JSON conversions and hashes
 * in bulk. Leaf groups hold plain numbers, while groups such as ColorGrading and DetailAdjustments
 * are built from other groups, so comparing an outer one compares everything inside it.
 * VELDRA_ADJUSTMENT_GROUPS is the single list of types behind the generated declarations here and
 * the definitions in the source file. The isNeutral methods are looser than equality: they ask
 * whether a setting has an effect, not whether it equals the default.
 */
#pragma once

// The plain adjustment groups of an edit recipe. Every group is a value: constructors store
// exactly what they are given, nothing is clamped or checked (the declared ranges are for the
// controls). Equality is exact and field by field; std::hash agrees with it (0 and -0 alike).
// Each group's JSON form is an object keyed by its field names (to_json / from_json below;
// readers are strict except for the optional fields of RAWSettings).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "recipe/ClosedRange.h"
#include "recipe/HSLBand.h"
#include "recipe/RawValue.h"

namespace veldra {

// Options for the RAW decoder; absent optionals leave the decoder's own value in place.
struct RAWSettings {
    // Absent and zero are different states throughout this struct: a sharpness of 0.0 is an
    // explicit value and compares unequal to an absent one.
    std::optional<std::string> decoderVersion;
    bool highlightRecovery = true;
    bool gamutMapping = true;
    // The two strengths below default to 1.0, not to 0 as most sliders do, so code that resets
    // this group must use a default-constructed value.
    double baseCurve = 1.0;
    double shadowBoost = 1.0;
    std::optional<double> decoderLocalToneMap;
    std::optional<double> moireReduction;
    std::optional<double> sharpness;
    std::optional<double> baselineExposure;

    friend bool operator==(const RAWSettings&, const RAWSettings&) = default;
};

struct WhiteBalance {
    // asShot keeps the camera's white balance and ignores temperature and tint; auto and
    // custom apply them.
    enum class Mode { asShot, auto_, custom };

    // Static, so the ranges take part neither in equality nor in the JSON form.
    static constexpr ClosedRange<double> temperatureRange{2000, 50000};
    static constexpr ClosedRange<double> tintRange{-150, 150};

    Mode mode = Mode::asShot;
    // Kept even in asShot mode and still compared: two asShot values with 5500 and 6000 are
    // unequal although both ignore the temperature.
    double temperature = 5500;
    double tint = 0;

    // Must be spelled out, because the constructor below suppresses the implicit default one.
    WhiteBalance() = default;
    WhiteBalance(Mode mode, double temperature, double tint) : mode(mode), temperature(temperature), tint(tint) {}

    friend bool operator==(const WhiteBalance&, const WhiteBalance&) = default;
};

template <>
struct EnumCases<WhiteBalance::Mode> {
    // auto is a C++ keyword, hence the underscore in the enumerator, while its text is plain
    // "auto". A new mode needs its own pair here.
    static constexpr std::array values{
        std::pair{WhiteBalance::Mode::asShot, std::string_view{"asShot"}},
        std::pair{WhiteBalance::Mode::auto_, std::string_view{"auto"}},
        std::pair{WhiteBalance::Mode::custom, std::string_view{"custom"}},
    };
};

struct LightAdjustments {
    // In stops, each of which doubles or halves the light: 5 means 32 times as much and -5 a
    // thirty-second.
    static constexpr ClosedRange<double> exposureRange{-5, 5};
    static constexpr ClosedRange<double> sliderRange{-100, 100};

    double exposure = 0; // EV
    double contrast = 0;
    double highlights = 0;
    double shadows = 0;
    double whites = 0;
    double blacks = 0;

    LightAdjustments() = default;
    // Six doubles in a row, so swapped arguments compile unnoticed. LightAdjustments(1, 0, -20, 0,
    // 0, 0) sets exposure to 1 and highlights to -20.
    LightAdjustments(double exposure, double contrast, double highlights, double shadows, double whites, double blacks)
        : exposure(exposure), contrast(contrast), highlights(highlights), shadows(shadows), whites(whites),
          blacks(blacks) {}

    friend bool operator==(const LightAdjustments&, const LightAdjustments&) = default;
};

struct ToneMappingAdjustments {
    double localToneMapping = 0;
    double highlightCompression = 0;

    ToneMappingAdjustments() = default;
    // Both arguments are doubles, so only their order tells them apart: local tone mapping first,
    // then highlight compression.
    ToneMappingAdjustments(double localToneMapping, double highlightCompression)
        : localToneMapping(localToneMapping), highlightCompression(highlightCompression) {}

    friend bool operator==(const ToneMappingAdjustments&, const ToneMappingAdjustments&) = default;
};

struct ColorAdjustments {
    double vibrance = 0; // lifts muted colours more than saturated ones
    double saturation = 0;

    ColorAdjustments() = default;
    // Vibrance comes first: ColorAdjustments(20, 0) leaves saturation at 0.
    ColorAdjustments(double vibrance, double saturation) : vibrance(vibrance), saturation(saturation) {}

    friend bool operator==(const ColorAdjustments&, const ColorAdjustments&) = default;
};

// The shifts of one colour-mixer band.
struct HSLValue {
    double hue = 0;
    double saturation = 0;
    double luminance = 0;

    HSLValue() = default;
    HSLValue(double hue, double saturation, double luminance)
        : hue(hue), saturation(saturation), luminance(luminance) {}

    // Here a hue alone counts, since it is a shift of the band's colour: (10, 0, 0) is not
    // neutral. -0 passes as zero, while NaN in any field makes the value not neutral.
    bool isNeutral() const { return hue == 0 && saturation == 0 && luminance == 0; }

    friend bool operator==(const HSLValue&, const HSLValue&) = default;
};

// One field per HSLBand, in band order.
struct HSLAdjustments {
    // Every band starts at zero shifts, so a default-constructed mixer is neutral.
    HSLValue red;
    HSLValue orange;
    HSLValue yellow;
    HSLValue green;
    HSLValue aqua;
    HSLValue blue;
    HSLValue purple;
    HSLValue magenta;

    // Returns a reference into this object, so assigning to mixer[HSLBand::aqua].hue changes the
    // aqua field directly. The reference must not outlive the object.
    HSLValue& operator[](HSLBand band);
    const HSLValue& operator[](HSLBand band) const;

    // True only when all the bands are neutral.
    bool isNeutral() const;

    friend bool operator==(const HSLAdjustments&, const HSLAdjustments&) = default;
};

struct GradingWheel {
    double hue = 0; // degrees
    double saturation = 0;
    double luminance = 0;

    GradingWheel() = default;
    GradingWheel(double hue, double saturation, double luminance)
        : hue(hue), saturation(saturation), luminance(luminance) {}

    // The hue of a wheel without saturation or luminance changes nothing.
    bool isNeutral() const { return saturation == 0 && luminance == 0; }

    // Stricter than isNeutral: wheels with hues 30 and 200 but no saturation or luminance are both
    // neutral, yet unequal.
    friend bool operator==(const GradingWheel&, const GradingWheel&) = default;
};

struct ColorGrading {
    GradingWheel shadows;
    GradingWheel midtones;
    GradingWheel highlights;
    // Defaults to 50 rather than 0, so a zero-filled value is not the default one.
    double blending = 50;
    double balance = 0;

    // blending and balance only shape how the wheels mix, so they do not count.
    bool isNeutral() const { return shadows.isNeutral() && midtones.isNeutral() && highlights.isNeutral(); }

    // Does count blending and balance, so two neutral gradings with blending 50 and 60 differ.
    // Code that looks for edits by equality sees a change where isNeutral sees none.
    friend bool operator==(const ColorGrading&, const ColorGrading&) = default;
};

struct PresenceAdjustments {
    double texture = 0;
    double clarity = 0;
    double dehaze = 0;

    PresenceAdjustments() = default;
    // The parameters follow the field order: texture, clarity, dehaze.
    PresenceAdjustments(double texture, double clarity, double dehaze)
        : texture(texture), clarity(clarity), dehaze(dehaze) {}

    friend bool operator==(const PresenceAdjustments&, const PresenceAdjustments&) = default;
};

// Having no constructors of its own, this is an aggregate: Sharpening{.amount = 40} keeps radius
// 1.0, detail 25 and masking 0.
struct Sharpening {
    double amount = 0;
    double radius = 1.0;
    double detail = 25;
    double masking = 0; // restricts sharpening to edges

    friend bool operator==(const Sharpening&, const Sharpening&) = default;
};

struct NoiseReduction {
    double luminance = 0;
    double luminanceDetail = 50;
    double luminanceContrast = 0;
    // Not zero by default, unlike luminance and neural, so a default-constructed value already
    // asks for some colour noise reduction.
    double color = 25;
    double colorDetail = 50;
    double colorSmoothness = 50;
    double neural = 0; // blend of the installed neural denoise model

    friend bool operator==(const NoiseReduction&, const NoiseReduction&) = default;
};

// Holds its two groups by value, so copying it copies all of their settings and shares nothing.
struct DetailAdjustments {
    Sharpening sharpening;
    NoiseReduction noiseReduction;

    friend bool operator==(const DetailAdjustments&, const DetailAdjustments&) = default;
};

struct OpticsAdjustments {
    // On by default, whereas the numeric fields below start at 0.
    bool lensCorrection = true; // use the decoder's lens profile
    double distortion = 0;      // positive corrects barrel distortion
    double vignetting = 0;      // positive brightens the corners
    double defringe = 0;

    friend bool operator==(const OpticsAdjustments&, const OpticsAdjustments&) = default;
};

// Applied after cropping, so it follows the crop's frame.
struct PostCropVignette {
    // The shape fields keep their own defaults, such as midpoint and feather at 50, whatever the
    // amount is.
    double amount = 0;
    double midpoint = 50;
    double roundness = 0;
    double feather = 50;
    double highlights = 0;

    friend bool operator==(const PostCropVignette&, const PostCropVignette&) = default;
};

// Wraps a single group, which puts the vignette one level deeper in the JSON form: {"vignette":
// {...}}.
struct EffectsAdjustments {
    PostCropVignette vignette;

    friend bool operator==(const EffectsAdjustments&, const EffectsAdjustments&) = default;
};

// Calls X once for each group. A type added here also needs a FieldList specialization in the
// source file, or the generated definitions have no fields to work on; a type left out gets
// neither JSON functions nor a hash.
#define VELDRA_ADJUSTMENT_GROUPS(X)                                                                                   \
    X(RAWSettings)                                                                                                     \
    X(WhiteBalance)                                                                                                    \
    X(LightAdjustments)                                                                                                \
    X(ToneMappingAdjustments)                                                                                          \
    X(ColorAdjustments)                                                                                                \
    X(HSLValue)                                                                                                        \
    X(HSLAdjustments)                                                                                                  \
    X(GradingWheel)                                                                                                    \
    X(ColorGrading)                                                                                                    \
    X(PresenceAdjustments)                                                                                             \
    X(Sharpening)                                                                                                      \
    X(NoiseReduction)                                                                                                  \
    X(DetailAdjustments)                                                                                               \
    X(OpticsAdjustments)                                                                                               \
    X(PostCropVignette)                                                                                                \
    X(EffectsAdjustments)

// Only references to json appear here, so the forward declaration header is enough and users of
// these structs are spared the full library.
#define VELDRA_DECLARE_JSON(T)                                                                                         \
    void to_json(nlohmann::json& json, const T& value);                                                                \
    void from_json(const nlohmann::json& json, T& value);
VELDRA_ADJUSTMENT_GROUPS(VELDRA_DECLARE_JSON)
#undef VELDRA_DECLARE_JSON

} // namespace veldra

// Stands after the closing of namespace veldra because std::hash has to be specialized from an
// enclosing namespace or std itself. With these declared, the groups can serve as keys in
// std::unordered_map and std::unordered_set.
#define VELDRA_DECLARE_HASH(T)                                                                                         \
    template <>                                                                                                        \
    struct std::hash<veldra::T> {                                                                                      \
        std::size_t operator()(const veldra::T& value) const noexcept;                                                 \
    };
VELDRA_ADJUSTMENT_GROUPS(VELDRA_DECLARE_HASH)
#undef VELDRA_DECLARE_HASH
