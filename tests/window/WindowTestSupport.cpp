/*
 * Gives window tests an application without a display and takes it down again afterwards. SetUp
 * creates the application on first use and points the home and data variables at the fixture's own
 * folder; a test then builds a model, an editor session or a shown window on top. TearDown undoes
 * this in a fixed order, with settle delivering queued work between the steps. The application,
 * the process environment and QSettings are shared by the tests of the process, which is why
 * settings are cleared both before and after each one.
 */
#include "tests/window/WindowTestSupport.h"

#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include "VodazVivo/session/EditorSession.h"
#include "platform/dispatch/MainExecutor.h"

namespace window_tests {

namespace {

// Deleted when the tests end: a static one would outlive Qt's own globals.
QApplication* app = nullptr;

class ApplicationEnvironment : public testing::Environment {
public:
    void TearDown() override {
        delete app;
        app = nullptr;
    }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. Its TearDown also
// runs when no test asked for an application; deleting null then does nothing.
const auto* const environment = testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

void ensureApplication() {
    if (app) return;
    static const fixtures::TemporaryFolder configuration;
    setenv("XDG_CONFIG_HOME", configuration.path().c_str(), 1);
    // Read while the QApplication is constructed, so it must be set before that.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps references to argc and argv, so they are static to stay valid as long as
    // it lives.
    static int argc = 1;
    static char name[] = "window_tests";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    QCoreApplication::setOrganizationName("VodazTests");
    QCoreApplication::setApplicationName("WindowTests");
    platform::dispatch::MainExecutor::adoptCurrentThread();
    // Tasks are queued on the application's thread, never run inside the call: they wait until
    // events are processed, as in settle.
    platform::dispatch::MainExecutor::bind([](platform::dispatch::Task task) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    });
}

void settle() {
    // Pool work goes first because it may post events. The rounds repeat because a delivered event
    // can post another, and deferred deletions are sent explicitly because processEvents alone
    // leaves them pending outside an event loop.
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void saveScreenshot(QWidget* widget, const std::string& name) {
    const QString folder = QDir::currentPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    widget->grab().save(folder + u'/' + QString::fromStdString(name) + QStringLiteral(".png"));
}

void writePhoto(const Path& path) {
    fixtures::writeBitmap(path, fixtures::patchScene(24, 16), fixtures::BitmapFormat::jpeg, {});
}

void WindowTest::SetUp() {
    ensureApplication();
    QSettings().clear();
    std::filesystem::create_directories(home() / "Pictures");
    std::filesystem::create_directories(data());
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_DATA_HOME", data().c_str(), 1);
}

void WindowTest::TearDown() {
    // The window first: its surfaces go with it, before the model they write back to.
    main.reset();
    for (auto* widget : QApplication::topLevelWidgets()) widget->close();
    settle();
    model.reset();
    clock->discardPending();
    settle();
    QSettings().clear();
}

std::unique_ptr<vodaz::AppModel> WindowTest::makeModel() {
    vodaz::AppModel::Services services;
    services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
    services.clock = clock;
    return std::make_unique<vodaz::AppModel>(std::move(services));
}

std::shared_ptr<vodaz::EditorSession> WindowTest::openEditor(vodaz::AppModel& model, const Path& photo) {
    vodaz::EditorSession::Services services;
    services.clock = clock;
    auto session = vodaz::EditorSession::make(photo, model.processor(), model.sidecars(), model.segmentation(),
                                              std::nullopt, nullptr, services);
    model.setEditor(session);
    model.setMode(vodaz::AppMode::develop);
    auto canvas = session->canvas();
    canvas.viewportSize = {1, 1};
    session->setCanvas(canvas);
    // Runs the event loop until the load finishes, so callers get a loaded session.
    QCoro::waitFor(session->load());
    return session;
}

QMainWindow& WindowTest::shownMainWindow() {
    main = std::make_unique<QMainWindow>();
    main->resize(800, 600);
    main->show();
    QApplication::setActiveWindow(main.get());
    return *main;
}

void DialogsTest::SetUp() {
    WindowTest::SetUp();
    model = makeModel();
    dialogs = new vodaz::WindowDialogs(*model, &shownMainWindow());
}

const veldra::Preset* DialogsTest::userPreset(const std::string& name) const {
    // A built-in preset of the same name is passed over.
    for (const auto& preset : model->presets())
        if (preset.name == name && !preset.isBuiltIn) return &preset;
    return nullptr;
}

} // namespace window_tests
