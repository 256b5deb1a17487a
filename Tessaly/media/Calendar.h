#pragma once

// The calendar that days of photos are counted in: Gregorian, in a time zone (the user's by
// default). A value; any thread may use it.

#include "Tessaly/export/DateText.h"

namespace tessaly {

struct Calendar {
    TimeZone timeZone;

    // The user's calendar now.
    static Calendar current();

    struct Day {
        int year = 0;
        int month = 0;  // 1...12
        int day = 0;
    };

    // The calendar day that holds `date`.
    Day day(Date date) const;
    // The first instant of the day that holds `date`, and the first of the next day.
    Date startOfDay(Date date) const;
    Date startOfNextDay(Date date) const;
};

} // namespace tessaly
