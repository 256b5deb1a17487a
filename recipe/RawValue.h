#pragma once

// Enumerations with text values. An enumeration opts in by specialising EnumCases with its
// cases in declaration order:
//
//   template <> struct veldra::EnumCases<HSLBand> {
//       static constexpr std::array values{std::pair{HSLBand::red, std::string_view{"red"}}, ...};
//   };
//
// and then gets rawValue(x), fromRawValue<T>(text) and allCases<T>(); JSON coding of such
// enumerations is in JSONCoding.h.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace veldra {

template <typename T>
struct EnumCases;

template <typename T>
concept RawRepresentable = requires { EnumCases<T>::values; };

template <RawRepresentable T>
std::string rawValue(T value) {
    for (const auto& [item, text] : EnumCases<T>::values)
        if (item == value) return std::string(text);
    return {};
}

// Exact, case-sensitive match; nothing for any other text.
template <RawRepresentable T>
std::optional<T> fromRawValue(std::string_view text) {
    for (const auto& [item, itemText] : EnumCases<T>::values)
        if (itemText == text) return item;
    return std::nullopt;
}

template <RawRepresentable T>
constexpr auto allCases() {
    constexpr auto& values = EnumCases<T>::values;
    std::array<T, values.size()> cases{};
    for (std::size_t i = 0; i < values.size(); ++i) cases[i] = values[i].first;
    return cases;
}

} // namespace veldra
