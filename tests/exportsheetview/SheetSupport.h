#pragma once

// Helpers of the export sheet's view suite: a widget application with settings in a temporary
// folder, a fresh HOME and XDG data folder per test, the application model with its real
// services, folder and file panels answered from a script, and photos made on disk.

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/export-sheet/ExportSheet.h"
#include "platform/dispatch/Clock.h"
#include "platform/workspace/FilePanels.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/EventLoop.h"

namespace sheet_tests {

using Path = std::filesystem::path;
using test_support::waitUntil;

// Answers each panel with the next scripted answer; nothing (cancelled) once they run out.
class ScriptedPanels final : public platform::workspace::FilePanels {
public:
    std::optional<Path> chooseFolder(const FolderRequest& request) override;
    std::optional<std::vector<Path>> chooseItems(const ItemsRequest& request) override;

    std::deque<std::optional<Path>> folders;
    std::deque<std::optional<std::vector<Path>>> items;
    std::vector<FolderRequest> folderRequests;
    std::vector<ItemsRequest> itemRequests;
};

void settle();

class SheetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<vodaz::ExportSheet> makeSheet(std::vector<Path> urls, bool onCard = false);
    // A JPEG of a small patch scene under the test's photo folder.
    Path photo(const std::string& name, int width = 96, int height = 64);

    fixtures::TemporaryFolder folder;
    Path photos() const { return folder.path() / "photos"; }
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
    std::unique_ptr<vodaz::AppModel> app;
};

// 2026-03-14 12:00 UTC.
veldra::Date march14();

} // namespace sheet_tests
