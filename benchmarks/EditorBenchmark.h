#pragma once

// What the editor benchmarks share: a session of the application's processor on the photo,
// its sidecars in the folder, shown on the editor's canvas (1200 x 800 points unless given) at
// scale 2, loaded and settled (no render or analysis running); and a left-button mouse event.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "VodazVivo/session/EditorSession.h"
#include "benchmarks/MainThreadBenchmark.h"
#include "tests/support/NoSegmentation.h"

namespace main_thread_benchmark {

// Null, with a line saying so, when the photo does not load.
inline std::shared_ptr<vodaz::EditorSession> loadedEditorSession(const std::filesystem::path& photo,
                                                                 const std::filesystem::path& folder,
                                                                 vodaz::CanvasState::Size viewport = {1200, 800}) {
    auto processor = std::make_shared<const tessaly::PhotoProcessor>(tessaly::makeApplicationPhotoProcessor());
    brenlo::SidecarStore sidecars(folder / "Sidecars", [](const std::filesystem::path&) { return true; });
    auto session = vodaz::EditorSession::make(photo, processor, sidecars,
                                              std::make_shared<test_support::NoSegmentation>(), std::nullopt, nullptr);
    // The editor's canvas, so each live change asks for a preview as it does there.
    auto canvas = session->canvas();
    canvas.viewportSize = viewport;
    canvas.displayScale = 2;
    session->setCanvas(canvas);
    auto loading = session->load();
    if (!runUntil([&] { return loading.isReady(); }, std::chrono::seconds(300)) || !session->isLoaded()) {
        std::printf("the photo did not load\n");
        return nullptr;
    }
    runUntil([&] { return !session->isRendering() && !session->isAnalyzing(); }, std::chrono::seconds(300));
    return session;
}

// A press or release of the left button, or a move while it is held.
inline void send(QWidget& widget, QEvent::Type type, QPointF position) {
    QMouseEvent event(type, position, widget.mapToGlobal(position),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

} // namespace main_thread_benchmark
