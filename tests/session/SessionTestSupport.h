/*
 * Lets a test drive a whole editor session by hand. The fixture's makeSession joins the fake
 * engine, the processor, the store and the clock into a session; load gives it a canvas and waits
 * until it is ready. Work then moves in three places, each with its own push: timed tasks when the
 * clock advances, reads in the thread pool through finishReads, and renders through finishRenders.
 * Results reach the main thread only while its event loop turns, because the executor posts them
 * there. The fakes are set up through their public fields and record what they were asked.
 */
#pragma once

// An editor session over the real processor, pipeline and sidecar store, with an engine that
// draws one colour and records each decode, a manual clock, and Qt's event loop as the main
// thread's executor.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

#include "Tessaly/processing/ImageAnalyzer.h"
#include "Tessaly/processing/PhotoProcessor.h"
#include "Tessaly/render/MaskRenderer.h"
#include "Tessaly/render/RAWEngineError.h"
#include "Tessaly/render/RenderContext.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainExecutor.h"
#include "tests/support/NoSegmentation.h"

namespace session_tests {

// One decode as it was asked for. The scale multiplies the full pixel size, so 0.5 of 600 x 400
// means 300 x 200.
struct Decode {
    double scale;
    tessaly::RenderQuality quality;
};

// Capabilities as configured (or a decoding failure); decodes of one colour at the asked scale.
class CountingEngine : public tessaly::RAWProcessing {
public:
    explicit CountingEngine(tessaly::SourceCapabilities capabilities) : capabilities_(std::move(capabilities)) {}

    // Read by both capabilities and decode, so setting it after a load makes the later decodes
    // fail. It is atomic because a decode may be running on another thread meanwhile.
    std::atomic<bool> undecodable{false};
    // What neutralWhiteBalance gives; set before the session uses it.
    std::optional<tessaly::NeutralWhiteBalance> neutral;
    // When set, decodes wait for it.
    std::optional<std::shared_future<void>> gate;

    // Gives a copy made under the lock, so a test can walk the list while decodes go on adding to
    // it.
    std::vector<Decode> decodes() const {
        std::lock_guard lock(mutex_);
        return decodes_;
    }

    tessaly::SourceCapabilities capabilities(const std::filesystem::path& url) override {
        if (undecodable) throw tessaly::RAWEngineError::unreadable(url.filename().string());
        return capabilities_;
    }
    tessaly::DecodedImage decode(const std::filesystem::path& url, const veldra::EditRecipe&, double scale,
                                 tessaly::RenderQuality quality) override {
        // The wait comes before the check and the record: a held decode is not yet in decodes(),
        // and undecodable set during the wait still makes it fail. A test must release the gate
        // before it drains the renders, or the drain would wait for ever.
        if (gate) gate->wait();
        if (undecodable) throw tessaly::RAWEngineError::unreadable(url.filename().string());
        {
            // The lock covers only the list, so the pixels of several decodes can be made at the
            // same time.
            std::lock_guard lock(mutex_);
            decodes_.push_back({scale, quality});
        }
        // Rounded, and at least 1, so a tiny scale never gives an empty image: 400 x 0.001 = 0.4
        // rounds to 0 and becomes 1.
        const auto w = std::int64_t(std::max(1.0, std::round(capabilities_.pixelSize.width * scale)));
        const auto h = std::int64_t(std::max(1.0, std::round(capabilities_.pixelSize.height * scale)));
        std::vector<float> pixels(std::size_t(w * h * 4), 0.4f);
        // Every fourth float, from index 3, is alpha; setting it to 1 makes the grey opaque.
        for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 1;
        return tessaly::DecodedImageMaker::make(platform::image::Image::fromRGBAFloat(w, h, std::move(pixels)), scale,
                                                capabilities_.kind, false, false);
    }
    bool canDecode(const std::filesystem::path&) override { return true; }
    std::optional<tessaly::NeutralWhiteBalance> neutralWhiteBalance(const std::filesystem::path&,
                                                                    platform::image::Point,
                                                                    const veldra::EditRecipe&) override {
        return neutral;
    }

private:
    tessaly::SourceCapabilities capabilities_;
    // Mutable so that the const decodes() can take the lock.
    mutable std::mutex mutex_;
    std::vector<Decode> decodes_;
};

using test_support::NoSegmentation;

// Mattes as configured: a matte, none, or a failure with a text; counts its calls.
class FakeSegmentation : public tessaly::SegmentationProviding {
public:
    // A default result is a found matte. A failure text takes precedence over found, which is why
    // fails() can leave found true.
    struct Result {
        bool found = true;
        std::optional<std::string> failure;

