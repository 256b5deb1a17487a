/*
 * Runs toolbox calls for the tests and collects how they end. A call is started as a coroutine
 * that writes its reply or its failure into a shared Running record, and the blocking helpers wait
 * for that record to be done. The fixture owns the model and the toolbox built over it, and keeps
 * each started call until tear-down, where one still running fails the test. The other helpers
 * write small photos, open them and read back what was stored.
 */
#include "tests/agenttoolbox/AgentToolboxSupport.h"

#include <QCoreApplication>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"

namespace toolbox_tests {

namespace {

// Both parameters are taken by value, so the coroutine keeps the record alive even when the test
// drops its pointer. An exception becomes text here and does not reach the test. The done flag is
// set last, so text and error are final once it is true.
QCoro::Task<> record(QCoro::Task<Reply> task, std::shared_ptr<Running> running) {
    try {
        const auto reply = co_await task;
        // An empty reply, or one whose first item is not text, leaves the text empty.
        if (!reply.empty() && reply.front().textValue()) running->text = *reply.front().textValue();
    } catch (const std::exception& error) {
        running->error = error.what();
    }
    running->done = true;
}

} // namespace

void ToolboxTest::SetUp() {
    AppModelTest::SetUp();
    vodaz::AppModel::Services services;
    services.clock = clock;
    model = makeModel(std::move(services));
    toolbox = std::make_unique<AgentToolbox>(*model);
}

void ToolboxTest::TearDown() {
    for (const auto& call : running) EXPECT_TRUE(call->done) << "a call was left running";
    running.clear();
    // The toolbox works on a reference to the model, so it has to go first.
    toolbox.reset();
    model.reset();
    AppModelTest::TearDown();
}

// The old toolbox is destroyed together with its background sessions, so rows are set before any
// call is started or session made.
void ToolboxTest::useRows(std::vector<AgentToolbox::Row> rows) {
    toolbox = std::make_unique<AgentToolbox>(*model, std::move(rows));
}

// A QCoro task runs at once up to its first suspension, so a call that never waits is already done
// when this returns.
std::shared_ptr<Running> ToolboxTest::start(const std::string& name, Object arguments) {
    auto call = std::make_shared<Running>();
    call->task = record(toolbox->call(name, std::move(arguments)), call);
    running.push_back(call);
    return call;
}

void ToolboxTest::finish(const Running& call) { EXPECT_TRUE(app_tests::waitUntil([&] { return call.done; })); }

std::string ToolboxTest::call(const std::string& name, Object arguments) {
    const auto call = start(name, std::move(arguments));
    finish(*call);
    // The name is printed with a mismatch, since one test may make several calls.
    EXPECT_EQ(call->error, "") << name;
    return call->text;
}

// The mirror of call(): a reply is the unexpected outcome, so the text must be empty and the
// message is returned.
std::string ToolboxTest::failure(const std::string& name, Object arguments) {
    const auto call = start(name, std::move(arguments));
    finish(*call);
    EXPECT_EQ(call->text, "") << name << " replied";
    return call->error;
}

Path ToolboxTest::jpeg(const std::string& name) {
    const auto path = photos() / name;
    app_tests::writePhoto(path);
    return path;
}

Path ToolboxTest::png(const std::string& name) {
    const auto path = photos() / name;
    fixtures::writeBitmap(path, fixtures::patchScene(24, 16), fixtures::BitmapFormat::png8, {});
    return path;
}

Path ToolboxTest::dng(const std::string& name) {
    const auto path = photos() / name;
    fixtures::writeFile(path, fixtures::makeDNG(fixtures::patchScene(32, 24), {}));
    return path;
}

void ToolboxTest::openLibrary() { QCoro::waitFor(model->library().openFolder(photos(), false)); }

std::shared_ptr<vodaz::EditorSession> ToolboxTest::openInEditor(const Path& photo) {
    return app_tests::openEditor(*model, photo, true, clock);
}

void editPending(vodaz::EditorSession& session, double exposure) {
    auto recipe = session.recipe();
    recipe.light.exposure = exposure;
    session.setRecipe(recipe);
    session.scheduleSave(false);
}

// No stored document gives nullopt, which keeps it apart from a stored exposure of 0.
std::optional<double> ToolboxTest::storedExposure(const Path& photo) const {
    const auto stored = model->sidecars().load(photo);
    if (!stored) return std::nullopt;
    return stored->recipe.light.exposure;
}

std::shared_ptr<vodaz::EditorSession> ToolboxTest::backgroundSession(const Path& photo) {
    return QCoro::waitFor(toolbox->session(photo));
}

// The extra rows follow the standard ones and are moved out of the argument, which is the
// function's own copy.
std::vector<AgentToolbox::Row> standardRowsAnd(std::vector<AgentToolbox::Row> extra) {
    auto rows = AgentToolbox::standardRows();
    rows.insert(rows.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
    return rows;
}

} // namespace toolbox_tests
