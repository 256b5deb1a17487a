#include "tests/agentviewtools/ViewToolSupport.h"

namespace toolbox_tests {

std::shared_ptr<Running> ViewToolsTest::runAdvancing(const std::string& name, Object arguments, Settled settled) {
    const auto running = start(name, std::move(arguments));
    // Bounded, so a call that never ends fails the test instead of hanging it.
    for (int poll = 0; poll < 5000 && !running->done; ++poll) {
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

} // namespace toolbox_tests