        static Result matte() { return {true, std::nullopt}; }
        static Result nothing() { return {false, std::nullopt}; }
        static Result fails(std::string text) { return {true, std::move(text)}; }
    };
    Result sky;
    Result subject;
    // Raised before the answer is worked out, so calls that throw or find nothing count too.
    // Mutable because the matte methods are const.
    mutable std::atomic<int> skyCalls{0};
    mutable std::atomic<int> subjectCalls{0};

    std::string skyTechnique() const override { return "fake"; }
    std::string subjectTechnique() const override { return "fake"; }
    std::optional<platform::image::Image> skyMatte(const platform::image::BitmapImage& image) const override {
        ++skyCalls;
        return answer(sky, image);
    }
    std::optional<platform::image::Image> subjectMatte(const platform::image::BitmapImage& image) const override {
        ++subjectCalls;
        return answer(subject, image);
    }

private:
    static std::optional<platform::image::Image> answer(const Result& result, const platform::image::BitmapImage& image) {
        if (result.failure) throw std::runtime_error(*result.failure);
        if (!result.found) return std::nullopt;
        // A matte of the image's own size with 1 in each channel, so it covers the whole picture.
        std::vector<float> pixels(std::size_t(image.width * image.height * 4), 1.0f);
        return platform::image::Image::fromRGBAFloat(image.width, image.height, std::move(pixels));
    }
};

// The default size is 3:2, and crop expectations such as 2/3 for a square rest on it.
inline tessaly::SourceCapabilities bitmapCapabilities(platform::image::Size size = {600, 400}) {
    return tessaly::SourceCapabilities(tessaly::SourceKind::bitmap, size);
}

inline std::shared_ptr<platform::image::BitmapImage> picture(std::int64_t width = 8, std::int64_t height = 6) {
    auto bitmap = std::make_shared<platform::image::BitmapImage>();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bytesPerRow = std::size_t(width) * 4;
    // Rows have no padding: 8 x 6 gives 32 bytes a row and 192 in all, with alpha at 200 like the
    // colours.
    bitmap->bytes.assign(bitmap->bytesPerRow * std::size_t(height), 200);
    return bitmap;
}

// Counts a signal.
struct Counter {
    int count = 0;
    template <typename Sender, typename Signal>
    Counter(Sender& sender, Signal signal) {
        // The connection has no receiver object and lasts as long as the sender. The counter must
        // therefore stay in place until the sender has stopped signalling.
        QObject::connect(&sender, signal, [this] { ++count; });
    }
};

// One QCoreApplication for the whole run; the main executor posts into its event loop, and
// settings live in a temporary folder.
class SessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // This runs once for each suite built on the fixture, but a process may have only one
        // application. It is left alive on purpose, and its arguments are static because Qt keeps
        // referring to them.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "session_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        platform::dispatch::MainExecutor::adoptCurrentThread();
        platform::dispatch::MainExecutor::bind([](platform::dispatch::Task task) {
            // Queued, so a task never runs inside the call that posts it, even from the main
            // thread; it waits for the next turn of the event loop.
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
        });
        // Static, so the folder outlives the first suite and later ones keep using the same path.
        static QTemporaryDir settingsFolder;
        // QSettings() finds its file by these two names, the default format and the path, so all
        // four are set before the first one is made.
        QCoreApplication::setOrganizationName("VodazTests");
        QCoreApplication::setApplicationName("session_tests");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    }
    static void TearDownTestSuite() { platform::dispatch::MainExecutor::bind({}); }

    // A pending task (a save, a notice's end) holds its session, which holds the clock.
    void TearDown() override { clock->discardPending(); }

    void SetUp() override {
        // The settings file is shared by the tests of a run. Without this, a tip flag left by one
        // test would hide the tip in the next.
        QSettings().clear();
        photo = std::filesystem::path(folder.path().toStdString()) / "photo.dng";
        // The fake engine never opens the photo, so a few bytes will do.
        std::ofstream(photo) << "photo";
    }

    // A new object on each call, but over the same root, so a test reads what its sessions wrote
    // and the other way round.
    brenlo::SidecarStore store() const {
        return brenlo::SidecarStore(std::filesystem::path(folder.path().toStdString()) / "Sidecars",
                                    [](const std::filesystem::path&) { return false; });
    }

    std::shared_ptr<vodaz::EditorSession> makeSession(tessaly::SourceCapabilities capabilities,
                                                      std::optional<veldra::RecipeDocument> unsaved = std::nullopt,
                                                      vodaz::EditorSession::Picture placeholder = nullptr,
                                                      vodaz::EditorSession::Services services = {}) {
        engine = std::make_shared<CountingEngine>(std::move(capabilities));
        // Copied now: changing the fixture's flag later does not reach this engine, only
        // engine->undecodable does. Both engine and processor belong to the newest session.
        engine->undecodable = undecodable;
        processor = std::make_shared<tessaly::PhotoProcessor>(
            engine, tessaly::ImagePipeline(std::make_shared<tessaly::CoreImageMaskRenderer>(), nullptr),
            tessaly::CoreImageRenderer(tessaly::RenderContext::shared()), std::make_shared<tessaly::ImageAnalyzer>(),
            nullptr);
        // Only what the test left empty is filled in, so sessions share the fixture's clock unless
        // given another, and one advance moves them all.
        if (!services.clock) services.clock = clock;
        if (!services.embeddedPreview) services.embeddedPreview = [](const std::filesystem::path&, int) {
            return std::optional<platform::image::BitmapImage>();
        };
        return vodaz::EditorSession::make(photo, processor, store(), segmentation,
                                          std::move(unsaved), std::move(placeholder), std::move(services));
    }

    // Loads on a canvas of the given width (100 x 80 points by default).
    static void load(vodaz::EditorSession& session, double canvasWidth = 100) {
        auto canvas = session.canvas();
        canvas.viewportSize = {canvasWidth, 80};
        session.setCanvas(canvas);
        // Turns the event loop while it waits, which the load needs to get its results on this
        // thread.
        QCoro::waitFor(session.load());
    }

    // Turns the event loop until the session's render queue has nothing left.
    static void finishRenders(vodaz::EditorSession& session) {
        // Sleeps until an event arrives instead of spinning, so it counts on a finished render
        // posting one. The last pass delivers what the final render left behind.
        while (session.renderQueue().isBusy())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
    }

    // Lets the reads still running in the pool finish and their results arrive.
    static void finishReads() {
        QThreadPool::globalInstance()->waitForDone();
        // Handling one result can post another event, so a single pass may not be enough.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    veldra::RecipeDocument document(veldra::EditRecipe recipe, veldra::PhotoAnnotations annotations = {}) const {
        return veldra::RecipeDocument(store().sourceReference(photo), std::move(recipe), annotations);
    }

    QTemporaryDir folder;
    std::filesystem::path photo;
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    // The next session's engine fails to read the photo.
    bool undecodable = false;
    // The next session's segmentation provider.
    std::shared_ptr<const tessaly::SegmentationProviding> segmentation = std::make_shared<NoSegmentation>();
    std::shared_ptr<CountingEngine> engine;
    std::shared_ptr<tessaly::PhotoProcessor> processor;
};

} // namespace session_tests
