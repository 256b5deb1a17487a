#pragma once

#include <string>
#include <string_view>

namespace veldra {

// Names of history steps that carry a value, such as "Exposure +0.50" or "Shadows -12".
namespace HistoryLabel {

// The name, a space and the signed value. With decimals > 0 the value is written fixed-point
// with that many digits (ties to even on the exact binary value, as printf does; at most 1074,
// where every double's exact value ends); with 0 (or a
// negative count) it is rounded to a whole number, halves away from zero, and a rounded zero is
// "0". A "+" precedes values above zero. Numbers never depend on the process locale.
std::string value(std::string_view name, double value, int decimals);

} // namespace HistoryLabel

} // namespace veldra
