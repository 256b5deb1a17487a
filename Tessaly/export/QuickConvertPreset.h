#pragma once

// The five one-click combinations of format, quality, size and file-name suffix, applied to
// export settings and matched back from them.

#include <optional>
#include <string>
#include <vector>

#include "Tessaly/export/ExportSettings.h"

namespace tessaly {

struct QuickConvertPreset {
    std::string id;
    std::string title;
    std::string summary;
    // A symbol image shown with the preset.
    std::string systemImage;
    ExportFormat format;
    double quality;
    ExportSize size;
    std::string suffix;

    // Built once, on first use, with the texts of the locale at that moment.
    static const QuickConvertPreset& fullJPEG();
    static const QuickConvertPreset& web();
    static const QuickConvertPreset& share();
    static const QuickConvertPreset& email();
    static const QuickConvertPreset& lossless();
    static const std::vector<QuickConvertPreset>& all();

    // The settings with this preset's format, quality, size and template "{name}" + suffix
    // (braces removed); every other field kept.
    ExportSettings apply(ExportSettings settings) const;

    // The first preset whose application leaves the settings unchanged apart from quality, and
    // whose quality agrees to the whole percent.
    static std::optional<QuickConvertPreset> matching(const ExportSettings& settings);

    friend bool operator==(const QuickConvertPreset&, const QuickConvertPreset&) = default;
};

// Write each photo with its saved edits, or as shot.
enum class ExportLook { edits, original };

// What the export sheet remembers between runs.
struct ExportSheetState {
    ExportSettings settings;
    ExportLook look = ExportLook::edits;

    friend bool operator==(const ExportSheetState&, const ExportSheetState&) = default;
};

// {"settings": ..., "look": "edits"}. Reading fails only for a value that is not an object; an
// unreadable "settings" gives the default settings, an unreadable "look" `edits`.
void to_json(nlohmann::json& json, const ExportSheetState& state);
void from_json(const nlohmann::json& json, ExportSheetState& state);

namespace FileSizeEstimate {

// The bytes of a full output from a sample encoding: sampleBytes × (targetPixels /
// samplePixels) ^ exponent (JPEG and HEIF 0.85, PNG 0.92, TIFF 1), rounded half away from
// zero; 0 when an input is not positive, and the largest 64-bit count when the estimate would
// not fit.
std::int64_t extrapolate(std::int64_t sampleBytes, double samplePixels, double targetPixels, ExportFormat format);

} // namespace FileSizeEstimate

} // namespace tessaly

template <>
struct veldra::EnumCases<tessaly::ExportLook> {
    static constexpr std::array values{
        std::pair{tessaly::ExportLook::edits, std::string_view{"edits"}},
        std::pair{tessaly::ExportLook::original, std::string_view{"original"}},
    };
};
