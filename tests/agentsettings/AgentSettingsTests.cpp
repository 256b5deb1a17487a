// The AI Agents pane: its model's rules and the widget offscreen, over a real server.

#include "VodazVivo/agent-service/widgets/AgentSettingsView.h"

#include "Olvani/AgentClientSetup.h"
#include "Olvani/AgentEndpoint.h"
#include "Olvani/JSONEncoder.h"
#include "Olvani/LineSocket.h"
#include "VodazVivo/app/AppModel.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainExecutor.h"
#include "platform/settings/SettingsStore.h"
#include "tests/fixtures/Fixtures.h"

#include <QApplication>
#include <QImage>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>

namespace vodaz {
namespace {

namespace fs = std::filesystem;
using platform::settings::SettingsStore;

class Environment : public testing::Environment {
public:
    void SetUp() override {
        // Qt's settings take their folder from this variable, so it is set before the application
        // exists and anything can open them.
        setenv("XDG_CONFIG_HOME", (configuration_.path() / "config").c_str(), 1);
        static int argc = 1;
        static char name[] = "agentsettings_tests";
        static char* argv[] = {name, nullptr};
        QApplication::setOrganizationName("VodazTests");
        QApplication::setApplicationName("AgentSettingsTests");
        // Fixes the language and number format, so expected texts do not depend on the computer's
        // own locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        app_ = new QApplication(argc, argv);
        platform::dispatch::MainExecutor::adoptCurrentThread();
        // Turns each task into a queued event on the application object. It runs when events are
        // next processed, not inside the call that posts it, so a test has to pump before it sees
        // the effect.
        platform::dispatch::MainExecutor::bind([](platform::dispatch::Task task) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
        });
    }

private:
    fixtures::TemporaryFolder configuration_;
    QApplication* app_ = nullptr;
};
const auto* const environment = testing::AddGlobalTestEnvironment(new Environment);

// Gives up with false after 20 seconds, so callers check the result instead of assuming that the
// condition holds.
template <typename Done>
bool pumpUntil(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Builds a model over folders of its own, with a clock that moves only when a test advances it.
// Timed behaviour is therefore exact and needs no real waiting.
class AgentSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        // All tests share one organisation and application name, so a value stored by one could
        // otherwise reach the next. TearDown() clears them again for the same reason.
        QSettings().clear();
        for (const char* folder : {"home", "data", "runtime", "config"}) fs::create_directories(folder_.path() / folder);
        setenv("HOME", (folder_.path() / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (folder_.path() / "runtime").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
        AppModel::Services services;
        services.clock = clock_;
        // An empty list keeps the computer's real drives out of the model.
        services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
        model_ = std::make_unique<AppModel>(std::move(services));
    }
    void TearDown() override {
        // The model goes first, while the clock still works; callbacks left on the clock are then
        // dropped, so none can run against a destroyed model.
        model_.reset();
        clock_->discardPending();
        QSettings().clear();
    }

    // A connection that has sent the greeting as `client` (empty: no label).
    int connectAgent(const std::string& client) {
        // A socket pair takes the place of an accepted connection: the server gets pair[0], and
        // the test keeps pair[1] as the agent's end.
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        model_->agent().registerConnection(pair[0]);
        const std::size_t before = model_->agent().connections().size();
        if (!client.empty()) {
            olvani::AgentRequest hello{1, model_->agent().token(), "vodaz.hello", olvani::JSONValue::Object{}, client};
            // Writes and reads on another thread, because this one has to keep processing events
            // while the greeting is answered.
            auto reply = std::async(std::launch::async, [fd = pair[1], line = olvani::makeJSONEncoder().encode(
                                                                         olvani::JSONValue::encoding(hello))] {
                olvani::LineSocket::writeLine(fd, line);
                return olvani::LineReader(fd).readLine();
            });
            EXPECT_TRUE(pumpUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        }
        // before was counted after registering, so it includes this connection; an equal count
        // means that the greeting did not cost the agent its connection.
        EXPECT_EQ(model_->agent().connections().size(), before);
        // Neither the fixture nor TearDown() closes these descriptors; a test that connects agents
        // closes the list itself.
        clients_.push_back(pair[1]);
        return pair[1];
    }

    // Showing the view and processing events once lets it be laid out at its new size before it is
    // drawn. The image goes to the working folder, and the view stays shown afterwards.
    void saveScreenshot(QWidget& view, const std::string& name) {
        view.resize(560, 640);
        view.show();
        QCoreApplication::processEvents();
        view.grab().save(QString::fromStdString("agent-settings-" + name + ".png"));
    }

    fixtures::TemporaryFolder folder_;
    std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
    std::unique_ptr<AppModel> model_;
    std::vector<int> clients_;
};

// isVisibleTo() tells whether a label would be seen if the view were shown. This works before the
// view is ever shown, yet leaves out labels hidden inside it.
std::vector<QString> texts(const QWidget& view) {
    std::vector<QString> result;
    for (const QLabel* label : view.findChildren<QLabel*>())
        if (label->isVisibleTo(&view) && !label->text().isEmpty()) result.push_back(label->text());
    return result;
}

// Compares whole label texts, so a longer text that merely contains the wanted one does not match.
bool shows(const QWidget& view, const QString& text) {
    const auto all = texts(view);
    return std::find(all.begin(), all.end(), text) != all.end();
}

// Whether a shown symbol of the view is drawn in the platform's green.
bool showsGreenMark(const QWidget& view) {
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&view) || label->pixmap().isNull()) continue;
        const QImage image = label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        // One nearly opaque pixel within 2 of 52, 199, 89 in each channel is enough: 53, 198, 90
        // counts, while 56, 199, 89 does not. The alpha limit leaves out the faint pixels at a
        // symbol's edge.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QColor pixel = image.pixelColor(x, y);
                    pixel.alpha() > 200 && std::abs(pixel.red() - 52) <= 2 && std::abs(pixel.green() - 199) <= 2 &&
                    std::abs(pixel.blue() - 89) <= 2)
                    return true;
    }
    return false;
}

