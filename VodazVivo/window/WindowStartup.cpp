/*
 * Takes the start-up steps strictly in turn, and only the last one can suspend. A failed agent
 * start is caught and shown as an alert on the model, so the launch arguments are still applied
 * after it.
 */
#include "VodazVivo/window/WindowStartup.h"

#include <QCoreApplication>

#include <exception>

#include "VodazVivo/agent-service/AgentServer.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/window/AppDelegate.h"
#include "platform/settings/SettingsStore.h"

namespace vodaz {

QCoro::Task<> windowStartupTask(AppModel& model, AppDelegate& delegate, WindowStartup startup,
                                platform::dispatch::CancellationToken cancel) {
    delegate.setModel(&model);
    if (platform::settings::SettingsStore::shared().boolValue("AgentAccessEnabled", false)) {
        try {
            // An empty callback, as main passes, selects the model's own agent server.
            if (startup.startAgentAccess)
                startup.startAgentAccess(model);
            else
                model.agent().start(model);
        } catch (const std::exception& error) {
            //: Title of the alert when agent access could not be turned on at launch
            model.presentError(QCoreApplication::translate("vodaz::WindowStartup", "Couldn’t Start AI Agent Access"),
                               QString::fromUtf8(error.what()));
        }
    }
    // The startup value and the token live in the coroutine's frame, so moving out of them is
    // fine; the model and the delegate are references and must outlive the task.
    co_await handleLaunchArguments(model, std::move(startup.arguments), std::move(startup.workingFolder),
                                   std::move(cancel), std::move(startup.readVolume));
}

} // namespace vodaz
