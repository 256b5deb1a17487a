#pragma once

// The optional watermark of an export run: a line of text or a picture, drawn at one of nine
// anchors, sized and inset in proportion to the output's short edge and faded by an opacity.
// This is the plain record and its stored form; nothing here clamps what it stores (the
// renderer applies its own limits, the editors offer the ranges below).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "recipe/ClosedRange.h"
#include "recipe/RawValue.h"

namespace tessaly {

struct Watermark {
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    // A picture file, remembered by the caller's bookmark bytes; `name` is its display name.
    struct Image {
        std::vector<std::uint8_t> bookmark;
        std::string name;
        friend bool operator==(const Image&, const Image&) = default;
    };
    using Content = std::variant<Text, Image>;

    // sRGB components, 0...1 meant, not clamped here.
    struct Color {
        double red = 1;
        double green = 1;
        double blue = 1;
        static const Color& white();
        friend bool operator==(const Color&, const Color&) = default;
    };

    enum class Position { topLeft, top, topRight, left, center, right, bottomLeft, bottom, bottomRight };

    Content content;
    // Absent or empty: the system font.
    std::optional<std::string> fontFamily;
    Color color;
    Position position;
    // The mark's longer side, in percent of the image's short edge.
    double size;
    // The inset from the image's edges, in percent of the short edge.
    double margin;
    // 1 is fully opaque.
    double opacity;

    Watermark(Content content, std::optional<std::string> fontFamily, Color color, Position position, double size,
              double margin, double opacity)
        : content(std::move(content)), fontFamily(std::move(fontFamily)), color(color), position(position),
          size(size), margin(margin), opacity(opacity) {}

    // The ranges the editors offer; rendering clamps differently (opacity to 0...1).
    static constexpr veldra::ClosedRange<double> sizeRange{1, 100};
    static constexpr veldra::ClosedRange<double> marginRange{0, 25};
    static constexpr veldra::ClosedRange<double> opacityRange{0.01, 1};

    // Numbers compare exactly.
    friend bool operator==(const Watermark&, const Watermark&) = default;
};

// A picture watermark whose file can no longer be opened.
class WatermarkError : public std::runtime_error {
public:
    static WatermarkError imageUnavailable(const std::string& name);
    const std::string& name() const { return name_; }
    std::string errorDescription() const { return what(); }

private:
    WatermarkError(const std::string& name, const std::string& description)
        : std::runtime_error(description), name_(name) {}
    std::string name_;
};

// {"content": {"text": {"_0": t}} or {"image": {"bookmark": base64, "name": n}}, "fontFamily"
// (left out when absent), "color": {"red", "green", "blue"}, "position", "size", "margin",
// "opacity"}. Every key but "fontFamily" is required; failures are DecodingErrors.
void to_json(nlohmann::json& json, const Watermark& watermark);
Watermark decodeWatermark(const nlohmann::json& json);

// Strict standard Base64 (with padding); nothing for any other text.
std::string base64Encoded(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text);

} // namespace tessaly

template <>
struct veldra::EnumCases<tessaly::Watermark::Position> {
    using P = tessaly::Watermark::Position;
    static constexpr std::array values{
        std::pair{P::topLeft, std::string_view{"topLeft"}},       std::pair{P::top, std::string_view{"top"}},
        std::pair{P::topRight, std::string_view{"topRight"}},     std::pair{P::left, std::string_view{"left"}},
        std::pair{P::center, std::string_view{"center"}},         std::pair{P::right, std::string_view{"right"}},
        std::pair{P::bottomLeft, std::string_view{"bottomLeft"}}, std::pair{P::bottom, std::string_view{"bottom"}},
        std::pair{P::bottomRight, std::string_view{"bottomRight"}},
    };
};

template <>
struct std::hash<tessaly::Watermark> {
    std::size_t operator()(const tessaly::Watermark& watermark) const noexcept;
};
