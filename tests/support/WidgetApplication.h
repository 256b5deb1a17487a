#pragma once

#include <QApplication>
#include <QString>

namespace test_support {

// The suite's widgets application, made on first use with the user's settings in a temporary
// folder, and deleted when the tests end (a static one would outlive Qt's own globals).
QApplication& widgetApplication();

// Saves the widget's picture as <build>/screenshots/<name>.png for a person to look at.
void saveScreenshot(QWidget& widget, const QString& name);

} // namespace test_support
