// One instance per user: the message's bytes, the lock, a later start handing its command line to
// the first over the real socket, and real Vodaz+ processes started side by side.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>

#include <fstream>
#include <future>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/window/AppDelegate.h"
#include "VodazVivo/window/ContentView.h"
#include "VodazVivo/window/SingleInstance.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

using namespace window_tests;
using vodaz::InstanceMessage;

TEST(InstanceMessage, RoundTripsBytesAndRefusesWhatIsNoMessage) {
    // The byte \xe9 alone isn't valid UTF-8, and the empty last argument must survive too: paths
    // and arguments travel as raw bytes, not as text.
    const InstanceMessage message{"/home/u/caf\xe9", {"Vodaz+", "--edit", "rel/x.jpg", ""}};
    const auto bytes = vodaz::encodeInstanceMessage(message);
    // The working folder and then the arguments, with a NUL after each: 13 + 7 + 7 + 10 + 1 = 38
    // bytes. The length has to be given, since a string built from the bare literal would stop at
    // the first NUL.
    EXPECT_EQ(bytes, std::string("/home/u/caf\xe9\0Vodaz+\0--edit\0rel/x.jpg\0\0", 38));
    EXPECT_EQ(vodaz::decodeInstanceMessage(bytes), message);

    // Refused are an empty message, one whose last field has no closing NUL, and one a single byte
    // over the limit. The last does end in a NUL, so a missing end isn't what rules it out.
    EXPECT_FALSE(vodaz::decodeInstanceMessage(""));
    EXPECT_FALSE(vodaz::decodeInstanceMessage("no end"));
    EXPECT_FALSE(vodaz::decodeInstanceMessage(std::string(vodaz::maxInstanceMessageSize + 1, '\0')));
}

// The lock lasts as long as the returned value. A second attempt is refused even within the same
// process, and reset() frees the lock for the next one.
TEST(InstanceLock, IsHeldByOneAtATime) {
    fixtures::TemporaryFolder folder;
    vodaz::prepareInstanceFolder(folder.path() / "run");
    auto first = vodaz::InstanceLock::tryAcquire(folder.path() / "run");
    ASSERT_TRUE(first);
    EXPECT_FALSE(vodaz::InstanceLock::tryAcquire(folder.path() / "run"));
    first.reset();
    EXPECT_TRUE(vodaz::InstanceLock::tryAcquire(folder.path() / "run"));
}

