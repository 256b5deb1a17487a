#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace veldra {

// A point in time, as file modification dates are kept.
using Date = std::chrono::system_clock::time_point;

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; a fractional second is cut off (rounding towards the past).
std::string iso8601String(Date date);

// Reads exactly the form iso8601String writes; nothing for any other text, fractional seconds,
// offsets other than Z and impossible calendar dates included.
std::optional<Date> dateFromISO8601(std::string_view text);

} // namespace veldra
