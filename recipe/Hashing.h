#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

namespace veldra {

// Mixes one more value into a running hash (boost's recipe with a 64-bit constant).
inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Doubles hash so that 0 and -0, which compare equal, hash alike.
inline std::size_t hashDouble(double value) { return std::hash<double>{}(value == 0 ? 0.0 : value); }

template <typename T>
inline void hashInto(std::size_t& seed, const T& value) {
    if constexpr (std::is_floating_point_v<T>)
        hashCombine(seed, hashDouble(value));
    else if constexpr (std::is_enum_v<T>)
        hashCombine(seed, static_cast<std::size_t>(value));
    else
        hashCombine(seed, std::hash<T>{}(value));
}

template <typename T>
inline void hashInto(std::size_t& seed, const std::optional<T>& value) {
    hashCombine(seed, value.has_value());
    if (value) hashInto(seed, *value);
}

template <typename T>
inline void hashInto(std::size_t& seed, const std::vector<T>& values) {
    hashCombine(seed, values.size());
    for (const auto& value : values) hashInto(seed, value);
}

template <typename... Ts>
std::size_t hashValues(const Ts&... values) {
    std::size_t seed = 0;
    (hashInto(seed, values), ...);
    return seed;
}

} // namespace veldra
