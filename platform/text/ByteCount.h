#pragma once

// Byte counts as file sizes read on the desktop: decimal units (1 KB = 1000 bytes), KB without
// decimals, MB with one, GB and up with two, trailing zeros dropped, the locale's decimal
// separator. Zero reads "Zero KB".

#include <QLocale>
#include <QString>

#include <cstdint>

namespace platform::text {

QString formatByteCount(std::int64_t bytes, const QLocale& locale = QLocale());

} // namespace platform::text