TEST_F(AgentSettingsTest, OnlyFlippingTheSwitchStartsOrStopsAccess) {
    // Stored as on while no server runs, so the box starts checked. The first click therefore
    // turns access off, and only the second starts the server.
    SettingsStore::shared().setValue("AgentAccessEnabled", true);
    AgentSettingsView view(*model_);
    auto* toggle = view.findChild<QCheckBox*>();
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(model_->agent().isRunning()); // showing the pane starts nothing
    EXPECT_EQ(view.settings().statusTitle(), "Off");
    saveScreenshot(view, "off");

    // A check box ignores clicks beyond its box and text, and the widget may be wider than both,
    // so the click goes close to the left edge.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
    EXPECT_FALSE(SettingsStore::shared().boolValue("AgentAccessEnabled", true));
    EXPECT_FALSE(model_->agent().isRunning());
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
    EXPECT_TRUE(model_->agent().isRunning());
    EXPECT_TRUE(shows(view, "Waiting for an agent"));
    EXPECT_FALSE(showsGreenMark(view));
    saveScreenshot(view, "waiting");
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
    EXPECT_FALSE(model_->agent().isRunning());
    EXPECT_FALSE(fs::exists(olvani::AgentEndpoint::socketURL()));
}

TEST_F(AgentSettingsTest, StatusNamesTheConnectedAgents) {
    AgentSettingsView view(*model_);
    view.settings().setEnabled(true);
    ASSERT_TRUE(model_->agent().isRunning());
    // Without a greeting the connection has no name, so it can be counted but not named: one gives
    // "Agent connected", three give a number.
    connectAgent("");
    EXPECT_EQ(view.settings().statusTitle(), "Agent connected");
    EXPECT_TRUE(showsGreenMark(view)) << "the connected check is green";
    connectAgent("");
    connectAgent("");
    EXPECT_EQ(view.settings().statusTitle(), "Agents connected: 3");
    saveScreenshot(view, "three-agents");
    for (const int client : clients_) ::close(client);
    clients_.clear();
    // The server notices the closed ends only while events are processed; going on at once could
    // count old connections in the next status.
    ASSERT_TRUE(pumpUntil([&] { return model_->agent().connections().empty(); }));
    connectAgent("codex");
    connectAgent("claude-code");
    connectAgent("claude-code");
    connectAgent("");
    // Four connections give two names: the repeated one is shown once, the unnamed one is left
    // out, and "claude-code" gets its display name while "codex" stays as sent.
    EXPECT_EQ(view.settings().statusTitle(), "Connected: Claude Code and codex");
    EXPECT_FALSE(view.settings().lastUse()); // greetings are no tool
    saveScreenshot(view, "connected");
    for (const int client : clients_) ::close(client);
}

