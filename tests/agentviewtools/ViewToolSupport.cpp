/*
 * Drives toolbox calls that wait on the model's manual clock: a call is started, and whenever it
 * is found waiting the clock is moved on by one poll until the call ends. The wrappers around that
 * loop then demand either a reply or an error. The rest rebuilds the model with another volume
 * lister and takes snapshots of folders for comparison.
 */
#include "tests/agentviewtools/ViewToolSupport.h"

#include <fstream>
#include <iterator>

namespace toolbox_tests {

std::shared_ptr<Running> ViewToolsTest::runAdvancing(const std::string& name, Object arguments, Settled settled) {
    const auto running = start(name, std::move(arguments));
    // Bounded, so a call that never ends fails the test instead of hanging it.
    for (int poll = 0; poll < 5000 && !running->done; ++poll) {
        // Stops when the call has ended or when something is waiting on the clock and the awaited
        // event has happened. Without a `settled` condition, a waiting timer is enough.
        app_tests::waitUntil([&] {
            return running->done || (clock->pendingCount() > 0 && (!settled || settled()));
        });
        if (!running->done) clock->advance(AgentToolbox::editorPollInterval);
    }
    finish(*running);
    return running;
}

std::string ViewToolsTest::advancing(const std::string& name, Object arguments, Settled settled) {
    const auto running = runAdvancing(name, std::move(arguments), std::move(settled));
    EXPECT_EQ(running->error, "") << name;
    return running->text;
}

std::string ViewToolsTest::advancingFailure(const std::string& name, Object arguments, Settled settled) {
    const auto running = runAdvancing(name, std::move(arguments), std::move(settled));
    EXPECT_EQ(running->text, "") << name << " replied";
    return running->error;
}

void ViewToolsTest::useVolumes(vodaz::DeviceMonitor::Lister lister) {
    // The toolbox is built on a reference to the model, so it goes first and is made again last.
    toolbox.reset();
    model.reset();
    vodaz::AppModel::Services services;
    // The new model shares the fixture's clock, so runAdvancing() can still move its time.
    services.clock = clock;
    services.listVolumes = std::move(lister);
    model = makeModel(std::move(services));
    toolbox = std::make_unique<AgentToolbox>(*model);
}

std::map<Path, std::string> fileTree(const Path& root) {
    std::map<Path, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string bytes;
        if (entry.is_regular_file()) {
            std::ifstream file(entry.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(file), {});
        }
        // Paths are relative to the root, so trees under different roots can be compared. A folder
        // gets an entry with empty bytes.
        entries[entry.path().lexically_relative(root)] = bytes;
    }
    return entries;
}

} // namespace toolbox_tests
