#pragma once

// Helpers of the export sheet suite: the application for the model's event loop, photos whose
// headers claim a pixel size, a gate that holds background calls until released, and counting
// stand-ins for the processor's estimate, the sidecar store and the volume probe.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VodazVivo/export-sheet/ExportSheetModel.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/EventLoop.h"

namespace exportsheet_tests {

using Path = std::filesystem::path;
using Model = vodaz::ExportSheetModel;
using namespace std::chrono_literals;
using test_support::waitUntil;

void ensureApplication();
// Delivers what was posted, lets the work it started end, and delivers again.
void settle();

// A small JPEG whose header claims width x height pixels.
void writePhoto(const Path& path, std::uint32_t width = 16, std::uint32_t height = 12);
// A readable PNG picture for watermarks.
void writePicture(const Path& path);
void writeText(const Path& path, const std::string& text);

std::vector<std::string> names(const std::vector<Path>& urls);

// Calls pass while open; once held they wait until released. Any thread.
class Gate {
public:
    void hold();
    void release();
    void pass();
    // How many calls are waiting now.
    int waiting() const;

private:
    mutable std::mutex lock_;
    std::condition_variable opened_;
    bool held_ = false;
    int waiting_ = 0;
};

// Keeps every thread of the shared pool busy until released, so that background work started
// meanwhile cannot end before the main thread has moved on.
class HeldPool {
public:
    HeldPool();
    ~HeldPool();
    void release();

private:
    Gate gate_;
    bool released_ = false;
};

// The processor's estimate: bytes per photo by file name, a throw for any other; counts calls.
struct FakeProcessor {
    std::map<std::string, std::int64_t> bytes;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    // The recipes the calls were given, in order.
    std::shared_ptr<std::vector<std::optional<veldra::EditRecipe>>> recipes =
        std::make_shared<std::vector<std::optional<veldra::EditRecipe>>>();
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();

    Model::FileSizeEstimator estimator() const;
};

// The sidecar store: documents by file name; counts loads.
struct FakeStore {
    std::map<std::string, veldra::RecipeDocument> documents;
    std::set<std::string> unreadable;
    std::shared_ptr<std::atomic<int>> loads = std::make_shared<std::atomic<int>>(0);

    Model::DocumentLoader loader() const;
};

// The volume probe: folders on a card by path; counts and records probes, and can be held.
struct FakeVolumes {
    std::shared_ptr<std::set<Path>> protectedFolders = std::make_shared<std::set<Path>>();
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<Path>> probed = std::make_shared<std::vector<Path>>();

    Model::ProtectedMediaTest test() const;
    std::vector<Path> probes() const;
};

// A model with a manual clock and the fake volume probe.
struct Harness {
    explicit Harness(std::vector<Path> urls = {}, tessaly::ExportSettings settings = {},
                     tessaly::ExportLook look = tessaly::ExportLook::edits);
    ~Harness();
    std::shared_ptr<platform::dispatch::ManualClock> clock;
    FakeVolumes volumes;
    std::unique_ptr<Model> model;

    // Adds and waits until the addition and its protected-media test have ended.
    void add(std::vector<Path> urls);
    // Runs a task of the model to its end on the event loop.
    void run(QCoro::Task<> task);
};

// How often a signal was sent from now on.
template <typename Signal>
std::shared_ptr<int> countSignal(Model* model, Signal signal) {
    auto count = std::make_shared<int>(0);
    QObject::connect(model, signal, [count] { ++*count; });
    return count;
}

} // namespace exportsheet_tests
