/*
 * Shares one QApplication among the widget tests, made on first request and deleted in the
 * teardown of a global test environment once the background work has drained.
 */
#include "tests/support/WidgetApplication.h"

#include <cstdlib>

#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include "tests/support/CoreApplication.h"

namespace test_support {

namespace {

QApplication* app = nullptr;

class ApplicationEnvironment : public testing::Environment {
public:
    void TearDown() override {
        drainPool();
        delete app;
        app = nullptr;
    }
};
// Runs at static initialisation, so the environment is registered before the tests start;
// googletest then owns it.
const auto* const environment = testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

QApplication& widgetApplication() {
    static QTemporaryDir configuration;
    static int argc = 1;
    static char name[] = "widget_tests";
    static char* argv[] = {name, nullptr};
    if (!app) {
        // Set before the application exists, so that settings it looks up land in the temporary
        // folder.
        setenv("XDG_CONFIG_HOME", configuration.path().toUtf8().constData(), 1);
        app = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName("Vodaz");
        QCoreApplication::setApplicationName("WidgetTests");
    }
    return *app;
}

void saveScreenshot(QWidget& widget, const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(folder);
    widget.grab().save(folder + "/" + name + ".png");
}

} // namespace test_support
