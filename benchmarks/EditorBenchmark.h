#pragma once

// What the editor benchmarks share: a session of the application's processor on the photo,
// its sidecars in the folder, shown on the editor's 1200 x 800 point canvas at scale 2, loaded
// and settled (no render or analysis running).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "VodazVivo/session/EditorSession.h"
#include "benchmarks/MainThreadBenchmark.h"
#include "tests/support/NoSegmentation.h"

namespace main_thread_benchmark {

// Null, with a line saying so, when the photo does not load.
inline std::shared_ptr<vodaz::EditorSession> loadedEditorSession(const std::filesystem::path& photo,
                                                                 const std::filesystem::path& folder) {
    auto processor = std::make_shared<const tessaly::PhotoProcessor>(tessaly::makeApplicationPhotoProcessor());
    brenlo::SidecarStore sidecars(folder / "Sidecars", [](const std::filesystem::path&) { return true; });
    auto session = vodaz::EditorSession::make(photo, processor, sidecars,
                                              std::make_shared<test_support::NoSegmentation>(), std::nullopt, nullptr);
    // The editor's canvas, so each live change asks for a preview as it does there.
    auto canvas = session->canvas();
    canvas.viewportSize = {1200, 800};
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

} // namespace main_thread_benchmark
