#pragma once

// Helpers of the application-model tests: a Qt application whose settings live in a temporary
// folder, a fresh temporary home and data folder per test, generated photos, and waiting on
// the event loop.

#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "VodazVivo/app/AppModel.h"
#include "platform/dispatch/Clock.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/EventLoop.h"

namespace app_tests {

using Path = std::filesystem::path;

// Creates the application once (settings in a temporary XDG_CONFIG_HOME) and binds the main
// executor to its event loop.
void ensureApplication();

using test_support::waitUntil;

// Lets work in Qt's pool finish and delivers what it posted.
void settle();

// A small JPEG.
void writePhoto(const Path& path);

// A session for the photo, made the model's editor; loaded (on a canvas too narrow to render)
// when `load` is set.
std::shared_ptr<vodaz::EditorSession> openEditor(vodaz::AppModel& model, const Path& photo, bool load,
                                                 std::shared_ptr<platform::dispatch::Clock> clock);

// Each test starts with empty settings and its own HOME and XDG data folder.
class AppModelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The model with the application's real services except the volume listing, which finds
    // nothing, and the volume events, which never come (the machine's volumes are no business
    // of these tests).
    std::unique_ptr<vodaz::AppModel> makeModel(vodaz::AppModel::Services services = {});

    Path home() const { return folder.path() / "home"; }
    Path data() const { return folder.path() / "data"; }
    Path photos() const { return folder.path() / "photos"; }

    fixtures::TemporaryFolder folder;
    // For the models and sessions a test makes: saves, notices and the library's debounced
    // re-listing wait for it. Tasks still pending at the end are dropped unrun, since they may
    // hold a session that holds the clock.
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
};

// How often a signal without arguments was sent from now on.
template <typename Object, typename Signal>
std::shared_ptr<int> countSignal(Object* object, Signal signal) {
    auto count = std::make_shared<int>(0);
    QObject::connect(object, signal, [count] { ++*count; });
    return count;
}

} // namespace app_tests
