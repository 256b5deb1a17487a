#pragma once

// Helpers of the window tests: one QApplication (offscreen) whose settings live in a temporary
// folder, a fresh home and data folder per test, generated photos, and screenshots saved in the
// build folder.

#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "VodazVivo/app/AppModel.h"
#include "platform/dispatch/Clock.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/EventLoop.h"

namespace window_tests {

using Path = std::filesystem::path;
using test_support::waitUntil;

// Lets work in Qt's pool finish and delivers what it posted.
void settle();

void writePhoto(const Path& path);
void writePNG(const Path& path);

// Saves the widget's picture as <build>/screenshots/window/<name>.png and returns the path.
Path saveScreenshot(QWidget& widget, const std::string& name);

// Each test starts with empty settings and its own HOME and XDG data folder.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The model with the application's real services except the volume listing, which finds
    // nothing, and the clock, which the test moves.
    std::unique_ptr<vodaz::AppModel> makeModel();

    Path photos() const { return folder.path() / "photos"; }

    fixtures::TemporaryFolder folder;
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
};

} // namespace window_tests
