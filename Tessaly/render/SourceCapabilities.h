#pragma once

#include "platform/image/Geometry.h"
#include "recipe/RawValue.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

enum class SourceKind { raw, bitmap };

// What the decoder can do for one file, and what it reports as the file's defaults. The amounts
// are the decoder's own fractions, not the recipe's slider values.
struct SourceCapabilities {
    SourceCapabilities(SourceKind kind, platform::image::Size pixelSize) : kind(kind), pixelSize(pixelSize) {}

    SourceKind kind;
    platform::image::Size pixelSize; // output at the decoder's defaults; bitmaps with orientation applied
    std::vector<std::string> decoderVersions;
    std::optional<std::string> defaultDecoderVersion;
    bool supportsHighlightRecovery = false;
    bool supportsLensCorrection = false;
    bool supportsLuminanceNoiseReduction = false;
    bool supportsColorNoiseReduction = false;
    bool supportsSharpness = false;
    bool supportsContrast = false;
    bool supportsDetail = false;
    bool supportsMoireReduction = false;
    bool supportsLocalToneMap = false;
    double asShotTemperature = 5500;
    double asShotTint = 0;
    double baselineExposure = 0;
    double defaultLuminanceNoiseReduction = 0;
    double defaultColorNoiseReduction = 0;
    bool defaultLensCorrection = false;
    double defaultLocalToneMap = 0;
    double defaultMoireReduction = 0;
    double defaultSharpness = 0;

    // Localised names of the RAW features this file lacks, in a fixed order; empty for bitmaps.
    std::vector<std::string> unsupportedFeatures() const;

    friend bool operator==(const SourceCapabilities&, const SourceCapabilities&) = default;
};

} // namespace tessaly

template <>
struct veldra::EnumCases<tessaly::SourceKind> {
    static constexpr std::array values{std::pair{tessaly::SourceKind::raw, std::string_view{"raw"}},
                                       std::pair{tessaly::SourceKind::bitmap, std::string_view{"bitmap"}}};
};
