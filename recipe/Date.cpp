/*
 * Converts between microsecond time points and the fixed 20-character UTC text form. Both
 * directions go through the chrono calendar types: writing splits a time into a day and a time of
 * day, and reading checks the layout first, then the digits, then the ranges and the calendar,
 * before adding the parts up again. Writing throws for a date it cannot express, while reading
 * returns nothing.
 */
#include "recipe/Date.h"

#include <fmt/format.h>

#include "recipe/JSONCoding.h"

namespace veldra {

using namespace std::chrono;

std::string iso8601String(Date date) {
    // Floor, not a cast, which would round towards zero: half a second before 1970 becomes
    // 1969-12-31T23:59:59Z, not 1970-01-01T00:00:00Z.
    const auto seconds = floor<std::chrono::seconds>(date);
    const auto days = floor<std::chrono::days>(seconds);
    // Checked on the day count: the calendar's year is 16 bits and would wrap far outside.
    if (days < sys_days{year{1} / January / 1} || days > sys_days{year{9999} / December / 31})
        throw EncodingError("Unable to encode a date outside the years 0001-9999");
    const year_month_day calendar{days};
    const hh_mm_ss time{seconds - days};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(calendar.year()),
                       static_cast<unsigned>(calendar.month()), static_cast<unsigned>(calendar.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

namespace {
// Reads exactly `count` decimal digits at `position`.
std::optional<int> digits(std::string_view text, std::size_t position, std::size_t count) {
    // There is no bounds check here; the caller has already made sure that the text has 20
    // characters.
    int value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}
} // namespace

std::optional<Date> dateFromISO8601(std::string_view text) {
    // 0123456789012345678 9
    // YYYY-MM-DDTHH:MM:SS Z
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    // A seconds value of 60 is refused, so leap seconds cannot be read.
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    const year_month_day calendar{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // chrono counts year 0 as valid, so it is excluded separately; ok() rejects dates such as 30
    // February or month 13.
    if (*y == 0 || !calendar.ok()) return std::nullopt;
    return Date{sys_days{calendar}} + hours{*h} + minutes{*mi} + std::chrono::seconds{*s};
}

} // namespace veldra
