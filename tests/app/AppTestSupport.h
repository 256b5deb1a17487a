#pragma once

#include <QCoreApplication>

#include "tests/support/CoreApplication.h"

inline QCoreApplication& application() { return test_support::coreApplication(); }

// Ends the current pass of the main loop: runs what was queued during it.
inline void endPass() {
    application();
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
}
