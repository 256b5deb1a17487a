#pragma once

#include <QCoreApplication>

inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Ends the current pass of the main loop: runs what was queued during it.
inline void endPass() {
    application();
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
}
