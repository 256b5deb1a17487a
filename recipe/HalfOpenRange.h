#pragma once

namespace veldra {

// The interval lowerBound..<upperBound: the lower bound belongs to it, the upper does not.
template <typename T>
struct HalfOpenRange {
    T lowerBound;
    T upperBound;

    constexpr bool contains(const T& value) const { return lowerBound <= value && value < upperBound; }
    friend constexpr bool operator==(const HalfOpenRange&, const HalfOpenRange&) = default;
};

} // namespace veldra
