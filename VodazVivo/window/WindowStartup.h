#pragma once

// The main window's start-up task, run each time the window's content appears: hands the model
// to the delegate, starts agent access when the user turned it on earlier ("AgentAccessEnabled"),
// then applies the command-line flags. Closing the window cancels it.
//
// Main thread only.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>

#include "VodazVivo/window/LaunchArguments.h"
#include "platform/dispatch/Cancellation.h"

namespace vodaz {

class AppDelegate;
class AppModel;

// Starts agent access for the model; nothing while it runs; throws what keeps it from starting.
// Default: AgentServer::start.
using StartAgentAccess = std::function<void(AppModel&)>;

struct WindowStartup {
    LaunchArguments arguments;
    std::filesystem::path workingFolder;
    StartAgentAccess startAgentAccess;
    VolumeReader readVolume;
};

QCoro::Task<> windowStartupTask(AppModel& model, AppDelegate& delegate, WindowStartup startup,
                                platform::dispatch::CancellationToken cancel);

} // namespace vodaz
