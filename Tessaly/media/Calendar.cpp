/*
 * Answers day questions by loading an instant into an ICU Gregorian calendar set to the zone, then
 * reading or changing its fields. Each thread keeps one such calendar and reuses it until the zone
 * changes, so no locking is needed. The reference is good for one query: the next call on the same
 * thread moves it.
 */
#include "Tessaly/media/Calendar.h"

#include <chrono>
#include <memory>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace tessaly {
namespace {

// This thread's calendar for the zone, set to `date`.
icu::GregorianCalendar& calendarAt(const TimeZone& zone, Date date) {
    thread_local std::unique_ptr<icu::GregorianCalendar> calendar;
    thread_local TimeZone calendarZone;
    if (!calendar || calendarZone != zone) {
        UErrorCode status = U_ZERO_ERROR;
        // The calendar adopts the raw time zone pointer and deletes it.
        auto made = std::make_unique<icu::GregorianCalendar>(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), status);
        // ICU only fails here when out of memory; a plain UTC calendar is still a calendar.
        if (U_FAILURE(status)) made = std::make_unique<icu::GregorianCalendar>(status);
        calendar = std::move(made);
        calendarZone = zone;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Floor, not truncation: 0.4 ms before the epoch becomes -1, not 0, and so stays in the
    // earlier day.
    calendar->setTime(static_cast<UDate>(
                          std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count()),
                      status);
    return *calendar;
}

Date dateFromMilliseconds(UDate milliseconds) {
    return Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds))));
}

Date startOfDayAt(icu::GregorianCalendar& calendar) {
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    UErrorCode status = U_ZERO_ERROR;
    return dateFromMilliseconds(calendar.getTime(status));
}

} // namespace

Calendar Calendar::current() {
    return Calendar{currentTimeZone()};
}

Calendar::Day Calendar::day(Date date) const {
    auto& calendar = calendarAt(timeZone, date);
    UErrorCode status = U_ZERO_ERROR;
    Day day;
    day.year = calendar.get(UCAL_EXTENDED_YEAR, status);
    // ICU counts months from 0, so January reads 0 and becomes 1.
    day.month = calendar.get(UCAL_MONTH, status) + 1;
    day.day = calendar.get(UCAL_DATE, status);
    // ICU calls do nothing once status holds a failure, so one check covers all three reads.
    if (U_FAILURE(status)) return Day{};
    return day;
}

Date Calendar::startOfDay(Date date) const {
    return startOfDayAt(calendarAt(timeZone, date));
}

Date Calendar::startOfNextDay(Date date) const {
    auto& calendar = calendarAt(timeZone, date);
    UErrorCode status = U_ZERO_ERROR;
    // Steps the date field, not 24 hours, because a day with a clock change can last 23 or 25.
    calendar.add(UCAL_DATE, 1, status);
    return startOfDayAt(calendar);
}

} // namespace tessaly
