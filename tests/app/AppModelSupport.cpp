/*
 * Prepares the process and each test so that models read and write temporary folders instead of
 * the user's own. The application, its settings folder and the main executor's binding are made
 * once per process, while the home, data and photo folders and the settings' contents are renewed
 * around each test. Models made here get silent volume services unless the test supplies its own,
 * and editor sessions combine the model's services with the test's clock.
 */
#include "tests/app/AppModelSupport.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QSettings>

#include "VodazVivo/session/EditorSession.h"
#include "platform/dispatch/MainExecutor.h"
#include "tests/app/AppTestSupport.h"

namespace app_tests {

namespace {

// The machine's mounts and unmounts, other tests' card images among them, never reach a model.
class SilentVolumeEvents final : public platform::workspace::VolumeEvents {
public:
    void subscribe(Handlers) override {}
};

} // namespace

void ensureApplication() {
    // The static's initializer runs once, however many tests call this, and the folder in it lives
    // until the process exits.
    static const bool ready = [] {
        static const fixtures::TemporaryFolder configuration;
        // Must come before the first QSettings, which finds its folder through this variable.
        setenv("XDG_CONFIG_HOME", configuration.path().c_str(), 1);
        application();
        QCoreApplication::setOrganizationName("VodazTests");
        QCoreApplication::setApplicationName("AppModelTests");
        platform::dispatch::MainExecutor::adoptCurrentThread();
        // Tasks are queued, not run inline, so a test sees their effect only after the event loop
        // has delivered them.
        platform::dispatch::MainExecutor::bind([](platform::dispatch::Task task) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
        });
        return true;
    }();
    (void)ready;
}

void settle() { test_support::drainPool(); }

void writePhoto(const Path& path) {
    fixtures::writeBitmap(path, fixtures::patchScene(24, 16), fixtures::BitmapFormat::jpeg, {});
}

std::shared_ptr<vodaz::EditorSession> openEditor(vodaz::AppModel& model, const Path& photo, bool load,
                                                 std::shared_ptr<platform::dispatch::Clock> clock) {
    vodaz::EditorSession::Services services;
    services.clock = std::move(clock);
    auto session = vodaz::EditorSession::make(photo, model.processor(), model.sidecars(), model.segmentation(),
                                              std::nullopt, nullptr, services);
    model.setEditor(session);
    if (load) {
        auto canvas = session->canvas();
        canvas.viewportSize = {1, 1};
        session->setCanvas(canvas);
        QCoro::waitFor(session->load());
    }
    return session;
}

void AppModelTest::SetUp() {
    ensureApplication();
    // Needs the names set in ensureApplication(), since they select which settings are cleared.
    QSettings().clear();
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(data());
    std::filesystem::create_directories(photos());
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_DATA_HOME", data().c_str(), 1);
    vodaz::AppModel::setExportDestinationUnavailable(false);
}

void AppModelTest::TearDown() {
    clock->discardPending();
    settle();
    QSettings().clear();
}

std::unique_ptr<vodaz::AppModel> AppModelTest::makeModel(vodaz::AppModel::Services services) {
    // An empty function means the test left the service out; one it set is kept.
    if (!services.listVolumes) services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
    if (!services.makeVolumeEvents)
        services.makeVolumeEvents = [] { return std::make_unique<SilentVolumeEvents>(); };
    return std::make_unique<vodaz::AppModel>(std::move(services));
}

} // namespace app_tests
