// Vodaz+: one process per user with one main window over the one application model.

#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QSessionManager>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "Olvani/AgentEndpoint.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/outputpanels/WidgetOutputPanels.h"
#include "VodazVivo/window/AppDelegate.h"
#include "VodazVivo/window/CommandMenuBar.h"
#include "VodazVivo/window/ContentView.h"
#include "VodazVivo/window/QuitSignals.h"
#include "VodazVivo/window/SingleInstance.h"
#include "VodazVivo/window/SoftwareUpdater.h"
#include "VodazVivo/window/VodazCommands.h"
#include "VodazVivo/window/WindowAssembly.h"
#include "VodazVivo/window/WindowDialogs.h"
#include "platform/dispatch/MainExecutor.h"
#include "platform/dispatch/WorkerThread.h"
#include "platform/workspace/FilePanels.h"
#include "recipe/Localization.h"

// The one-instance check comes before QApplication is built, so a start that only hands its
// arguments to the running instance ends without setting up a user interface. The result is 0 when
// that hand-over succeeds, 1 when the running instance does not answer, and otherwise the status
// of the event loop.
int main(int argc, char** argv) {
    using namespace vodaz;
    // As given, before QApplication takes out its own options; paths stay bytes.
    const LaunchArguments arguments(argv, argv + argc);
    // The overload with an error code does not throw: when the current folder cannot be
    // determined, the path stays empty and the start goes on.
    std::error_code noFolder;
    const auto workingFolder = std::filesystem::current_path(noFolder);

    const auto instanceFolder = olvani::AgentEndpoint::directoryURL();
    // Two variables tell three outcomes apart. With single true and a lock, this is the first
    // instance; with single true and no lock, another process holds it; with single still false,
    // preparing the folder or taking the lock threw, and the application runs on without the
    // check.
    std::optional<InstanceLock> lock;
    bool single = false;
    try {
        prepareInstanceFolder(instanceFolder);
        if (auto acquired = InstanceLock::tryAcquire(instanceFolder)) lock.emplace(std::move(*acquired));
        single = true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Vodaz+: running without the one-instance check: %s\n", error.what());
    }
    if (single && !lock) {
        if (sendToFirstInstance(instanceFolder, {workingFolder, arguments}, std::chrono::seconds(10))) return 0;
        std::fprintf(stderr, "Vodaz+: another Vodaz+ is running but did not answer\n");
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setOrganizationName("vediv");
    QApplication::setOrganizationDomain("vediv.com");
    QApplication::setApplicationName("Vodaz");
    QApplication::setApplicationDisplayName("Vodaz+");
    QGuiApplication::setDesktopFileName(olvani::AgentEndpoint::appBundleIdentifier);
    // Quitting goes through the quit check, never through the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::dispatch::MainExecutor::adoptCurrentThread();
    // Queued delivery makes a task run in a later pass of the event loop, not inside the call that
    // submitted it. The application object is looked up at each submission, so it must exist by
    // then.
    platform::dispatch::MainExecutor::bind([](platform::dispatch::Task task) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    });
    // The library's texts are looked up in the translation context "Vodaz"; a text without a
    // translation comes back unchanged.
    veldra::setLocalizer([](const std::string& text, const std::string& comment) {
        return QCoreApplication::translate("Vodaz", text.c_str(), comment.c_str()).toStdString();
    });

    int status = 0;
    {
        // Locals are destroyed in reverse order, so the window, the delegate and the commands go
        // before the model. The inner block ends all of them before the wait for the worker
        // threads below.
        AppModel model;
        installAgentTools(model);
        VodazCommands commands(model);
        AppDelegate delegate;
        ContentView window(model, delegate, WindowStartup{arguments, workingFolder, {}, {}});
        // The output panels, the file panels and the announcer hold the window's address, and the
        // model outlives the window: they can be used only while the window exists.
        model.setOutputPanels(std::make_shared<WidgetOutputPanels>([&window]() -> QWidget* { return &window; }));
        model.setFilePanels(std::make_shared<platform::workspace::DialogFilePanels>(&window));
        model.setAnnounce([&window](const QString& text) { window.announce(text); });
        auto* dialogs = new WindowDialogs(model, &window);
        installViews(window, model, *dialogs);
        CommandTable::Hooks hooks;
        // Closing the window runs the quit check.
        hooks.quit = [&window] { window.close(); };
        hooks.openSettings = [dialogs] { dialogs->openSettings(); };
        hooks.about = [&window] {
            QMessageBox::about(&window, QCoreApplication::translate("VodazCommands", "About Vodaz+"),
                               (QApplication::applicationDisplayName() + u' ' + QApplication::applicationVersion()).trimmed());
        };
        hooks.checkForUpdates = [&window] {
            // Reports in its own dialog; the menu does not wait.
            auto checking = SoftwareUpdater::shared().checkAndReport(&window);
        };
        hooks.editFocused = &CommandMenuBar::editFocusedWidget;
        window.setMenuBar(new CommandMenuBar(commands, hooks));

        InstanceServer instances;
        // Only the holder of the lock listens. A failure here is printed and this instance carries
        // on.
        if (lock) {
            try {
                instances.listen(instanceFolder);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "Vodaz+: later starts cannot reach this one: %s\n", error.what());
            }
        }
        QObject::connect(&instances, &InstanceServer::received, &window, [&window](const InstanceMessage& message) {
            window.applyLaterStart(message.arguments, message.workingFolder);
        });

        QObject::connect(&window, &ContentView::quitConfirmed, &application, &QCoreApplication::quit);
        // When the desktop session ends, a refused quit check cancels the log-out.
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &window, [&](QSessionManager& manager) {
            if (!delegate.confirmQuit()) manager.cancel();
        });
        QuitSignals quitSignals;
        // Edits are flushed before the event loop is told to end.
        QObject::connect(&quitSignals, &QuitSignals::received, &application, [&] {
            model.flushUnsavedEdits();
            QCoreApplication::quit();
        });

        window.show();
        status = application.exec();
    }
    // A render can outlive its session's owner (its completion holds the session); it ends
    // before the exit takes the statics it uses.
    platform::dispatch::WorkerThread::waitUntilAllIdle();
    return status;
}
