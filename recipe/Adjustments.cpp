/*
 * Connects the adjustment groups to their JSON and hash code and implements the lookup of
 * colour-mixer bands. Each FieldList specialization pairs a JSON key with a member pointer, and
 * the macros at the end generate the conversions and hashes for every group from encodeFields,
 * decodeFields and hashFields. The specializations have to stay above those expansions, because a
 * template must be specialized before its first use. A new group therefore needs a field list here
 * as well as an entry in VELDRA_ADJUSTMENT_GROUPS.
 */
#include "recipe/Adjustments.h"

#include <tuple>

#include "recipe/FieldList.h"
#include "recipe/Hashing.h"
#include "recipe/JSONCoding.h"

namespace veldra {

template <>
struct FieldList<RAWSettings> {
    using T = RAWSettings;
    // The strings are the keys of the JSON form, so changing one makes existing data unreadable
    // under the new name. A member left out of its list would still count in operator== but be
    // lost to JSON and to the hash.
    static constexpr auto fields = std::make_tuple(
        Field{"decoderVersion", &T::decoderVersion}, Field{"highlightRecovery", &T::highlightRecovery},
        Field{"gamutMapping", &T::gamutMapping}, Field{"baseCurve", &T::baseCurve},
        Field{"shadowBoost", &T::shadowBoost}, Field{"decoderLocalToneMap", &T::decoderLocalToneMap},
        Field{"moireReduction", &T::moireReduction}, Field{"sharpness", &T::sharpness},
        Field{"baselineExposure", &T::baselineExposure});
};

template <>
struct FieldList<WhiteBalance> {
    using T = WhiteBalance;
    static constexpr auto fields =
        std::make_tuple(Field{"mode", &T::mode}, Field{"temperature", &T::temperature}, Field{"tint", &T::tint});
};

template <>
struct FieldList<LightAdjustments> {
    using T = LightAdjustments;
    static constexpr auto fields = std::make_tuple(
        Field{"exposure", &T::exposure}, Field{"contrast", &T::contrast}, Field{"highlights", &T::highlights},
        Field{"shadows", &T::shadows}, Field{"whites", &T::whites}, Field{"blacks", &T::blacks});
};

template <>
struct FieldList<ToneMappingAdjustments> {
    using T = ToneMappingAdjustments;
    static constexpr auto fields = std::make_tuple(Field{"localToneMapping", &T::localToneMapping},
                                                   Field{"highlightCompression", &T::highlightCompression});
};

template <>
struct FieldList<ColorAdjustments> {
    using T = ColorAdjustments;
    static constexpr auto fields =
        std::make_tuple(Field{"vibrance", &T::vibrance}, Field{"saturation", &T::saturation});
};

template <>
struct FieldList<HSLValue> {
    using T = HSLValue;
    // The same three keys serve GradingWheel, so the JSON object alone does not tell which of the
    // two types it holds.
    static constexpr auto fields = std::make_tuple(Field{"hue", &T::hue}, Field{"saturation", &T::saturation},
                                                   Field{"luminance", &T::luminance});
};

template <>
struct FieldList<HSLAdjustments> {
    using T = HSLAdjustments;
    // Each key holds a nested HSLValue object, as in {"red": {"hue": 10, ...}, ...}.
    static constexpr auto fields = std::make_tuple(
        Field{"red", &T::red}, Field{"orange", &T::orange}, Field{"yellow", &T::yellow}, Field{"green", &T::green},
        Field{"aqua", &T::aqua}, Field{"blue", &T::blue}, Field{"purple", &T::purple}, Field{"magenta", &T::magenta});
};

template <>
struct FieldList<GradingWheel> {
    using T = GradingWheel;
    static constexpr auto fields = std::make_tuple(Field{"hue", &T::hue}, Field{"saturation", &T::saturation},
                                                   Field{"luminance", &T::luminance});
};

template <>
struct FieldList<ColorGrading> {
    using T = ColorGrading;
    // Mixes three nested wheel objects with two plain numbers.
    static constexpr auto fields =
        std::make_tuple(Field{"shadows", &T::shadows}, Field{"midtones", &T::midtones},
                        Field{"highlights", &T::highlights}, Field{"blending", &T::blending},
                        Field{"balance", &T::balance});
};

template <>
struct FieldList<PresenceAdjustments> {
    using T = PresenceAdjustments;
    static constexpr auto fields = std::make_tuple(Field{"texture", &T::texture}, Field{"clarity", &T::clarity},
                                                   Field{"dehaze", &T::dehaze});
};

template <>
struct FieldList<Sharpening> {
    using T = Sharpening;
    static constexpr auto fields = std::make_tuple(Field{"amount", &T::amount}, Field{"radius", &T::radius},
                                                   Field{"detail", &T::detail}, Field{"masking", &T::masking});
};

template <>
struct FieldList<NoiseReduction> {
    using T = NoiseReduction;
    static constexpr auto fields = std::make_tuple(
        Field{"luminance", &T::luminance}, Field{"luminanceDetail", &T::luminanceDetail},
        Field{"luminanceContrast", &T::luminanceContrast}, Field{"color", &T::color},
        Field{"colorDetail", &T::colorDetail}, Field{"colorSmoothness", &T::colorSmoothness},
        Field{"neural", &T::neural});
};

template <>
struct FieldList<DetailAdjustments> {
    using T = DetailAdjustments;
    // Both members are groups themselves and rely on their own field lists above.
    static constexpr auto fields =
        std::make_tuple(Field{"sharpening", &T::sharpening}, Field{"noiseReduction", &T::noiseReduction});
};

template <>
struct FieldList<OpticsAdjustments> {
    using T = OpticsAdjustments;
    static constexpr auto fields =
        std::make_tuple(Field{"lensCorrection", &T::lensCorrection}, Field{"distortion", &T::distortion},
                        Field{"vignetting", &T::vignetting}, Field{"defringe", &T::defringe});
};

template <>
struct FieldList<PostCropVignette> {
    using T = PostCropVignette;
    // These keys sit one level down, under "vignette" in EffectsAdjustments.
    static constexpr auto fields = std::make_tuple(
        Field{"amount", &T::amount}, Field{"midpoint", &T::midpoint}, Field{"roundness", &T::roundness},
        Field{"feather", &T::feather}, Field{"highlights", &T::highlights});
};

template <>
struct FieldList<EffectsAdjustments> {
    using T = EffectsAdjustments;
    static constexpr auto fields = std::make_tuple(Field{"vignette", &T::vignette});
};

HSLValue& HSLAdjustments::operator[](HSLBand band) {
    // The cast is sound because this overload runs only on a non-const object; it reuses the const
    // overload so that the band mapping exists once.
    return const_cast<HSLValue&>(std::as_const(*this)[band]);
}

const HSLValue& HSLAdjustments::operator[](HSLBand band) const {
    // Without a default case, compilers can warn when a new band is missing here.
    switch (band) {
    case HSLBand::red: return red;
    case HSLBand::orange: return orange;
    case HSLBand::yellow: return yellow;
    case HSLBand::green: return green;
    case HSLBand::aqua: return aqua;
    case HSLBand::blue: return blue;
    case HSLBand::purple: return purple;
    case HSLBand::magenta: return magenta;
    }
    // Reached only by a value outside the enumerators, which then reads, or through the mutable
    // overload writes, the red band.
    return red;
}

bool HSLAdjustments::isNeutral() const {
    // Goes through allCases and the band lookup, so a new band needs both its enumerator case and
    // its entry in operator[] to be checked here. Stops at the first band with a shift.
    for (const auto band : allCases<HSLBand>())
        if (!(*this)[band].isNeutral()) return false;
    return true;
}

// from_json assigns only after decodeFields has returned a complete value, so an exception while
// decoding leaves the target unchanged.
#define VELDRA_DEFINE_JSON(T)                                                                                          \
    void to_json(JSON& json, const T& value) { json = encodeFields(value); }                                          \
    void from_json(const JSON& json, T& value) { value = decodeFields<T>(json); }
// Expanded inside namespace veldra, where nlohmann::json finds the functions by argument-dependent
// lookup.
VELDRA_ADJUSTMENT_GROUPS(VELDRA_DEFINE_JSON)
#undef VELDRA_DEFINE_JSON

} // namespace veldra

// Expanded outside namespace veldra, since a member of std::hash cannot be defined from within it.
// The operator is noexcept, so an exception escaping hashFields would end the program.
#define VELDRA_DEFINE_HASH(T)                                                                                          \
    std::size_t std::hash<veldra::T>::operator()(const veldra::T& value) const noexcept {                             \
        return veldra::hashFields(value);                                                                              \
    }
VELDRA_ADJUSTMENT_GROUPS(VELDRA_DEFINE_HASH)
#undef VELDRA_DEFINE_HASH
