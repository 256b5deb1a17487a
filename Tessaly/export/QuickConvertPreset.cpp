/*
 * Defines a fixed set of conversion presets and the code that applies one to export settings,
 * recognises one in existing settings, stores the export sheet's state as JSON and estimates
 * output sizes. Each preset is a function-local static, and all() copies them into a list whose
 * order decides which one matching() tries first. matching() runs apply() on the given settings
 * and looks for a preset that changes nothing, so a change to apply() also changes what is
 * recognised. The JSON functions and the size estimate do not use the presets.
 */
#include "Tessaly/export/QuickConvertPreset.h"

#include <cmath>
#include <limits>

#include "recipe/JSONCoding.h"
#include "recipe/Localization.h"

namespace tessaly {

using veldra::JSON;
using veldra::localized;

namespace {

const char* const presetComment = "Quick Convert preset";
// web() and email() write the same separator inside their literals, so a change here has to be
// repeated there.
const char* const middleDot = " \u00b7 ";

std::string fullSize() { return localized("full size", "Quick Convert preset summary: output keeps the original size"); }

} // namespace

const QuickConvertPreset& QuickConvertPreset::fullJPEG() {
    static const QuickConvertPreset preset{"full_jpeg",
                                           localized("Full-Size JPEG", "Export preset: JPEG at the original size"),
                                           std::string("JPEG") + middleDot + fullSize() + middleDot + "90%",
                                           "photo",
                                           ExportFormat::jpeg,
                                           0.9,
                                           ExportSize::original(),
                                           ""};
    return preset;
}

const QuickConvertPreset& QuickConvertPreset::web() {
    static const QuickConvertPreset preset{"web",
                                           localized("Web", presetComment),
                                           "JPEG \u00b7 2048 px \u00b7 80%",
                                           "globe",
                                           ExportFormat::jpeg,
                                           0.8,
                                           ExportSize::longEdge(2048),
                                           "-web"};
    return preset;
}

const QuickConvertPreset& QuickConvertPreset::share() {
    static const QuickConvertPreset preset = [] {
        std::string half = localized("%lld% size", "Quick Convert preset summary: output is half the original size");
        // The figure goes in after the lookup, since a translation may place it anywhere: "%lld%
        // size" becomes "50% size". The 4 is the length of "%lld", and a text without it is used
        // unchanged. The "50" must agree with percentage(50) below.
        if (const auto at = half.find("%lld"); at != std::string::npos) half.replace(at, 4, "50");
        return QuickConvertPreset{"share",
                                  localized("Share", presetComment),
                                  std::string("HEIF") + middleDot + half + middleDot + "75%",
                                  "paperplane",
                                  ExportFormat::heif,
                                  0.75,
                                  ExportSize::percentage(50),
                                  "-share"};
    }();
    return preset;
}

const QuickConvertPreset& QuickConvertPreset::email() {
    static const QuickConvertPreset preset{"email",
                                           localized("Small", presetComment),
                                           "JPEG \u00b7 1280 px \u00b7 70%",
                                           "envelope",
                                           ExportFormat::jpeg,
                                           0.7,
                                           ExportSize::longEdge(1280),
                                           "-small"};
    return preset;
}

// The quality of 1.0 still counts in matching(): PNG settings at 0.9 give 90 against 100 and are
// not recognised as this preset.
const QuickConvertPreset& QuickConvertPreset::lossless() {
    static const QuickConvertPreset preset{"lossless",
                                           localized("Lossless PNG", presetComment),
                                           std::string("PNG") + middleDot + fullSize(),
                                           "square.stack.3d.up",
                                           ExportFormat::png,
                                           1.0,
                                           ExportSize::original(),
                                           ""};
    return preset;
}

const std::vector<QuickConvertPreset>& QuickConvertPreset::all() {
    static const std::vector<QuickConvertPreset> presets{fullJPEG(), web(), share(), email(), lossless()};
    return presets;
}

// Works on its own by-value copy. The fields assigned here are the ones that can rule out a match
// in matching(); the rest are carried over and compare equal.
ExportSettings QuickConvertPreset::apply(ExportSettings settings) const {
    settings.format = format;
    settings.quality = quality;
    settings.size = size;
    settings.fileNameTemplate = ExportSettings::template_(suffix);
    return settings;
}

std::optional<QuickConvertPreset> QuickConvertPreset::matching(const ExportSettings& settings) {
    for (const auto& preset : all()) {
        auto candidate = preset.apply(settings);
        // Takes quality out of the exact comparison, because the next line compares it in whole
        // percent: 0.898 rounds to 90 and fits a preset at 0.9, while 0.894 rounds to 89 and does
        // not.
        candidate.quality = settings.quality;
        if (candidate == settings && std::round(settings.quality * 100) == std::round(preset.quality * 100))
            return preset;
    }
    return std::nullopt;
}

void to_json(JSON& json, const ExportSheetState& state) {
    json = JSON::object();
    json["settings"] = veldra::coding::encode(state.settings);
    json["look"] = veldra::rawValue(state.look);
}

void from_json(const JSON& json, ExportSheetState& state) {
    veldra::coding::requireObject(json);
    // Filled separately and moved over at the end, so a missing key gives the default instead of
    // whatever `state` held before, and an exception leaves `state` unchanged.
    ExportSheetState read;
    if (const auto found = json.find("settings"); found != json.end() && found->is_object()) from_json(*found, read.settings);
    if (const auto found = json.find("look"); found != json.end() && found->is_string())
        read.look = veldra::fromRawValue<ExportLook>(found->get<std::string>()).value_or(ExportLook::edits);
    state = std::move(read);
}

std::int64_t FileSizeEstimate::extrapolate(std::int64_t sampleBytes, double samplePixels, double targetPixels,
                                           ExportFormat format) {
    // The negated comparisons also turn away NaN, which a plain `<= 0` would let through.
    if (sampleBytes <= 0 || !(samplePixels > 0) || !(targetPixels > 0)) return 0;
    // An exponent below 1 makes the estimate grow more slowly than the pixel count. For 100,000
    // sample bytes and four times the pixels, 0.85 gives about 324,900 bytes, 0.92 about 358,000
    // and 1.0 exactly 400,000.
    double exponent = 0.85;
    if (format == ExportFormat::png) exponent = 0.92;
    if (format == ExportFormat::tiff) exponent = 1.0;
    const double bytes = std::round(static_cast<double>(sampleBytes) * std::pow(targetPixels / samplePixels, exponent));
    // 2^63 is the first double beyond the 64-bit range.
    if (!(bytes < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::max();
    // Converting a double outside the 64-bit range is undefined, so the check above has to come
    // first. Being negated, it also catches NaN, which arises when both pixel counts are infinite.
    return static_cast<std::int64_t>(bytes);
}

} // namespace tessaly
