/*
 * Provides the ground the suite runs on: an application with its own configuration folder, files
 * to read, and fakes that a test can stop halfway. Each fake hands the model a function that
 * shares its counters, records and gate through shared pointers, so the test can watch and steer
 * calls running on pool threads. Harness ties these to a model with a manual clock. A test starts
 * a task, advances the clock or opens a gate, and then lets run() turn the event loop until the
 * task is ready.
 */
#include "tests/exportsheet/ExportSheetSupport.h"

#include <cstdlib>
#include <fstream>

#include <QCoreApplication>
#include <QThreadPool>

namespace exportsheet_tests {

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static const fixtures::TemporaryFolder home;
    // Set before the application is created, so that settings are looked up in the temporary
    // folder and not in the user's own. The folder is static and lasts until the process ends.
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // must outlast this call.
    static int argc = 1;
    static char name[] = "exportsheet_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: a held call of the last test may still be ending when the process exits.
    new QCoreApplication(argc, argv);
}

void settle() {
    // Delivered events can start pool work, whose end can post further events, so one pass is not
    // enough. The wait has no time limit: do not call this while a gate holds a pool thread.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
    }
    QCoreApplication::processEvents();
}

void writePhoto(const Path& path, std::uint32_t width, std::uint32_t height) {
    // Only a 16 x 12 scene is encoded, so a photo claiming 24 million pixels costs no more than a
    // tiny one. It suits tests that read the header, not ones that need the pixels.
    fixtures::writeFile(path, fixtures::withClaimedSize(fixtures::encodeJPEG(fixtures::patchScene(16, 12)), width,
                                                        height));
}

void writePicture(const Path& path) {
    fixtures::writeBitmap(path, fixtures::patchScene(8, 6), fixtures::BitmapFormat::png8, {});
}

void writeText(const Path& path, const std::string& text) { std::ofstream(path) << text; }

std::vector<std::string> names(const std::vector<Path>& urls) {
    std::vector<std::string> result;
    for (const auto& url : urls) result.push_back(url.filename().string());
    return result;
}

void Gate::hold() {
    std::lock_guard guard(lock_);
    held_ = true;
}

void Gate::release() {
    {
        std::lock_guard guard(lock_);
        held_ = false;
    }
    // Notifying after the lock is dropped lets the woken threads take it at once.
    opened_.notify_all();
}

void Gate::pass() {
    std::unique_lock guard(lock_);
    ++waiting_;
    // The wait gives up the lock, so waiting() and release() work meanwhile. An open gate returns
    // immediately, and the condition also covers spurious wake-ups.
    opened_.wait(guard, [this] { return !held_; });
    --waiting_;
}

int Gate::waiting() const {
    std::lock_guard guard(lock_);
    return waiting_;
}

HeldPool::HeldPool() {
    gate_.hold();
    auto* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // One blocked call for each thread fills the pool; anything started later stays queued. The
    // gate is held beforehand, so none of these calls can slip through.
    for (int i = 0; i < threads; ++i) pool->start([this] { gate_.pass(); });
    if (!waitUntil([&] { return gate_.waiting() == threads; })) throw std::runtime_error("the pool was not held");
}

HeldPool::~HeldPool() { release(); }

void HeldPool::release() {
    // Tests release explicitly and the destructor does so again, so the second call must do
    // nothing.
    if (released_) return;
    released_ = true;
    gate_.release();
}

Model::FileSizeEstimator FakeProcessor::estimator() const {
    // The byte table is copied now, so later changes to it do not reach this function. The call
    // and its recipe are recorded before the gate, which lets a test see them while the call is
    // held.
    return [bytes = bytes, gate = gate, calls = calls, recipes = recipes, lock = lock](
               const Path& photo, const std::optional<veldra::EditRecipe>& recipe, const tessaly::ExportSettings&,
               double sampleLongEdge, const platform::dispatch::CancellationToken&) -> std::int64_t {
        ++*calls;
        {
            std::lock_guard guard(*lock);
            recipes->push_back(recipe);
        }
        gate->pass();
        if (sampleLongEdge != Model::sampleLongEdge) throw std::runtime_error("unexpected sample size");
        const auto found = bytes.find(photo.filename().string());
        if (found == bytes.end()) throw std::runtime_error("cannot encode");
        return found->second;
    };
}

Model::DocumentLoader FakeStore::loader() const {
    return [documents = documents, unreadable = unreadable,
            loads = loads](const Path& photo) -> std::optional<veldra::RecipeDocument> {
        ++*loads;
        const auto name = photo.filename().string();
        // Checked first, so a name listed as unreadable throws even if it also has a document.
        if (unreadable.contains(name)) throw std::runtime_error("damaged");
        if (const auto found = documents.find(name); found != documents.end()) return found->second;
        return std::nullopt;
    };
}

Model::ProtectedMediaTest FakeVolumes::test() const {
    // The set of folders is shared and not copied, because Harness installs this function before a
    // test fills the set. Fill it before a check is started.
    return [folders = protectedFolders, gate = gate, lock = lock, probed = probed](const Path& folder) {
        {
            std::lock_guard guard(*lock);
            probed->push_back(folder);
        }
        const bool isProtected = folders->contains(folder);
        if (isProtected) gate->pass();
        return isProtected;
    };
}

std::vector<Path> FakeVolumes::probes() const {
    std::lock_guard guard(*lock);
    return *probed;
}

Harness::Harness(std::vector<Path> urls, tessaly::ExportSettings settings, tessaly::ExportLook look)
    : clock(std::make_shared<platform::dispatch::ManualClock>()) {
    // The model needs the application's event loop, so this comes before its creation.
    ensureApplication();
    model = std::make_unique<Model>(std::move(urls), std::move(settings), look, clock);
    model->setProtectedMediaTest(volumes.test());
}

Harness::~Harness() {
    // The order matters: a probe held at the gate would block waitForDone forever, and the model
    // goes before the last events are delivered. Only the volume gate is opened here; a test that
    // holds a processor's gate must release it itself.
    volumes.gate->release();
    model.reset();
    clock->discardPending();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

void Harness::add(std::vector<Path> urls) { run(model->addSources(std::move(urls))); }

void Harness::run(QCoro::Task<> task) {
    // The clock is not advanced here, so a task still waiting for a delay does not end and leads
    // to the throw.
    if (!waitUntil([&] { return task.isReady(); })) throw std::runtime_error("the task did not end");
}

} // namespace exportsheet_tests
