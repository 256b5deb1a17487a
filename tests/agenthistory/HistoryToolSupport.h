#pragma once

// History, rating and preset tools on generated photos, with the window's undo manager attached
// to the model, and calls that can also go through the agent server's dispatcher (its gate and
// its undo grouping), as the bridge's calls do.

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "Olvani/AgentRequest.h"
#include "VodazVivo/agent-service/AgentServer.h"
#include "VodazVivo/app/AppModel.h"
#include "platform/undo/UndoManager.h"
#include "tests/agentedits/EditToolSupport.h"

namespace toolbox_tests {

// A folder made read-only by a bind mount of itself; needs root. Unmounted at the end.
class ReadOnlyFolder {
public:
    // Why the folder could not be made read-only; none once it is.
    std::optional<std::string> mount(const Path& folder) {
        if (::geteuid() != 0) return "a read-only bind mount needs root";
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("bind mount refused: ") + std::strerror(errno);
        folder_ = folder;
        if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("read-only remount refused: ") + std::strerror(errno);
        return std::nullopt;
    }
    ~ReadOnlyFolder() {
        if (folder_) ::umount2(folder_->c_str(), MNT_DETACH);
    }

private:
    std::optional<Path> folder_;
};

inline std::string contents(const Path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class HistoryToolFixture : public EditToolFixture {
protected:
    void SetUp() override {
        EditToolFixture::SetUp();
        // The agent socket of these tests lives in the test's own folder.
        std::filesystem::create_directories(folder.path() / "runtime");
        setenv("XDG_RUNTIME_DIR", (folder.path() / "runtime").c_str(), 1);
    }
    void TearDown() override {
        if (model) {
            model->agent().stop();
            model->setUndoManager(nullptr);
        }
        EditToolFixture::TearDown();
    }

    // The window's undo manager, handed to the model and through it to the editor's session.
    void attachUndo() { model->setUndoManager(&undo); }

    // A call as the bridge makes it: validated, through the gate and the undo grouping of the
    // agent server, run by the server's own toolbox. The reply's text, or the error's.
    std::string dispatch(const std::string& name, Object arguments, bool* failed = nullptr) {
        auto& server = model->agent();
        if (!server.isRunning()) {
            server.setToolboxFactory([](vodaz::AppModel& app) { return std::make_unique<AgentToolbox>(app); });
            server.start(*model);
        }
        EXPECT_TRUE(server.isRunning());
        const olvani::AgentRequest request{++requestID, server.token(), name, JSONValue(std::move(arguments)), {}};
        const auto response = QCoro::waitFor(server.handle(request, -1));
        if (failed) *failed = response.isError;
        else EXPECT_FALSE(response.isError) << name;
        if (response.content.empty() || !response.content.front().textValue()) return "";
        return *response.content.front().textValue();
    }

    platform::undo::UndoManager undo;
    std::int64_t requestID = 0;
};

class HistoryToolTest : public HistoryToolFixture, public ::testing::WithParamInterface<Where> {
protected:
    void SetUp() override {
        HistoryToolFixture::SetUp();
        prepare(GetParam());
        attachUndo();
    }
};

class EditorHistoryToolTest : public HistoryToolFixture {
protected:
    void SetUp() override {
        HistoryToolFixture::SetUp();
        prepare(Where::editor);
        attachUndo();
    }
};

class BackgroundHistoryToolTest : public HistoryToolFixture {
protected:
    void SetUp() override {
        HistoryToolFixture::SetUp();
        prepare(Where::background);
        attachUndo();
    }
};

} // namespace toolbox_tests