TEST(InstanceFolder, RefusesAFolderOthersCanWrite) {
    fixtures::TemporaryFolder folder;
    const Path open = folder.path() / "open";
    std::filesystem::create_directories(open);
    // Set explicitly, because the umask usually strips the write bits for others from a newly
    // created folder.
    std::filesystem::permissions(open, std::filesystem::perms::all);
    EXPECT_THROW(vodaz::prepareInstanceFolder(open), std::runtime_error);
    vodaz::prepareInstanceFolder(folder.path() / "fresh");
    // The mask keeps the nine rwx bits and leaves out set-id and sticky bits. What remains must be
    // 0700, for the owner alone.
    EXPECT_EQ(std::filesystem::status(folder.path() / "fresh").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

// The sender blocks until answered, so it runs on a thread while the event loop serves it.
bool sendWhileServing(const Path& folder, const InstanceMessage& message) {
    // The lambda refers to the parameters, which is fine because this function doesn't return
    // before the thread is done.
    auto sent = std::async(std::launch::async,
                           [&] { return vodaz::sendToFirstInstance(folder, message, std::chrono::seconds(5)); });
    // Waiting zero seconds only asks for the state, so the event loop keeps turning between checks
    // and the server can answer.
    EXPECT_TRUE(waitUntil([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return sent.get();
}

TEST(InstanceServer, HandsALaterStartsCommandLineOverAndAcknowledgesIt) {
    fixtures::TemporaryFolder folder;
    vodaz::InstanceServer server;
    server.listen(folder.path());
    std::vector<InstanceMessage> received;
    QObject::connect(&server, &vodaz::InstanceServer::received,
                     [&](const InstanceMessage& message) { received.push_back(message); });

    const InstanceMessage message{"/elsewhere", {"Vodaz+", "--edit", "rel/x.jpg"}};
    EXPECT_TRUE(sendWhileServing(folder.path(), message));
    EXPECT_EQ(received, std::vector<InstanceMessage>{message});

    // A message past the limit is dropped unanswered.
    const InstanceMessage huge{"/x", {std::string(vodaz::maxInstanceMessageSize, 'a')}};
    // The argument alone fills the limit. With “/x”, its NUL and the argument's own NUL the
    // message comes to the limit plus 4 bytes.
    EXPECT_FALSE(sendWhileServing(folder.path(), huge));
    EXPECT_EQ(received.size(), 1u);
}

TEST(InstanceServer, NobodyListeningIsNoAcknowledgement) {
    fixtures::TemporaryFolder folder;
    // With no socket in the folder the send reports false, the same result as for a message that
    // was dropped.
    EXPECT_FALSE(vodaz::sendToFirstInstance(folder.path(), {"/", {"Vodaz+"}}, std::chrono::milliseconds(200)));
}

// Real processes of the program, offscreen, with their own runtime, settings and data folders.
class Processes : public ::testing::Test {
protected:
    // Starts a program whose runtime, settings, data and home folders lie in the fixture's folder.
    // Programs started in one test therefore share them and can find each other, yet don't meet an
    // instance the user is running. The fixture keeps ownership; the returned pointer is valid
    // until the test ends.
    QProcess* start(const QStringList& arguments, const Path& workingFolder,
                    const QString& program = QCoreApplication::applicationDirPath() + "/Vodaz+") {
        auto* process = new QProcess;
        // Handed over before the start, so TearDown() also ends a process whose test stopped early
        // at an ASSERT.
        processes.emplace_back(process);
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        for (const auto& [name, sub] : {std::pair{"XDG_RUNTIME_DIR", "run"}, {"XDG_CONFIG_HOME", "config"},
                                        {"XDG_DATA_HOME", "data"}, {"HOME", "home"}}) {
            std::filesystem::create_directories(folder.path() / sub);
            environment.insert(name, QString::fromStdString((folder.path() / sub).string()));
        }
        // The XDG rules ask for a runtime folder that its user alone can access, so the default
        // mode of a new folder won't do.
        std::filesystem::permissions(folder.path() / "run", std::filesystem::perms::owner_all);
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(QString::fromStdString(workingFolder.string()));
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }
    void TearDown() override {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                // On Unix this sends SIGTERM. A process that hasn't ended within 10 seconds is
                // killed, and the last wait collects it, so none is left running when the
                // temporary folder goes.
                process->terminate();
                if (!process->waitForFinished(10000)) process->kill();
                process->waitForFinished();
            }
        }
    }
    // Lies below the folder that start() passes as XDG_RUNTIME_DIR; the rest of the path has to
    // match the one the program uses.
    Path socket() const { return folder.path() / "run" / "Revoz Ovu" / "instance.sock"; }

    fixtures::TemporaryFolder folder;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(Processes, OfTwoStartedAtOnceOneRemainsAndALaterStartExitsOnceHeard) {
    std::filesystem::create_directories(folder.path() / "photos");
    auto* a = start({}, folder.path());
    auto* b = start({}, folder.path());
    // One of them hands over and ends with 0; the other keeps running.
    ASSERT_TRUE(waitUntil([&] { return a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning; }));
    // Either process may win the lock, so the roles are settled by which one has ended, not by the
    // order of the starts.
    auto* ended = a->state() == QProcess::NotRunning ? a : b;
    auto* first = ended == a ? b : a;
    ended->waitForFinished();
    EXPECT_EQ(ended->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    // No photo of this name is written: the exit code tells whether the command line was handed
    // over, not whether the photo opened.
    auto* later = start({"--edit", "photos/x.jpg"}, folder.path());
    ASSERT_TRUE(later->waitForFinished(20000));
    EXPECT_EQ(later->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    // SIGTERM ends the first cleanly and it takes its socket along.
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(20000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    // SIGTERM has to lead through an orderly shutdown for this: a process ended by the signal
    // itself would leave the socket file behind and fail the NormalExit check above.
    EXPECT_FALSE(std::filesystem::exists(socket()));
}

// Runs a program to its end and returns its exit code, -1 when it did not end normally.
int run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // waitForFinished() is also false when the program couldn't be started, for instance because
    // it isn't installed, so that too gives -1. A normal exit code on Unix lies between 0 and 255
    // and can't be confused with it.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
}

// A file that doesn't exist reads as an empty string. The wait for the settings file relies on
// this, as it begins before the program has written one.
std::string fileText(const Path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Processes, InstalledIntoAPrefixItStartsFromThereAndOpensAFolder) {
    // The tests' program lies one folder below the root of the build tree, and the root is what
    // `cmake --install` needs.
    const Path build = Path(QCoreApplication::applicationDirPath().toStdString()).parent_path();
    const Path prefix = folder.path() / "prefix";
    ASSERT_EQ(run("cmake", {"--install", QString::fromStdString(build.string()), "--prefix",
                            QString::fromStdString(prefix.string())}),
              0);
    const Path entry = prefix / "share/applications/com.vediv.vodaz.pro.desktop";
    EXPECT_EQ(run("desktop-file-validate", {QString::fromStdString(entry.string())}), 0);
    // The entry must name the program by its full path in the prefix, so it starts without the
    // prefix being on PATH. `%f` is the desktop entry's placeholder for a single file, and the
    // newline makes sure nothing follows it.
    EXPECT_NE(fileText(entry).find("Exec=" + (prefix / "bin/Vodaz+").string() + " --edit %f\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(prefix / "share/icons/hicolor/scalable/apps/com.vediv.vodaz.pro.svg"));

    const Path photos = folder.path() / "photos";
    std::filesystem::create_directories(photos);
    writePhoto(photos / "a.jpg");
    // The third argument replaces the default program from the build folder with the installed
    // copy.
    auto* installed = start({"--open-folder", QString::fromStdString(photos.string())}, folder.path(),
                            QString::fromStdString((prefix / "bin/Vodaz+").string()));
    // The opened folder becomes a recent folder, which the settings file soon holds.
    const Path settings = folder.path() / "config/vediv/Vodaz.conf";
    EXPECT_TRUE(waitUntil([&] { return fileText(settings).find(photos.string()) != std::string::npos; }));
    EXPECT_EQ(installed->state(), QProcess::Running);
}

TEST_F(Processes, RunsOnARealXServerOpensAFolderAndEndsCleanlyOnSIGTERM) {
    const Path photos = folder.path() / "photos";
    std::filesystem::create_directories(photos);
    writePhoto(photos / "a.jpg");
    const Path settings = folder.path() / "config/vediv/Vodaz.conf";
    // Under xvfb-run the program gets its X server; the script waits until the folder was
    // opened, then asks the program to end and gives back its exit code.
    const QString script =
        "QT_QPA_PLATFORM=xcb \"$0\" --open-folder \"$1\" & p=$!; "
        "for i in $(seq 300); do grep -qF \"$1\" \"$2\" 2>/dev/null && break; kill -0 $p || exit 3; sleep 0.1; done; "
        "grep -qF \"$1\" \"$2\" || { kill -KILL $p; exit 4; }; kill -TERM $p; wait $p";
    // After `sh -c script` the arguments become $0, the program, $1, the photo folder, and $2, the
    // settings file. The script looks for the folder in the settings up to 300 times, 0.1 s apart,
    // about 30 s in all. It exits with 3 if the program ended early and with 4 if the folder never
    // appeared. Its own QT_QPA_PLATFORM=xcb overrides the “offscreen” that start() sets, and `-a`
    // lets xvfb-run pick a free display number.
    auto* xvfb = start({"-a", "--server-args=-screen 0 1280x800x24", "sh", "-c", script,
                        QCoreApplication::applicationDirPath() + "/Vodaz+", QString::fromStdString(photos.string()),
                        QString::fromStdString(settings.string())},
                       folder.path(), "xvfb-run");
    // Longer than the script's own 30 s, so a failure there shows as its exit code 3 or 4 instead
    // of a timeout here.
    ASSERT_TRUE(xvfb->waitForFinished(60000));
    EXPECT_EQ(xvfb->exitStatus(), QProcess::NormalExit);
    // `wait` passes on the program's own code. Had SIGTERM killed it outright, the shell would
    // report 128 + 15 = 143.
    EXPECT_EQ(xvfb->exitCode(), 0);
}

} // namespace

namespace {

using namespace window_tests;

class LaterStart : public WindowTest {};

TEST_F(LaterStart, TheFirstWindowOpensThePhotoALaterStartNamedRelativeToItsOwnFolder) {
    auto model = makeModel();
    vodaz::AppDelegate delegate([](const vodaz::QuitWarning&) { return false; });
    vodaz::ContentView view(*model, delegate, vodaz::WindowStartup{});
    // The test doesn't run in this folder, so “rel/x.jpg” can be found only by way of the working
    // folder inside the message.
    const Path elsewhere = folder.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere / "rel");
    writePhoto(elsewhere / "rel" / "x.jpg");

    vodaz::InstanceServer server;
    server.listen(folder.path());
    // `view` is the context object, so the connection ends with it and no message can reach a
    // destroyed window.
    QObject::connect(&server, &vodaz::InstanceServer::received, &view,
                     [&](const InstanceMessage& message) { view.applyLaterStart(message.arguments, message.workingFolder); });
    EXPECT_TRUE(sendWhileServing(folder.path(), {elsewhere, {"Vodaz+", "--edit", "rel/x.jpg"}}));
    // The sender's acknowledgement doesn't wait for the photo to be open, so the editor is awaited
    // on its own.
    ASSERT_TRUE(waitUntil([&] { return model->editor() != nullptr; }));
    EXPECT_EQ(model->editor()->url(), elsewhere / "rel" / "x.jpg");
    EXPECT_EQ(model->mode(), vodaz::AppMode::develop);
    // The test doesn't call show() itself; a later start has to leave the window visible.
    EXPECT_TRUE(view.isVisible());
}

} // namespace
