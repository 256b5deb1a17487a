#include "recipe/HistoryLabel.h"

#include <cmath>

#include <fmt/format.h>

namespace veldra {

std::string HistoryLabel::value(std::string_view name, double value, int decimals) {
    std::string number;
    if (decimals > 0) {
        number = fmt::format("{:.{}f}", value, decimals);
    } else {
        // std::round takes halves away from zero and stays a double, so values beyond the
        // 64-bit range never meet an integer conversion; fmt writes the whole double exactly.
        const double whole = std::round(value);
        number = whole == 0 ? "0" : fmt::format("{:.0f}", whole);
    }
    return fmt::format("{} {}{}", name, value > 0 ? "+" : "", number);
}

} // namespace veldra
