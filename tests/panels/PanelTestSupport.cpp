/*
 * Puts widgets on a real editor session and drives them with Qt events. The first suite to start
 * creates the QApplication, later suites reuse it, and a global test environment deletes it after
 * the last one. SetUp writes a JPEG for the test, which loadedSession then loads and settles. The
 * free functions act on a widget already shown: drag builds a gesture out of mouse, while type and
 * doubleClickTitle use QTest.
 */
#include "PanelTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>

namespace panels_tests {

namespace {

QApplication* app = nullptr;

class ApplicationEnvironment : public testing::Environment {
public:
    // Deletes the application before main returns, not during static destruction. The null lets
    // SetUpTestSuite create a new one if the tests are repeated in this process.
    void TearDown() override {
        delete app;
        app = nullptr;
    }
};
// Registers before main through its initializer; googletest owns the environment.
const auto* const environment = testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

void PanelTest::SetUpTestSuite() {
    // Runs once per suite, but Qt allows one application object at a time.
    if (!app) {
        static QTemporaryDir configHome;
        // Set before the application exists, so that settings paths resolve to the temporary
        // folder.
        qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
        // QApplication keeps references to argc and argv, so both must outlive this call.
        static int argc = 1;
        static char name[] = "panels_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    SessionTest::SetUpTestSuite();
}

void PanelTest::SetUp() {
    SessionTest::SetUp();
    // The engine decodes, but the session reads the file's metadata: a real JPEG.
    photo = std::filesystem::path(folder.path().toStdString()) / "photo.jpg";
    fixtures::writeBitmap(photo, fixtures::patchScene(60, 40), fixtures::BitmapFormat::jpeg, {});
    QLocale::setDefault(QLocale::c());
}

void PanelTest::TearDown() {
    QLocale::setDefault(QLocale::c());
    SessionTest::TearDown();
}

std::shared_ptr<vodaz::EditorSession> PanelTest::loadedSession(tessaly::SourceCapabilities capabilities) {
    auto session = makeSession(std::move(capabilities));
    load(*session);
    settle(*session);
    return session;
}

// Advancing the clock can make delayed renders due, so renders are finished a second time.
void PanelTest::settle(vodaz::EditorSession& session) {
    finishRenders(session);
    clock->advance(1s);
    finishRenders(session);
}

std::vector<std::string> PanelTest::steps(const vodaz::EditorSession& session) {
    std::vector<std::string> labels;
    const auto& entries = session.history().entries();
    // Entry 0 is the opening step: three entries give two labels.
    for (std::size_t i = 1; i < entries.size(); ++i) labels.push_back(entries[i].label);
    return labels;
}

void PanelTest::show(QWidget& widget, QSize size) {
    widget.resize(size);
    widget.show();
    widget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
}

void PanelTest::saveScreenshot(QWidget& widget, const std::string& name) {
    // Layouts asked for by the last changes settle first.
    QCoreApplication::processEvents();
    QDir().mkpath(PANELS_SCREENSHOTS);
    const QString file = QString(PANELS_SCREENSHOTS) + "/" + QString::fromStdString(name) + ".png";
    ASSERT_TRUE(widget.grab().save(file)) << file.toStdString();
}

void mouse(QWidget& widget, QEvent::Type type, QPointF position, Qt::MouseButtons buttons) {
    // Qt reports no button for a move; the held ones are in buttons.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, position, widget.mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void drag(vodaz::ContinuousSlider& slider, double from, double to, const std::function<void()>& duringDrag) {
    const QPointF start = slider.positionFor(from);
    // The distance from the handle's centre moves the value, not the absolute position.
    const QPointF end(start.x() + (slider.positionFor(to).x() - slider.positionFor(from).x()), start.y());
    mouse(slider, QEvent::MouseButtonPress, start, Qt::LeftButton);
    const QPointF middle((start.x() + end.x()) / 2, start.y());
    mouse(slider, QEvent::MouseMove, middle, Qt::LeftButton);
    mouse(slider, QEvent::MouseMove, end, Qt::LeftButton);
    // Runs after both moves and before the release, while the button is still down.
    if (duringDrag) duringDrag();
    mouse(slider, QEvent::MouseButtonRelease, end, Qt::NoButton);
}

void type(vodaz::AdjustmentSliderRow& row, const QString& text, bool pressReturn) {
    QLineEdit& field = *row.field();
    field.setFocus();
    field.selectAll();
    QTest::keyClicks(&field, text);
    if (pressReturn) {
        QTest::keyClick(&field, Qt::Key_Return);
    } else {
        // Losing the focus ends the editing without a Return key.
        field.clearFocus();
    }
}

void doubleClickTitle(vodaz::AdjustmentSliderRow& row) { QTest::mouseDClick(row.titleLabel(), Qt::LeftButton); }

} // namespace panels_tests
