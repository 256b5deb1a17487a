#pragma once

// Helpers of the window tests: one QApplication (offscreen) whose settings live in a temporary
// folder, a fresh home and data folder per test, a real application model hosted by a shown
// QMainWindow, photos, screenshots, and waiting on the event loop.

#include <filesystem>
#include <memory>
#include <string>

#include <QMainWindow>
#include <QWidget>

#include <gtest/gtest.h>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/window/WindowDialogs.h"
#include "platform/dispatch/Clock.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/EventLoop.h"

namespace window_tests {

using Path = std::filesystem::path;
using test_support::waitUntil;

void ensureApplication();
// Delivers what is queued.
void settle();
// Saves the widget's picture as NAME.png in the build folder's screenshots/.
void saveScreenshot(QWidget* widget, const std::string& name);
// A small JPEG.
void writePhoto(const Path& path);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The model with the application's real services; no volumes are listed.
    std::unique_ptr<vodaz::AppModel> makeModel();
    // A session for the photo, made the model's editor in develop, loaded.
    std::shared_ptr<vodaz::EditorSession> openEditor(vodaz::AppModel& model, const Path& photo);
    QMainWindow& shownMainWindow();

    Path home() const { return folder.path() / "home"; }
    Path data() const { return folder.path() / "data"; }

    fixtures::TemporaryFolder folder;
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    std::unique_ptr<vodaz::AppModel> model;
    std::unique_ptr<QMainWindow> main;
};

// A model whose surfaces a WindowDialogs opens on a shown main window.
class DialogsTest : public WindowTest {
protected:
    void SetUp() override;
    // The user's own preset of that name, if the list holds one.
    const veldra::Preset* userPreset(const std::string& name) const;

    vodaz::WindowDialogs* dialogs = nullptr;
};

} // namespace window_tests
