#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace veldra {

// A point in time, as file modification dates are kept. Microseconds in 64 bits span far more
// than the years 0001-9999 that dates are written and read in (the system clock's nanoseconds
// end in 2262).
using Date = std::chrono::sys_time<std::chrono::microseconds>;

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; a fractional second is cut off (rounding towards the past).
// Throws EncodingError for a date outside the years 0001-9999, which the form cannot hold.
std::string iso8601String(Date date);

// Reads exactly the form iso8601String writes, years 0001-9999; nothing for any other text,
// fractional seconds, offsets other than Z and impossible calendar dates included.
std::optional<Date> dateFromISO8601(std::string_view text);

} // namespace veldra
