#pragma once

// The Auto button: slider values from one analysis of the current render. Standard mode sets
// exposure, tone and white balance; landscape mode protects the sky, lifts the foreground, adds
// local tone mapping, vibrance and highlight recovery, and keeps the colour of the light.
//
// Results are copies of the base recipe with the named fields replaced; every value written is
// finite and limited to its range, whatever the analysis holds.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "Tessaly/processing/ImageAnalysisResult.h"
#include "recipe/EditRecipe.h"
#include "recipe/RawValue.h"

namespace tessaly {

// What automatic adjustment knows of the photo beyond its pixels. isRAW is carried for
// callers; nothing here reads it.
struct AutoContext {
    double asShotTemperature = 6500;
    double asShotTint = 0;
    bool isRAW = true;

    AutoContext() = default;
    AutoContext(double asShotTemperature, double asShotTint, bool isRAW)
        : asShotTemperature(asShotTemperature), asShotTint(asShotTint), isRAW(isRAW) {}

    friend bool operator==(const AutoContext&, const AutoContext&) = default;
};

class AutomaticAdjusting {
public:
    virtual ~AutomaticAdjusting() = default;

    virtual veldra::EditRecipe adjustments(const ImageAnalysisResult& analysis, const veldra::EditRecipe& base,
                                           const AutoContext& context) const = 0;

    // Over the neutral recipe, for a RAW photo shot at 6500 K and tint 0.
    veldra::EditRecipe adjustments(const ImageAnalysisResult& analysis) const;
};

class StatisticalAutoAdjuster final : public AutomaticAdjusting {
public:
    enum class Mode { standard, landscape };

    Mode mode;

    explicit StatisticalAutoAdjuster(Mode mode) : mode(mode) {}

    using AutomaticAdjusting::adjustments;
    veldra::EditRecipe adjustments(const ImageAnalysisResult& analysis, const veldra::EditRecipe& base,
                                   const AutoContext& context) const override;

    // An auto white balance from the colour of the midtones, shifted from the as-shot balance in
    // mired (warmth) and tint (green cast) by `strength`; nothing when a midtone channel is not
    // above 0.
    static std::optional<veldra::WhiteBalance> estimateWhiteBalance(const ImageAnalysisResult& analysis,
                                                                    const AutoContext& context, double strength);

    // The six light sliders of standard mode.
    static veldra::LightAdjustments automaticLight(const ImageAnalysisResult& analysis);
    // Standard light with a stronger highlight pull and a foreground lift.
    static veldra::LightAdjustments landscapeLight(const ImageAnalysisResult& analysis);
    // 0...30, from the dynamic range and how much brighter the top of the frame is.
    static double landscapeLocalToneMapping(const ImageAnalysisResult& analysis);
};

} // namespace tessaly

template <>
struct veldra::EnumCases<tessaly::StatisticalAutoAdjuster::Mode> {
    static constexpr std::array values{
        std::pair{tessaly::StatisticalAutoAdjuster::Mode::standard, std::string_view{"standard"}},
        std::pair{tessaly::StatisticalAutoAdjuster::Mode::landscape, std::string_view{"landscape"}},
    };
};
