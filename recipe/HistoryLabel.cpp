#include "recipe/HistoryLabel.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace veldra {

namespace {
// The exact value of every double ends within 1074 decimals (2^-1074 is the smallest); printf
// writes only zeros beyond, so more decimals add nothing but length.
constexpr int maximumDecimals = 1074;
} // namespace

std::string HistoryLabel::value(std::string_view name, double value, int decimals) {
    std::string number;
    if (decimals > 0) {
        // to_chars writes exactly as printf does at any precision (fmt stops after 767 digits).
        char text[maximumDecimals + 330];
        const auto end = std::to_chars(std::begin(text), std::end(text), value, std::chars_format::fixed,
                                       std::min(decimals, maximumDecimals))
                             .ptr;
        number.assign(text, end);
    } else {
        // std::round takes halves away from zero and stays a double, so values beyond the
        // 64-bit range never meet an integer conversion; fmt writes the whole double exactly.
        const double whole = std::round(value);
        number = whole == 0 ? "0" : fmt::format("{:.0f}", whole);
    }
    return fmt::format("{} {}{}", name, value > 0 ? "+" : "", number);
}

} // namespace veldra
