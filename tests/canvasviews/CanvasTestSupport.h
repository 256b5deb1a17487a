#pragma once

// Canvas views over real editor sessions, offscreen: the session tests' engine that draws one
// colour, or the application's processor on a real photograph, in a QApplication.

#include <QApplication>
#include <QDir>
#include <QTest>

#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "VodazVivo/canvas/views/ImageCanvasView.h"
#include "tests/session/SessionTestSupport.h"

namespace canvas_tests {

using Path = std::filesystem::path;
using vodaz::CanvasState;
using vodaz::CompareMode;
using vodaz::EditorSession;
using vodaz::EditorTool;
using vodaz::ZoomLevel;

// What the canvas asked of the application model.
struct RecordedCommands {
    std::vector<int> moves;
    std::vector<veldra::PhotoFlag> flags;
    std::vector<int> ratings;

    vodaz::CanvasCommands commands() {
        return {[this](int offset) { moves.push_back(offset); },
                [this](veldra::PhotoFlag flag) { flags.push_back(flag); },
                [this](int stars) { ratings.push_back(stars); }};
    }
};

// The widgets' application, made before the session tests would make a core one.
inline void ensureApplication() {
    if (QCoreApplication::instance()) return;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "canvasviews_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

inline void saveScreenshot(QWidget& widget, const char* name) {
    QDir().mkpath(SCREENSHOT_FOLDER);
    widget.grab().save(QString(SCREENSHOT_FOLDER) + "/" + name + ".png");
}

class CanvasTest : public session_tests::SessionTest {
protected:
    static void SetUpTestSuite() {
        ensureApplication();
        session_tests::SessionTest::SetUpTestSuite();
    }

    // A loaded session of a 600 x 400 photo whose first render is done and shown.
    std::shared_ptr<EditorSession> loadedSession(platform::image::Size size = {600, 400}) {
        auto session = makeSession(session_tests::bitmapCapabilities(size));
        load(*session, 100);
        finishReads();
        clock->advance(std::chrono::seconds(1));
        finishRenders(*session);
        return session;
    }

    // A loaded session of a real photograph through the application's processor.
    std::shared_ptr<EditorSession> photoSession(const char* name = "building.jpg") {
        const Path source = Path("/usr/share/doc/opencv-doc/examples/data") / name;
        const Path copy = Path(folder.path().toStdString()) / name;
        std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
        EditorSession::Services services;
        services.clock = clock;
        auto session = EditorSession::make(
            copy, std::make_shared<tessaly::PhotoProcessor>(tessaly::makeApplicationPhotoProcessor()), store(),
            std::make_shared<session_tests::NoSegmentation>(), std::nullopt, nullptr, services);
        QCoro::waitFor(session->load());
        finishReads();
        return session;
    }

    // A canvas of the given size for the session, shown offscreen.
    std::unique_ptr<vodaz::ImageCanvasView> showCanvas(std::shared_ptr<EditorSession> session, int width = 400,
                                                       int height = 300) {
        auto view = std::make_unique<vodaz::ImageCanvasView>(session, recorded.commands(), clock);
        view->resize(width, height);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }

    // Runs pending renders to the end, settle renders included.
    void settle(EditorSession& session) {
        for (int i = 0; i < 3; ++i) {
            clock->advance(std::chrono::seconds(1));
            finishRenders(session);
        }
        finishReads();
    }

    RecordedCommands recorded;
};

} // namespace canvas_tests