TEST_F(AgentSettingsTest, LastUseLineKeepsUpEveryThirtySeconds) {
    AgentSettingsView view(*model_);
    view.settings().setEnabled(true);
    connectAgent("Claude Code");
    olvani::AgentRequest request{2, model_->agent().token(), "update_recipe", olvani::JSONValue::Object{}, {}};
    // Handled directly, without a socket. The reply is ignored, since only the recorded tool name
    // and its time matter here.
    QCoro::waitFor(model_->agent().handle(request, -1));
    const auto lastUse = view.settings().lastUse();
    ASSERT_TRUE(lastUse);
    EXPECT_EQ(lastUse->first, "update_recipe");
    int refreshes = 0;
    // Connected after the call, so that only changes caused by the clock are counted.
    QObject::connect(&view.settings(), &AgentSettingsModel::changed, [&] { ++refreshes; });
    // 29 seconds fall just short; the next second makes 30 and brings the first refresh, and 30
    // more the second, so the timer repeats.
    clock_->advance(std::chrono::seconds(29));
    EXPECT_EQ(refreshes, 0);
    clock_->advance(std::chrono::seconds(1));
    EXPECT_EQ(refreshes, 1);
    clock_->advance(std::chrono::seconds(30));
    EXPECT_EQ(refreshes, 2);
    // 125 seconds are 2 minutes and 5 seconds; only whole minutes are shown.
    EXPECT_EQ(relativeTimeSince(std::chrono::seconds(125)), "2 minutes ago");
    saveScreenshot(view, "last-used");
    for (const int client : clients_) ::close(client);
}

TEST_F(AgentSettingsTest, CopyPutsExactlyTheCodeOnTheClipboardForTwoSeconds) {
    // A stored name that matches no client must fall back to Claude Code rather than leave the
    // pane without instructions.
    SettingsStore::shared().setValue("AgentSetupClient", "no such client");
    AgentSettingsView view(*model_);
    EXPECT_EQ(view.settings().client(), AgentClient::claudeCode);
    // Built by the same function as the pane's text, so the test checks that the command is shown
    // and copied unchanged, not how it is worded.
    const QString command =
        QString::fromStdString(olvani::AgentClientSetup::claudeCodeCommand(AgentSettingsModel::bridgePath().toStdString()));
    EXPECT_TRUE(shows(view, command));
    // Found by its text once and then kept, because the click changes that text and a second
    // search for "Copy" would miss it.
    QPushButton* copy = nullptr;
    for (auto* button : view.findChildren<QPushButton*>())
        if (button->text() == "Copy") copy = button;
    ASSERT_TRUE(copy);
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), command);
    EXPECT_EQ(copy->text(), "Copied");
    saveScreenshot(view, "copied");
    // Stops one millisecond short of two seconds, so the next step pins the exact moment the text
    // changes back.
    clock_->advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(copy->text(), "Copied");
    clock_->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(copy->text(), "Copy");
}

TEST_F(AgentSettingsTest, InstructionsPerClient) {
    AgentSettingsView view(*model_);
    const std::string path = AgentSettingsModel::bridgePath().toStdString();
    view.settings().setClient(AgentClient::other);
    auto elements = view.settings().instructions();
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements.back().text.toStdString(), path); // the bare path, unquoted
    // The choice is stored as soon as it is made, with no separate step to save it.
    EXPECT_EQ(SettingsStore::shared().text("AgentSetupClient"), "other");
    saveScreenshot(view, "other");

    view.settings().setClient(AgentClient::codex);
    elements = view.settings().instructions();
    ASSERT_EQ(elements.size(), 4u);
    // The last element again holds the text to copy, here the whole configuration with the path
    // filled in.
    EXPECT_EQ(elements[3].text.toStdString(), olvani::AgentClientSetup::codexConfig(path));
    saveScreenshot(view, "codex");

    // Claude Desktop: no folder, then the folder, then the file.
    view.settings().setClient(AgentClient::claudeDesktop);
    auto config = view.settings().claudeDesktopConfig();
    EXPECT_FALSE(config.folderExists);
    EXPECT_EQ(config.note, "Claude Desktop isn’t set up on this computer yet. Install and open it first.");
    saveScreenshot(view, "claude-desktop");
    fs::create_directories(config.file.parent_path());
    // The earlier result is a snapshot, so the state of the disk has to be asked for again after
    // each change.
    config = view.settings().claudeDesktopConfig();
    EXPECT_TRUE(config.folderExists);
    EXPECT_TRUE(config.note.startsWith("The file doesn’t exist yet."));
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the next line looks for it. With folder and file both present, no note is left to show.
    std::ofstream(config.file) << "{}";
    EXPECT_TRUE(view.settings().claudeDesktopConfig().note.isEmpty());
}

} // namespace
} // namespace vodaz
