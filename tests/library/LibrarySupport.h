#pragma once

// Helpers of the library suite: a Qt application for the model's event loop (with the user's
// settings in a temporary folder), files made by name, photos with capture dates, a model with
// an injected detail loader, and waiting on the event loop.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/library/ThumbnailCache.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/EventLoop.h"

namespace library_tests {

using Path = std::filesystem::path;
using namespace std::chrono_literals;

// Waits for the background work of the model under test, then delivers what it posted.
void settleBackgroundWork();

// Creates the application once; settings go to a temporary XDG_CONFIG_HOME.
void ensureApplication();

void touch(const Path& path);
// A small JPEG, with an Exif capture date ("2026:03:05 10:00:00") when given.
void writePhoto(const Path& path, const std::optional<std::string>& captureDate = std::nullopt);

using test_support::waitUntil;

std::vector<std::string> names(const std::vector<vodaz::PhotoAsset>& assets);
std::vector<std::string> names(const std::vector<Path>& urls);

// How often a signal without arguments was sent from now on.
template <typename Signal>
std::shared_ptr<int> countSignal(vodaz::LibraryModel* model, Signal signal) {
    auto count = std::make_shared<int>(0);
    QObject::connect(model, signal, [count] { ++*count; });
    return count;
}

// A model over a sidecar store in a temporary folder, with a manual clock.
struct ModelHarness {
    ModelHarness();
    // Lets background work the model started (a recent-folder update) end first.
    ~ModelHarness();
    fixtures::TemporaryFolder storage;
    std::shared_ptr<platform::dispatch::ManualClock> clock;
    vodaz::ThumbnailCache cache;
    std::unique_ptr<vodaz::LibraryModel> model;

    // Opens and waits for ready.
    void open(const Path& folder);
};

} // namespace library_tests
