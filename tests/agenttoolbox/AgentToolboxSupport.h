#pragma once

// A real application model on the manual clock with a toolbox over it, generated photos in a
// library folder, and calls that can be left running while others go on.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/session/EditorSession.h"
#include "tests/app/AppModelSupport.h"

namespace toolbox_tests {

using app_tests::Path;
using olvani::JSONValue;
using vodaz::AgentToolbox;
using Object = JSONValue::Object;
using Reply = AgentToolbox::Reply;

// A point a scripted tool waits at until the test opens it.
class Gate {
public:
    Gate() { promise_->start(); }
    QFuture<void> future() const { return future_; }
    void open() { promise_->finish(); }

private:
    std::shared_ptr<QPromise<void>> promise_ = std::make_shared<QPromise<void>>();
    QFuture<void> future_ = promise_->future();
};

// A call left running: done once it replied or failed.
struct Running {
    bool done = false;
    std::string text;   // the first text item of the reply
    std::string error;  // the failure's message
    QCoro::Task<> task;
};

class ToolboxTest : public app_tests::AppModelTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the toolbox with one that runs these rows.
    void useRows(std::vector<AgentToolbox::Row> rows);

    // The reply's one text; fails the test when the call throws.
    std::string call(const std::string& name, Object arguments = {});
    // The message of the call's failure; fails the test when it replies.
    std::string failure(const std::string& name, Object arguments = {});
    // Starts the call and returns while it waits.
    std::shared_ptr<Running> start(const std::string& name, Object arguments = {});
    void finish(const Running& running);

    // A small photo in the library folder (not opened).
    Path jpeg(const std::string& name);
    Path png(const std::string& name);
    Path dng(const std::string& name);
    void openLibrary();
    // The photo in the editor, loaded.
    std::shared_ptr<vodaz::EditorSession> openInEditor(const Path& photo);
    // The exposure of the stored edit document; none without one.
    std::optional<double> storedExposure(const Path& photo) const;
    // The background session of the photo, made outside any call (so nothing flushes it).
    std::shared_ptr<vodaz::EditorSession> backgroundSession(const Path& photo);

    std::unique_ptr<vodaz::AppModel> model;
    std::unique_ptr<AgentToolbox> toolbox;
    std::vector<std::shared_ptr<Running>> running;
};

// Sets the exposure and leaves the save pending (the manual clock is not advanced).
void editPending(vodaz::EditorSession& session, double exposure);

// A copy of the standard rows plus extra ones.
std::vector<AgentToolbox::Row> standardRowsAnd(std::vector<AgentToolbox::Row> extra);

} // namespace toolbox_tests
