#pragma once

// The toolbox on a real application model, with calls that wait on the model's clock moved on
// poll by poll.

#include <functional>
#include <map>
#include <string>

#include "VodazVivo/devices/DeviceMonitor.h"
#include "tests/agenttoolbox/AgentToolboxSupport.h"

namespace toolbox_tests {

class ViewToolsTest : public ToolboxTest {
protected:
    // What the call waits for has happened: the clock is moved on only then, so a real wait
    // (a scan, a reply of the bus) is never cut short by polls that come too fast.
    using Settled = std::function<bool()>;

    // The reply of a call that polls the model's clock: each time the call waits, and once
    // `settled` holds, the clock is moved on by one poll. Fails the test when the call throws.
    std::string advancing(const std::string& name, Object arguments = {}, Settled settled = {});
    // The same for a call that fails: its message.
    std::string advancingFailure(const std::string& name, Object arguments = {}, Settled settled = {});
    // Runs the call to its end, moving the clock on whenever it waits.
    std::shared_ptr<Running> runAdvancing(const std::string& name, Object arguments, Settled settled = {});

    // Makes the model and the toolbox again, listing its volumes with `lister` (which runs on
    // a worker thread).
    void useVolumes(vodaz::DeviceMonitor::Lister lister);
};

// Every file and folder below the root, each file with its bytes.
std::map<Path, std::string> fileTree(const Path& root);

} // namespace toolbox_tests
