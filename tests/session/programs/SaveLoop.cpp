// Saves the photo's document with contrast 1, 2, ... 100, 1, ... until killed; writes one byte
// to standard output after the first save. Arguments: photo, store root, settings folder.

#include <unistd.h>

#include "SessionTestSupport.h"

// Returns 2 for a wrong number of arguments and 1 when the load, a save or the first write fails.
// Otherwise it does not return.
int main(int argc, char** argv) {
    if (argc != 4) return 2;
    QCoreApplication app(argc, argv);
    platform::dispatch::MainExecutor::adoptCurrentThread();
    platform::dispatch::MainExecutor::bind([](platform::dispatch::Task task) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    });
    QCoreApplication::setOrganizationName("VodazTests");
    QCoreApplication::setApplicationName("session_save_loop");
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Keeps the settings a save may write out of the user's own.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, argv[3]);

    auto engine = std::make_shared<session_tests::CountingEngine>(session_tests::bitmapCapabilities());
    auto processor = std::make_shared<tessaly::PhotoProcessor>(
        engine, tessaly::ImagePipeline(std::make_shared<tessaly::CoreImageMaskRenderer>(), nullptr),
        tessaly::CoreImageRenderer(tessaly::RenderContext::shared()), std::make_shared<tessaly::ImageAnalyzer>(),
        nullptr);
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    vodaz::EditorSession::Services services;
    services.clock = clock;
    services.isOnProtectedMedia = [](const std::filesystem::path&) { return false; };
    services.embeddedPreview = [](const std::filesystem::path&, int) {
        return std::optional<platform::image::BitmapImage>();
    };
    auto session = vodaz::EditorSession::make(
        argv[1], processor, brenlo::SidecarStore(argv[2], [](const std::filesystem::path&) { return false; }),
        std::make_shared<session_tests::NoSegmentation>(), std::nullopt, nullptr, services);
    // Only a loaded session saves.
    QCoro::waitFor(session->load());
    if (!session->isLoaded()) return 1;

    for (long i = 0;; ++i) {
        auto recipe = session->recipe();
        // Runs from 1 to 100 and starts over: i = 99 gives 100 and i = 100 gives 1. Neighbouring
        // saves always differ, so each one writes new content.
        recipe.light.contrast = double(i % 100 + 1);
        session->setRecipe(recipe);
        session->scheduleSave(true);
        // Nothing moves this clock but the loop. Advancing by 0 runs the immediate save within the
        // call, so its status can be read on the next line.
        clock->advance(std::chrono::nanoseconds(0));
        if (session->saveStatus().state != brenlo::EditSaveStatus::State::saved) return 1;
        // Sent only after a save has succeeded, so a reader of the byte knows a document exists.
        // write() does not buffer in the process, so a kill cannot lose it.
        if (i == 0 && ::write(STDOUT_FILENO, "s", 1) != 1) return 1;
    }
}
