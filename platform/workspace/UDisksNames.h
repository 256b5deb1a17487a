#pragma once

// The names under which UDisks2 answers on the system bus.

#include <QString>

namespace platform::workspace::udisks {

inline const QString service = QStringLiteral("org.freedesktop.UDisks2");
inline const QString root = QStringLiteral("/org/freedesktop/UDisks2");
inline const QString blockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
inline const QString filesystemInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
inline const QString driveInterface = QStringLiteral("org.freedesktop.UDisks2.Drive");

} // namespace platform::workspace::udisks
