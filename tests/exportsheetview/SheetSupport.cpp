/*
 * Prepares the process and each test for widget tests of an export sheet. A global environment
 * creates the one application and sends main-executor tasks to its event queue. Before each test
 * the fixture empties the settings, points HOME and the data folder into a temporary folder and
 * builds a new model whose panels replay queued answers.
 */
#include "tests/exportsheetview/SheetSupport.h"

#include "tests/support/CoreApplication.h"

#include <QApplication>
#include <QLocale>
#include <QSettings>

#include <chrono>
#include <cstdlib>

#include "platform/dispatch/MainExecutor.h"

namespace sheet_tests {

namespace {

class Environment final : public ::testing::Environment {
public:
    void SetUp() override {
        // Must come before the first QSettings, so that settings land in the temporary folder and
        // not in the user's own configuration.
        setenv("XDG_CONFIG_HOME", configuration_.path().c_str(), 1);
        // QApplication refers to argc and argv for its whole life, so they must outlive this
        // function.
        static int argc = 1;
        static char name[] = "exportsheetview_tests";
        static char* argv[] = {name, nullptr};
        QApplication::setOrganizationName("VodazTests");
        QApplication::setApplicationName("ExportSheetViewTests");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        application_ = new QApplication(argc, argv);
        platform::dispatch::MainExecutor::adoptCurrentThread();
        // A queued call runs the task on a later turn of the event loop, even when posted from
        // this thread, so its effect shows only once events are processed.
        platform::dispatch::MainExecutor::bind([](platform::dispatch::Task task) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
        });
    }

private:
    fixtures::TemporaryFolder configuration_;
    QApplication* application_ = nullptr;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

} // namespace

std::optional<Path> ScriptedPanels::chooseFolder(const FolderRequest& request) {
    // Recorded before the script is consulted, so a cancelled panel counts as asked too.
    folderRequests.push_back(request);
    if (folders.empty()) return std::nullopt;
    auto answer = folders.front();
    folders.pop_front();
    return answer;
}

std::optional<std::vector<Path>> ScriptedPanels::chooseItems(const ItemsRequest& request) {
    itemRequests.push_back(request);
    if (items.empty()) return std::nullopt;
    auto answer = items.front();
    items.pop_front();
    return answer;
}

void settle() { test_support::drainPool(); }

void SheetTest::SetUp() {
    QSettings().clear();
    for (const char* name : {"home", "data", "photos"}) std::filesystem::create_directories(folder.path() / name);
    setenv("HOME", (folder.path() / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    vodaz::AppModel::setExportDestinationUnavailable(false);
    vodaz::AppModel::Services services;
    services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
    app = std::make_unique<vodaz::AppModel>(std::move(services));
    app->setFilePanels(panels);
}

void SheetTest::TearDown() {
    // Timers go first, then pool work drains while the model still exists, and once more for
    // whatever its destruction set off.
    clock->discardPending();
    settle();
    app.reset();
    settle();
    QSettings().clear();
}

std::unique_ptr<vodaz::ExportSheet> SheetTest::makeSheet(std::vector<Path> urls, bool onCard) {
    return std::make_unique<vodaz::ExportSheet>(*app, std::move(urls), onCard, clock);
}

Path SheetTest::photo(const std::string& name, int width, int height) {
    const Path path = photos() / name;
    fixtures::writeBitmap(path, fixtures::patchScene(width, height), fixtures::BitmapFormat::jpeg, {});
    return path;
}

veldra::Date march14() {
    using namespace std::chrono;
    return time_point_cast<microseconds>(sys_days{year{2026} / March / 14} + hours{12});
}

} // namespace sheet_tests
