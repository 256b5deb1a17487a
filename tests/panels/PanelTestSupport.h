#pragma once

// Panels on a real editor session of a generated JPEG (the session tests' counting engine in
// place of decoding), shown offscreen and driven by real events; QApplication for the widgets,
// settings in a temporary folder.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/ContinuousSlider.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/session/SessionTestSupport.h"

namespace panels_tests {

using namespace std::chrono_literals;

class PanelTest : public session_tests::SessionTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite() { SessionTest::TearDownTestSuite(); }

    void SetUp() override;
    void TearDown() override;

    // Loaded on a 100 x 80 canvas, with the load's renders and settle render done.
    std::shared_ptr<vodaz::EditorSession> loadedSession(tessaly::SourceCapabilities capabilities);
    std::shared_ptr<vodaz::EditorSession> loadedSession() { return loadedSession(session_tests::bitmapCapabilities()); }
    void settle(vodaz::EditorSession& session);

    // Labels of the history after the opening step.
    static std::vector<std::string> steps(const vodaz::EditorSession& session);

    // Shows the widget in a plain window of the size and waits until it is exposed.
    static void show(QWidget& widget, QSize size = {320, 900});
    // Saves the widget's picture in the screenshots folder.
    static void saveScreenshot(QWidget& widget, const std::string& name);
};

// Mouse gestures with fractional positions, as a pointer delivers them.
void mouse(QWidget& widget, QEvent::Type type, QPointF position, Qt::MouseButtons buttons);
// Presses the handle, moves to the value's position in steps, releases; between the moves the
// callback sees the drag in progress.
void drag(vodaz::ContinuousSlider& slider, double from, double to, const std::function<void()>& duringDrag = {});
// Types the text into the row's field and presses Return, or leaves the field instead.
void type(vodaz::AdjustmentSliderRow& row, const QString& text, bool pressReturn = true);
void doubleClickTitle(vodaz::AdjustmentSliderRow& row);

} // namespace panels_tests
