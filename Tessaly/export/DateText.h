#pragma once

// Dates written into output names and read from photo files, through ICU: the POSIX locale
// ("en_US_POSIX"), the Gregorian calendar and Unicode date-format patterns (letters are
// pattern letters, literal text is quoted with apostrophes). Any thread may call these at the
// same time: each thread keeps its own few formatters (building one costs about 70 µs, and a
// batch writes thousands of names with one pattern), so none is shared.

#include <optional>
#include <string>
#include <string_view>

#include "recipe/Date.h"

namespace tessaly {

using veldra::Date;

// An IANA time-zone identifier such as "Europe/Berlin"; an unknown one behaves as GMT.
using TimeZone = std::string;

// The user's time zone (TZ, else the system's).
TimeZone currentTimeZone();

// The date written with `pattern` in `timeZone`. A pattern ICU refuses (an unknown letter, an
// unclosed quote) gives the empty text.
std::string formatDate(Date date, std::string_view pattern, const TimeZone& timeZone);

// Strict parsing of the whole text: nothing when the text does not match the pattern exactly,
// names an impossible date, or lies outside the years 0001-9999 in UTC (the dates written out
// in ISO 8601, which has four year digits). Without a time zone the pattern must carry the
// offset itself.
std::optional<Date> parseDate(std::string_view text, std::string_view pattern,
                              const std::optional<TimeZone>& timeZone);

// Unicode lower-case mapping without a locale. Bytes that are not UTF-8 (Linux names may be
// any bytes) are kept, ASCII letters among them lower-cased.
std::string lowercased(std::string_view text);

} // namespace tessaly
