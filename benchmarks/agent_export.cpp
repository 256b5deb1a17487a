// What the export tool adds to an export: one generated 24 MP DNG exported through the bridge
// (vodaz-mcp, stdio, to a running Vodaz+ offscreen in a private home), beside the same export
// started in this process with AppModel::startExportJobs and awaited on the batch controller.
// Rounds alternate between the two, each writing a new file.
//   agent_export <Vodaz+> <vodaz-mcp> [rounds]

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QCoro/QCoroFuture>
#include <fmt/core.h>

#include "Olvani/JSONValue.h"
#include "Tessaly/export/QuickConvertPreset.h"
#include "Tessaly/export/SaveAsJPEG.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/BatchController.h"
#include "tests/fixtures/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using Path = fs::path;
using Clock = std::chrono::steady_clock;

// Compares two ways of running the same export, timed from one thread. `main` builds two private
// homes holding identical DNG bytes, starts the application on one and creates an AppModel in this
// process on the other, then times a tool call and a direct batch in each round. Bridge requests
// block on the child's pipes, while the in-process batch needs `await` to keep the Qt event loop
// turning. The environment has to be set before the Qt application and the model are made, and the
// bridge is closed before the application it talks to is stopped.
double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Runs the event loop until `done` holds; throws after `limit`.
template <typename Done>
void await(Done done, std::chrono::seconds limit = std::chrono::seconds(300)) {
    // The deadline is checked between passes of the event loop, so one long handler can overrun
    // it.
    const auto end = Clock::now() + limit;
    // The condition is tested before the clock, so one that already holds returns without handling
    // any event.
    while (!done()) {
        if (Clock::now() > end) throw std::runtime_error("timed out");
        // The 5 is an upper bound in milliseconds; the call returns sooner when nothing is
        // pending, so `done` is polled rather than waited on.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// A private home of the application with agent access on.
struct Home {
    fixtures::TemporaryFolder folder;
    Path root() const { return folder.path(); }
    Path photos() const { return root() / "photos"; }
    // Lies under `run`, which environment() hands to the child as XDG_RUNTIME_DIR. `main` takes
    // the appearance of this path as the sign that the application is ready, so the two must stay
    // in step.
    Path socket() const { return root() / "run" / "Revoz Ovu" / "agent.sock"; }

    Home() {
        for (const auto* name : {"home", "config/vediv", "data", "photos"}) fs::create_directories(root() / name);
        fs::create_directories(root() / "run");
        // XDG runtime directories must be accessible to their owner alone; `replace` also drops
        // the group and other bits that the umask left on creation.
        fs::permissions(root() / "run", fs::perms::owner_all, fs::perm_options::replace);
        // The stream is a temporary, so the file is closed at the end of this statement, well
        // before a child can read it.
        std::ofstream(root() / "config" / "vediv" / "Vodaz.conf") << "[General]\nAgentAccessEnabled=true\n";
    }
    // Built from an empty environment instead of the system's, so the children inherit none of the
    // caller's variables: no display, no session bus, no personal folders.
    QProcessEnvironment environment() const {
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("HOME", QString::fromStdString((root() / "home").string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root() / "run").string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((root() / "config").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((root() / "data").string()));
        return env;
    }
};

// The MCP client's side of the bridge's stdio: one JSON-RPC message per line.
class Bridge {
public:
    // The environment and channel mode apply at start, so both are set first. Forwarding stderr
    // keeps the child's log text out of stdout, where request() expects JSON lines.
    Bridge(const QString& program, const QProcessEnvironment& env) {
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, {});
        if (!process_.waitForStarted()) throw std::runtime_error("vodaz-mcp did not start");
        request("initialize", olvani::JSONValue::Object{{"protocolVersion", "2025-06-18"},
                                                        {"capabilities", olvani::JSONValue::Object{}},
                                                        {"clientInfo", olvani::JSONValue::Object{{"name", "bench"},
                                                                                                 {"version", "1"}}}});
        // A notification has no id and gets no reply, so it goes through send(); request() would
        // wait for an answer that does not come.
        send(olvani::JSONValue::Object{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    }
    // Closing stdin gives the bridge its end of input, and it has five seconds to leave by itself
    // before being killed.
    ~Bridge() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) process_.kill();
    }

    // The reply's result; throws for an error or a tool error.
    olvani::JSONValue request(const std::string& method, olvani::JSONValue params) {
        // Ids count up from 1 and are held as double, the type numberValue() is compared with
        // below.
        const double id = ++lastID_;
        send(olvani::JSONValue::Object{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
        for (;;) {
            // Lines already buffered are used first, because waitForReadyRead reports new data
            // only and could block on a reply that has arrived. The limit of 300 s applies to each
            // wait, not to the whole request.
            while (!process_.canReadLine())
                if (!process_.waitForReadyRead(300'000)) throw std::runtime_error("vodaz-mcp did not answer");
            const auto line = process_.readLine().toStdString();
            auto message = olvani::JSONValue::parse(line);
            const auto* replyID = message["id"];
            // Notifications from the server and replies to other ids are passed over.
            if (!replyID || !replyID->numberValue() || *replyID->numberValue() != id) continue;
            if (const auto* result = message["result"]) {
                // A failed tool still answers with a `result`, marked by `isError`; protocol
                // failures carry no `result` and fall through to the throw below.
                if (const auto* isError = (*result)["isError"]; isError && isError->boolValue() && *isError->boolValue())
                    throw std::runtime_error("tool error: " + line);
                return *result;
            }
            throw std::runtime_error("error: " + line);
        }
    }

private:
    void send(const olvani::JSONValue& message) {
        process_.write(QByteArray::fromStdString(message.jsonString() + "\n"));
        // write() only queues the bytes. No event loop runs between messages, so they are pushed
        // to the pipe here.
        process_.waitForBytesWritten();
    }
    QProcess process_;
    int lastID_ = 0;
};

struct Statistics {
    std::vector<double> times;
    // Sorts a copy, leaving the rounds in order. Index size / 2 is the middle of an odd count and
    // the upper middle of an even one: of 4 times it takes the third smallest. There must be at
    // least one time, which `main` ensures by running at least one counted round.
    double median() const {
        auto sorted = times;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double minimum() const { return *std::min_element(times.begin(), times.end()); }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fmt::print(stderr, "usage: agent_export <Vodaz+> <vodaz-mcp> [rounds]\n");
        return 2;
    }
    const QString application = QString::fromLocal8Bit(argv[1]);
    const QString bridgeProgram = QString::fromLocal8Bit(argv[2]);
    // atoi yields 0 for text that is not a number, so "abc", "0" and "-3" all become one round.
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

    Home served;  // the application behind the bridge
    Home direct;  // this process's model
    // Set before QCoreApplication and the model exist, so that whatever they look up from these
    // variables lands in `direct`.
    setenv("HOME", (direct.root() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (direct.root() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (direct.root() / "data").c_str(), 1);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("VodazBenchmark");
    QCoreApplication::setApplicationName("AgentExport");

    const auto start = Clock::now();
    // 6000 x 4000 pixels make the 24 MP. The file is encoded once and written to both homes, so
    // the two sides export the same bytes.
    const auto dng = fixtures::makeDNG(fixtures::patchScene(6000, 4000), {});
    for (const auto* home : {&served, &direct}) fixtures::writeFile(home->photos() / "big.dng", dng);
    fmt::print("24 MP DNG ({:.1f} MB) generated in {:.0f} ms\n", static_cast<double>(dng.size()) / 1e6,
               milliseconds(Clock::now() - start));

    QProcess vodaz;
    auto env = served.environment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    vodaz.setProcessEnvironment(env);
    vodaz.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    vodaz.start(application, {"--open-folder", QString::fromStdString(served.photos().string())});
    // Also ends when the process is gone, so a failed start is noticed without sitting out the 30
    // seconds; the check below tells the two outcomes apart.
    await([&] { return fs::exists(served.socket()) || vodaz.state() == QProcess::NotRunning; },
          std::chrono::seconds(30));
    if (!fs::exists(served.socket())) throw std::runtime_error("Vodaz+ did not start serving agents");

    vodaz::AppModel::Services services;
    services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
    auto model = std::make_unique<vodaz::AppModel>(std::move(services));

    Statistics throughBridge;
    Statistics inProcess;
    {
        // The enclosing block ends the bridge's life before the application is terminated.
        Bridge bridge(bridgeProgram, served.environment());
        // The bound is inclusive: 5 rounds make 6 passes, 0 to 5, of which 5 are counted.
        for (int round = 0; round <= rounds; ++round) {
            // Round 0 warms both up and is not counted.
            const auto name = "round" + std::to_string(round);
            auto began = Clock::now();
            bridge.request("tools/call",
                           olvani::JSONValue::Object{
                               {"name", "export"},
                               {"arguments", olvani::JSONValue::Object{
                                                 {"paths", olvani::JSONValue::Array{(served.photos() / "big.dng").string()}},
                                                 {"file_name", name}}}});
            // The clock stops once the reply is parsed; checking for the file is not timed.
            const double bridged = milliseconds(Clock::now() - began);
            if (!fs::exists(served.photos() / (name + ".jpg"))) throw std::runtime_error("no output through the bridge");

            tessaly::ExportSettings settings;
            settings.fileNameTemplate = name;
            began = Clock::now();
            auto starting = model->startExportJobs({direct.photos() / "big.dng"}, settings, tessaly::ExportLook::edits,
                                                   tessaly::SaveAsJPEG::Conflict::keepBoth);
            // This finishes only the starting of the jobs. The batch itself is a separate task,
            // fetched afterwards and awaited on the event loop.
            QCoro::waitFor(starting);
            auto ending = model->batch()->task();
            await([&] { return ending.isFinished(); });
            const double started = milliseconds(Clock::now() - began);
            if (model->batch()->outputs().empty()) throw std::runtime_error("no output in process");
            model->batch()->dismiss();

            fmt::print("round {}: through the bridge {:8.1f} ms, startExportJobs {:8.1f} ms{}\n", round, bridged, started,
                       round == 0 ? " (warm-up)" : "");
            if (round == 0) continue;
            throughBridge.times.push_back(bridged);
            inProcess.times.push_back(started);
        }
    }
    // These are differences between two medians and two minimums, not the median of the
    // differences per round, so the values subtracted may come from different rounds.
    fmt::print("median: through the bridge {:.1f} ms, startExportJobs {:.1f} ms; the tool adds {:.1f} ms "
               "(minimums {:.1f} / {:.1f}, {:.1f} ms)\n",
               throughBridge.median(), inProcess.median(), throughBridge.median() - inProcess.median(),
               throughBridge.minimum(), inProcess.minimum(), throughBridge.minimum() - inProcess.minimum());

    // The model goes while the Qt application still exists. The served application is then asked
    // to quit and killed if it is still there after 10 seconds.
    model.reset();
    vodaz.terminate();
    if (!vodaz.waitForFinished(10'000)) vodaz.kill();
    return 0;
}
