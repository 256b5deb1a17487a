#pragma once

// The toolbox on a real application model, with calls that wait on the model's clock moved on
// poll by poll.

#include "tests/agenttoolbox/AgentToolboxSupport.h"

namespace toolbox_tests {

class ViewToolsTest : public ToolboxTest {
protected:
    // The reply of a call that polls the model's clock: each time the call waits, the clock is
    // moved on by one poll. Fails the test when the call throws.
    std::string advancing(const std::string& name, Object arguments = {});
    // The same for a call that fails: its message.
    std::string advancingFailure(const std::string& name, Object arguments = {});
    // Runs the call to its end, moving the clock on whenever it waits.
    std::shared_ptr<Running> runAdvancing(const std::string& name, Object arguments);
};

} // namespace toolbox_tests
