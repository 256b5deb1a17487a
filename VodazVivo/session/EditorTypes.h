#pragma once

// The small values of an editor session that the canvas, panels, menus and agent tools show or
// set.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "recipe/RawValue.h"

namespace vodaz {

enum class EditorTool { none, crop, mask, whiteBalancePicker, colorTarget };

enum class CompareMode { off, sideBySide, split };
// "Off", "Side by Side", "Split", localized.
std::string title(CompareMode mode);

enum class MaskDrawingKind { linearGradient, radialGradient, brush };
// "Linear Gradient", "Radial Gradient", "Brush", localized.
std::string title(MaskDrawingKind kind);

struct ClippingSettings {
    bool showHighlights = false;
    bool showShadows = false;
    bool zebra = false;
    bool heatmap = false;
    double highlightThreshold = 1.0;
    double shadowThreshold = 0.0;

    friend bool operator==(const ClippingSettings&, const ClippingSettings&) = default;
};

struct BrushSettings {
    double size = 0.08; // fraction of the photo's long edge
    double feather = 60;
    double flow = 50;
    double density = 100;
    bool erase = false;

    friend bool operator==(const BrushSettings&, const BrushSettings&) = default;
};

// The state of one segmentation matte.
class SegmentationState {
public:
    enum class Kind { unavailable, idle, running, ready };

    static SegmentationState unavailable(std::string reason) { return {Kind::unavailable, std::move(reason)}; }
    static SegmentationState idle() { return {Kind::idle, {}}; }
    static SegmentationState running() { return {Kind::running, {}}; }
    static SegmentationState ready() { return {Kind::ready, {}}; }

    Kind kind() const { return kind_; }
    // Why the matte is unavailable; empty for the other states.
    const std::string& reason() const { return reason_; }

    friend bool operator==(const SegmentationState&, const SegmentationState&) = default;

private:
    SegmentationState(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}

    Kind kind_;
    std::string reason_;
};

} // namespace vodaz

template <>
struct veldra::EnumCases<vodaz::CompareMode> {
    static constexpr std::array values{std::pair{vodaz::CompareMode::off, std::string_view{"off"}},
                                       std::pair{vodaz::CompareMode::sideBySide, std::string_view{"sideBySide"}},
                                       std::pair{vodaz::CompareMode::split, std::string_view{"split"}}};
};

template <>
struct veldra::EnumCases<vodaz::MaskDrawingKind> {
    static constexpr std::array values{
        std::pair{vodaz::MaskDrawingKind::linearGradient, std::string_view{"linearGradient"}},
        std::pair{vodaz::MaskDrawingKind::radialGradient, std::string_view{"radialGradient"}},
        std::pair{vodaz::MaskDrawingKind::brush, std::string_view{"brush"}}};
};

// Both hash as their raw values.
template <>
struct std::hash<vodaz::CompareMode> {
    std::size_t operator()(vodaz::CompareMode mode) const noexcept {
        return std::hash<std::string>{}(veldra::rawValue(mode));
    }
};
template <>
struct std::hash<vodaz::MaskDrawingKind> {
    std::size_t operator()(vodaz::MaskDrawingKind kind) const noexcept {
        return std::hash<std::string>{}(veldra::rawValue(kind));
    }
};
