#include "platform/text/ByteCount.h"

#include <QCoreApplication>

#include <array>
#include <cmath>
#include <cstdlib>

namespace platform::text {

namespace {

struct Unit {
    const char* name;
    int decimals;
};

// Index 0 is KB; bytes below 1000 are counted apart.
constexpr std::array<Unit, 6> units{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};

QString number(double value, int decimals, const QLocale& locale) {
    QString text = locale.toString(value, 'f', decimals);
    if (decimals > 0) {
        const QString point = locale.decimalPoint();
        const QString zero = locale.zeroDigit();
        while (text.endsWith(zero)) text.chop(zero.size());
        if (text.endsWith(point)) text.chop(point.size());
    }
    return text;
}

} // namespace

QString formatByteCount(std::int64_t bytes, const QLocale& locale) {
    if (bytes == 0)
        //: A file size of nothing.
        return QCoreApplication::translate("ByteCount", "Zero KB");
    const QString sign = bytes < 0 ? locale.negativeSign() : QString();
    // Through double: the magnitude of INT64_MIN does not fit an int64.
    const double magnitude = std::fabs(static_cast<double>(bytes));
    if (magnitude < 1000) {
        const auto count = static_cast<int>(magnitude);
        return sign + (count == 1 ? QCoreApplication::translate("ByteCount", "1 byte")
                                  : QCoreApplication::translate("ByteCount", "%1 bytes").arg(locale.toString(count)));
    }
    double scaled = magnitude / 1000;
    std::size_t unit = 0;
    // Move up while the rounded figure would read 1000 or more, so 999,999 bytes is "1 MB".
    while (unit + 1 < units.size()) {
        const double factor = std::pow(10.0, units[unit].decimals);
        if (std::round(scaled * factor) / factor < 1000) break;
        scaled /= 1000;
        ++unit;
    }
    return sign + number(scaled, units[unit].decimals, locale) + u' ' + QString::fromLatin1(units[unit].name);
}

} // namespace platform::text
