/*
 * Writes dates as text, reads them back strictly and lower-cases UTF-8 names, all through ICU.
 * Formatting and parsing share one path: they ask a small per-thread list for a formatter matching
 * the pattern, zone and strictness, and a missing one is built and kept. The returned pointer is
 * borrowed from that list, so it must be used before the same thread asks again. Instants pass
 * through ICU as milliseconds since the epoch, so finer fractions are dropped.
 */
#include "Tessaly/export/DateText.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tessaly {
namespace {

const icu::Locale& posixLocale() {
    static const icu::Locale locale("en_US_POSIX");
    return locale;
}

// The instants of the years 0001-9999 in UTC, the ones dates are written in (iso8601String).
double millisecondsSinceEpoch(std::chrono::sys_days day) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(day.time_since_epoch()).count());
}
const double earliestMilliseconds = millisecondsSinceEpoch(std::chrono::year{1} / std::chrono::January / 1);
// The first millisecond of year 10000 less one, that is 9999-12-31 23:59:59.999 UTC, so both
// limits are inclusive.
const double latestMilliseconds =
    millisecondsSinceEpoch(std::chrono::sys_days(std::chrono::year{10000} / std::chrono::January / 1)) - 1;

std::unique_ptr<icu::TimeZone> zoneNamed(const TimeZone& identifier) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier)));
}

std::unique_ptr<icu::SimpleDateFormat> makeFormatter(std::string_view pattern, const std::optional<TimeZone>& zone,
                                                     bool strict) {
    // ICU calls do nothing when handed a failed status, so it has to start as U_ZERO_ERROR and is
    // checked after each construction.
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
        posixLocale(), status);
    if (U_FAILURE(status)) return nullptr;
    auto calendar = std::make_unique<icu::GregorianCalendar>(posixLocale(), status);
    if (U_FAILURE(status)) return nullptr;
    // The calendar goes in first: the zone and the leniency are settings of the formatter's
    // calendar, and replacing it afterwards would lose them. Both adopt calls take ownership,
    // hence the releases.
    formatter->adoptCalendar(calendar.release());
    if (zone) formatter->adoptTimeZone(zoneNamed(*zone).release());
    // A lenient calendar rolls impossible dates over, so 30 February 2023 would be read as 2
    // March; a strict one makes the parse fail.
    formatter->setLenient(!strict);
    return formatter;
}

// The formatter for a pattern and zone, from this thread's few. A pattern ICU refuses gives
// nothing (and is remembered as such).
icu::SimpleDateFormat* formatter(std::string_view pattern, const std::optional<TimeZone>& zone, bool strict) {
    struct Entry {
        std::string pattern;
        std::optional<TimeZone> zone;
        bool strict;
        std::unique_ptr<icu::SimpleDateFormat> formatter;
    };
    // Formatting and parsing change a formatter's inner calendar, so threads must not share one.
    thread_local std::vector<Entry> entries;
    for (auto& entry : entries)
        if (entry.strict == strict && entry.pattern == pattern && entry.zone == zone) return entry.formatter.get();
    // A ninth distinct combination destroys the eight held formatters, and with them every pointer
    // handed out earlier on this thread.
    if (entries.size() >= 8) entries.clear();
    entries.push_back({std::string(pattern), zone, strict, makeFormatter(pattern, zone, strict)});
    return entries.back().formatter.get();
}

} // namespace

TimeZone currentTimeZone() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    std::string text;
    id.toUTF8String(text);
    return text;
}

std::string formatDate(Date date, std::string_view pattern, const TimeZone& timeZone) {
    auto* dateFormatter = formatter(pattern, timeZone, false);
    if (!dateFormatter) return {};
    // Rounds down, also before 1970: 0.4 ms before the epoch becomes -1, still in 1969, where
    // truncation would give 0.
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString written;
    dateFormatter->format(static_cast<UDate>(milliseconds), written);
    std::string text;
    written.toUTF8String(text);
    return text;
}

std::optional<Date> parseDate(std::string_view text, std::string_view pattern,
                              const std::optional<TimeZone>& timeZone) {
    // ICU skips leading white space even when strict; the text must match from its start.
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        return std::nullopt;
    auto* dateFormatter = formatter(pattern, timeZone, true);
    if (!dateFormatter) return std::nullopt;
    const auto unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    const UDate parsed = dateFormatter->parse(unicode, position);
    // The index counts UTF-16 units, like length(). With "yyyy-MM-dd", the text "2024-01-02x"
    // stops at 10 of 11 and is refused.
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) return std::nullopt;
    if (!std::isfinite(parsed) || parsed < earliestMilliseconds || parsed > latestMilliseconds) return std::nullopt;
    return Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(parsed)))));
}

// A first pass looks for ill-formed UTF-8, because converting such bytes to a UnicodeString would
// replace them and could make different names equal. In that case the bytes 41 FF 42 become 61 FF
// 62.
std::string lowercased(std::string_view text) {
    bool wellFormed = true;
    for (std::int32_t at = 0, length = static_cast<std::int32_t>(text.size()); at < length;) {
        UChar32 c;
        U8_NEXT(text.data(), at, length, c);
        if (c < 0) {
            wellFormed = false;
            break;
        }
    }
    std::string lower;
    if (!wellFormed) {
        lower.assign(text);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lower;
    }
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless i.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    return lower;
}

} // namespace tessaly
