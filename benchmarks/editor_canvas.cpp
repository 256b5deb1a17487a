// The editor canvas as the user drives it, offscreen with real renders: a generated 24-megapixel
// DNG (or --photo FILE) in a 2560 x 1440 point canvas, at display scales 1 and 2 (each in a child
// process with QT_SCALE_FACTOR set, as Qt fixes the scale at start):
//
//   editor_canvas [--photo FILE]
//
// Sequence: fit, 10 Ctrl+wheel steps to 400 %, 60 pan steps of 10 points, a double-click back to
// fit, with events 16 ms apart and the canvas repainted after each. Prints the paint time per
// frame (median and 95th percentile), the preview requests (rendered, dropped by the latest-wins
// queue, answered by the picture on screen), and the time from each gesture's end to its final
// preview. Also: creating the session to the first painted picture (the embedded preview, then
// the first render), and one Exposure change to the repainted final picture at fit (median of
// 30), beside dcraw_emu -h -w -T of the same file.

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "benchmarks/MainThreadBenchmark.h"
#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "VodazVivo/canvas/views/ImageCanvasView.h"
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/session/QtTimerClock.h"
#include "benchmarks/RenderBenchmark.h"
#include "platform/dispatch/MainExecutor.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/NoSegmentation.h"

namespace {

using Steady = std::chrono::steady_clock;

double msBetween(Steady::time_point from, Steady::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Takes its own copy, so sorting leaves the caller's frame order alone. The index is p times the
// count, rounded down and held to the last element: 30 values at 0.5 give index 15, the 16th
// smallest, and p = 1 gives the largest. An empty list gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Turns the event loop until `done` holds or the timeout passes, and tells which by asking `done`
// once more at the end, so a condition met on the last turn still counts.
template <typename Done>
bool runUntil(Done done, std::chrono::seconds timeout) {
    const auto deadline = Steady::now() + timeout;
    // WaitForMoreEvents blocks while nothing is posted, so this timer wakes the loop every 20 ms
    // to look at `done` and the deadline again.
    QTimer wake;
    wake.start(20);
    while (!done() && Steady::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

// Turns the event loop for about one frame.
void frameGap() {
    const auto until = Steady::now() + std::chrono::milliseconds(16);
    // In an idle loop only the 20 ms timer ends the wait, so a gap can run a little past 16 ms.
    runUntil([&] { return Steady::now() >= until; }, std::chrono::seconds(1));
}

// What the signal handlers in runScale and the gesture code share: the handlers stamp the arrival
// times while the event loop turns, and the waits read them. The view is declared after the
// session, so it is destroyed first.
struct Canvas {
    std::shared_ptr<vodaz::EditorSession> session;
    std::unique_ptr<vodaz::ImageCanvasView> view;
    std::vector<double> paints;
    // When the last final preview arrived.
    std::optional<Steady::time_point> finalArrived;
    std::optional<Steady::time_point> firstPlaceholderPainted, firstPreviewPainted;

    // repaint() paints before it returns, so the sample holds the paint itself and no time in the
    // event queue.
    void paint() {
        const auto before = Steady::now();
        view->repaint();
        paints.push_back(msBetween(before, Steady::now()));
    }
    // Tells a preview at display size from a coarser one by its width. With a displayed width of
    // 6000 and a layout scale of 0.4 the full width is 2400, and a preview counts as final from
    // 1800 up. False while there is no preview.
    bool previewIsFinal() const {
        const auto size = session->displayedImageSize();
        const double finalWidth = size.width * session->canvas().previewLayout(size, false, false).scale;
        return session->preview() && session->preview()->outputSize.width >= finalWidth * 0.75;
    }
    // Waits for the final preview of the state now; its arrival time, or nothing.
    std::optional<double> waitForFinal(Steady::time_point gestureEnd) {
        // Forgets earlier arrivals, so only a final preview delivered during this wait is
        // measured. If several arrive, the handler overwrites the time and the last one counts.
        finalArrived.reset();
        const auto renders = session->renderQueue().lastID();
        // The session may not be rendering yet just after a gesture, so the wait lasts at least
        // 400 ms past its end, leaving time for a request made late to start.
        runUntil([&] { return !session->isRendering() && Steady::now() - gestureEnd > std::chrono::milliseconds(400); },
                 std::chrono::seconds(120));
        if (session->renderQueue().lastID() == renders && !finalArrived) return 0; // covered
        // A render was submitted but no final preview came; the caller prints this apart from the
        // 0 above, which means that no new render was needed.
        if (!finalArrived) return std::nullopt;
        return msBetween(gestureEnd, *finalArrived);
    }
};

// Sends a Ctrl+wheel event at the view's centre. The amount travels as the pixel delta, rounded to
// a whole number, and the angle delta stays empty.
void wheel(QWidget& view, double dy, Qt::ScrollPhase phase) {
    const QPointF at(view.width() / 2.0, view.height() / 2.0);
    QWheelEvent event(at, view.mapToGlobal(at), QPoint(0, int(std::lround(dy))), QPoint(), Qt::NoButton,
                      Qt::ControlModifier, phase, false);
    QApplication::sendEvent(&view, &event);
}

// `buttons` is the state once the event has happened: the left button for a press or a drag, none
// for a release.
void mouse(QWidget& view, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, view.mapToGlobal(at), Qt::LeftButton, buttons, {});
    QApplication::sendEvent(&view, &event);
}

// Runs the whole sequence at the scale this process was started with. Returns 1 when the photo
// does not open or an exposure change brings no final preview.
int runScale(const std::filesystem::path& photo, const std::filesystem::path& folder) {
    auto processor = std::make_shared<const tessaly::PhotoProcessor>(tessaly::makeApplicationPhotoProcessor());
    brenlo::SidecarStore sidecars(folder / "Sidecars", [](const std::filesystem::path&) { return true; });
    auto clock = std::make_shared<vodaz::QtTimerClock>();
    Canvas c;
    const auto start = Steady::now();
    vodaz::EditorSession::Services services;
    services.clock = clock;
    c.session = vodaz::EditorSession::make(photo, processor, sidecars, std::make_shared<test_support::NoSegmentation>(),
                                           std::nullopt, nullptr, services);
    c.view = std::make_unique<vodaz::ImageCanvasView>(c.session, vodaz::CanvasCommands{[](int) {}, [](auto) {}, [](int) {}},
                                                      clock);
    c.view->resize(2560, 1440);
    c.view->show();
    // Both handlers are connected before load() starts, so the first pictures are not missed. Each
    // first picture is repainted before its time is taken, so the time includes showing it.
    QObject::connect(c.session.get(), &vodaz::EditorSession::placeholderChanged, [&] {
        if (!c.session->placeholder() || c.firstPlaceholderPainted) return;
        c.view->repaint();
        c.firstPlaceholderPainted = Steady::now();
    });
    QObject::connect(c.session.get(), &vodaz::EditorSession::previewChanged, [&] {
        if (!c.firstPreviewPainted) {
            c.view->repaint();
            c.firstPreviewPainted = Steady::now();
        }
        // Runs for each preview, not just the first, as the later waits depend on this stamp.
        if (c.previewIsFinal()) c.finalArrived = Steady::now();
    });
    auto loading = c.session->load();
    if (!runUntil([&] { return loading.isReady() && c.firstPreviewPainted; }, std::chrono::seconds(300))) {
        std::printf("the photo did not open\n");
        return 1;
    }
    const double scale = c.view->devicePixelRatioF();
    std::printf("-- display scale %.0f, canvas 2560 x 1440 points\n", scale);
    if (c.firstPlaceholderPainted)
        std::printf("%-52s %9.1f ms\n", "open to the embedded preview painted", msBetween(start, *c.firstPlaceholderPainted));
    std::printf("%-52s %9.1f ms\n", "open to the first render painted", msBetween(start, *c.firstPreviewPainted));
    // Lets the renders of the opening settle before the counters are read below, so they are not
    // charged to the gestures.
    c.waitForFinal(Steady::now());
    c.paints.clear();

    const auto& queue = c.session->renderQueue();
    const int renders0 = queue.lastID(), dropped0 = queue.droppedCount(),
              covered0 = c.session->coveredPreviewRequests();
    std::vector<std::pair<const char*, std::optional<double>>> gestureEnds;

    // Fit to 400 % in 10 wheel steps about the centre.
    const double fitPercent = c.session->canvas().zoomPercent(c.session->displayedImageSize());
    // The tenth root of the whole enlargement, as a percentage per step. From a fit of 40 % the
    // factor is 10, its tenth root 1.259 and the step 25.9, which wheel() rounds to 26.
    const double step = (std::pow(400 / fitPercent, 0.1) - 1) * 100;
    for (int i = 0; i < 10; ++i) {
        wheel(*c.view, step, i == 0 ? Qt::ScrollBegin : Qt::ScrollUpdate);
        c.paint();
        frameGap();
    }
    // An event with no movement closes the scroll phase; the time to the final preview starts
    // after it.
    wheel(*c.view, 0, Qt::ScrollEnd);
    gestureEnds.push_back({"wheel zoom end to final preview", c.waitForFinal(Steady::now())});
    std::printf("%-52s %9.1f %%\n", "zoom after the wheel steps", c.session->canvas().zoom.value());

    // 60 pan steps of 10 points.
    const QPointF from(1280, 720);
    mouse(*c.view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 60; ++i) {
        // Each position is reckoned from the press point, so the last move lies at -600, where the
        // release follows without moving further.
        mouse(*c.view, QEvent::MouseMove, from + QPointF(-10.0 * i, 0), Qt::LeftButton);
        c.paint();
        frameGap();
    }
    mouse(*c.view, QEvent::MouseButtonRelease, from + QPointF(-600, 0), Qt::NoButton);
    gestureEnds.push_back({"pan end to final preview", c.waitForFinal(Steady::now())});

    // A double-click back to fit.
    mouse(*c.view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(*c.view, QEvent::MouseButtonRelease, from, Qt::NoButton);
    // Events sent directly are not paired into double-clicks by Qt, so the full sequence is spelt
    // out: press, release, double-click, release.
    mouse(*c.view, QEvent::MouseButtonDblClick, from, Qt::LeftButton);
    mouse(*c.view, QEvent::MouseButtonRelease, from, Qt::NoButton);
    c.paint();
    gestureEnds.push_back({"double-click to final preview at fit", c.waitForFinal(Steady::now())});
    c.paint();

    // 72 frames in all: 10 wheel steps, 60 pan steps, and one paint before and one after the wait
    // at fit. The 95th percentile is then the sample at index 68.
    std::printf("%-52s %9.2f ms  p95 %.2f ms  (%zu frames; aim under 8 ms)\n", "paint per frame, median",
                percentile(c.paints, 0.5), percentile(c.paints, 0.95), c.paints.size());
    const int rendered = queue.lastID() - renders0, dropped = queue.droppedCount() - dropped0,
              covered = c.session->coveredPreviewRequests() - covered0;
    // The total adds submitted and covered requests. The dropped ones are shown beside them and
    // not added.
    std::printf("%-52s %9d  (submitted %d, dropped by the queue %d, answered by the screen %d)\n",
                "preview requests", rendered + covered, rendered, dropped, covered);
    for (const auto& [name, ms] : gestureEnds) {
        if (ms) std::printf("%-52s %9.1f ms\n", name, *ms);
        else std::printf("%-52s  no final preview within the wait\n", name);
    }

    // One Exposure change to the repainted final picture at fit.
    std::vector<double> exposures;
    for (int i = 0; i < 30; ++i) {
        auto recipe = c.session->recipe();
        // Alternates the sign and drifts by 0.01, giving -0.5, 0.51, -0.48, 0.53 and so on, so no
        // exposure repeats within the 30 rounds.
        recipe.light.exposure = (i % 2 ? 0.5 : -0.5) + 0.01 * i;
        // Must come before the edit, or the arrival left by the previous round would end the wait
        // at once.
        c.finalArrived.reset();
        const auto before = Steady::now();
        c.session->applyEdit(recipe, "Exposure");
        if (!runUntil([&] { return c.finalArrived.has_value(); }, std::chrono::seconds(60))) {
            std::printf("an exposure change brought no preview\n");
            return 1;
        }
        c.view->repaint();
        exposures.push_back(msBetween(before, Steady::now()));
    }
    std::printf("%-52s %9.1f ms  (aim 60 ms)\n", "Exposure change to repainted final picture, median",
                percentile(exposures, 0.5));
    c.session->save();
    return 0;
}

// Starts this program again as a child with its own scale factor, waits for it and returns its
// exit status, or 1 if it could not start or was ended by a signal.
int spawnScale(const char* self, const std::filesystem::path& photo, int scale) {
    std::string variable = "QT_SCALE_FACTOR=" + std::to_string(scale);
    std::vector<char*> environment;
    // Leaves out an inherited scale factor, since with two entries of one name it is unclear which
    // the child would read. The pointers refer to strings that live until this function returns.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QT_SCALE_FACTOR=", 16) != 0) environment.push_back(*e);
    environment.push_back(variable.data());
    environment.push_back(nullptr);
    std::string program = self, flag = "--child", path = photo.string();
    char* argv[] = {program.data(), flag.data(), path.data(), nullptr};
    pid_t child = 0;
    // /proc/self/exe names the running program whatever the working directory or `self` says;
    // `self` only becomes the child's argv[0].
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environment.data()) != 0) return 1;
    int status = 0;
    // A signal can interrupt the wait; trying again keeps the child from being left behind.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

// Plays two roles. The parent prepares the photo, times the yardstick and spawns one child per
// scale without creating a QApplication; a child, marked by --child, runs the canvas sequence.
int main(int argc, char** argv) {
    std::optional<std::filesystem::path> photo;
    bool child = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--photo") == 0 && i + 1 < argc) {
            photo = argv[++i];
        } else if (std::strcmp(argv[i], "--child") == 0 && i + 1 < argc) {
            child = true;
            photo = argv[++i];
        } else {
            std::fprintf(stderr, "usage: editor_canvas [--photo FILE]\n");
            return 2;
        }
    }
    if (!child) {
        fixtures::TemporaryFolder folder;
        const auto path = photo ? *photo : fixtures::writeBenchmarkDNG(folder);
        std::printf("photo %s\n", path.c_str());
        std::fflush(stdout);
        if (auto program = render_benchmark::yardstick()) {
            fixtures::TemporaryFolder copies;
            // dcraw_emu writes its result beside its input, so it works on a copy and leaves the
            // photo's own folder alone.
            const auto copy = copies.path() / path.filename();
            std::filesystem::copy_file(path, copy);
            // This run's timing is dropped; the printed one is the second, when the file has
            // already been read once.
            render_benchmark::runYardstick(*program, {"-h", "-w", "-T"}, copy);
            render_benchmark::printTiming("dcraw_emu -h -w -T (half)",
                                          render_benchmark::runYardstick(*program, {"-h", "-w", "-T"}, copy));
        } else {
            std::printf("dcraw_emu is not installed: no yardstick\n");
        }
        // Empties the buffer before the children write to the same output, so the lines stay in
        // order when it goes to a file or pipe.
        std::fflush(stdout);
        int status = 0;
        // The scales run one after the other, the second even if the first failed, and either
        // failure makes the result nonzero. The temporary folder outlives both.
        for (int scale : {1, 2}) status |= spawnScale(argv[0], path, scale);
        return status;
    }
    // Has to be set before QApplication is constructed, which picks the platform plugin; a value
    // already in the environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    main_thread_benchmark::runMainTasksOnEventLoop();
    fixtures::TemporaryFolder folder;
    const int status = runScale(*photo, folder.path());
    std::fflush(stdout);
    // By now the session and view inside runScale are gone, while the application object still
    // exists.
    platform::dispatch::MainExecutor::bind({});
    return status;
}
