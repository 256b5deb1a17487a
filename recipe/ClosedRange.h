#pragma once

#include <algorithm>

namespace veldra {

// A closed interval lowerBound...upperBound, used for the declared ranges of slider values.
template <typename T>
struct ClosedRange {
    T lowerBound;
    T upperBound;

    constexpr bool contains(const T& value) const { return lowerBound <= value && value <= upperBound; }
    friend constexpr bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

// The larger of the value and the lower bound, then the smaller of that and the upper bound.
template <typename T>
constexpr T clamped(const T& value, const ClosedRange<T>& range) {
    return std::min(std::max(value, range.lowerBound), range.upperBound);
}

} // namespace veldra
