#pragma once

// Edit tools run on one generated 3:2 photo, opened in the editor or left to a background
// session.

#include <memory>

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include "tests/agenttoolbox/AgentToolboxSupport.h"

namespace toolbox_tests {

enum class Where { editor, background };

class EditToolFixture : public ToolboxTest {
protected:
    void prepare(Where where) {
        photo = png("photo.png");
        openLibrary();
        if (where == Where::editor) editor = openInEditor(photo);
    }
    void TearDown() override {
        editor.reset();
        ToolboxTest::TearDown();
    }
    // The session the tools edit.
    std::shared_ptr<vodaz::EditorSession> session() { return editor ? editor : backgroundSession(photo); }
    // Lets the editor's scheduled save run; a background session is saved by each call.
    void settle() { clock->advance(vodaz::EditorSession::saveDelay); }
    // Runs a call that waits on the clock, moving the clock on until it ends.
    std::string callAdvancing(const std::string& name, Object arguments, std::string* error = nullptr) {
        const auto running = start(name, std::move(arguments));
        for (int round = 0; round < 2000 && !running->done; ++round) {
            clock->advance(std::chrono::milliseconds(10));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!running->done) QThread::msleep(2);
        }
        finish(*running);
        if (error) *error = running->error;
        else EXPECT_EQ(running->error, "") << name;
        return running->text;
    }

    Path photo;
    std::shared_ptr<vodaz::EditorSession> editor;
};

class EditToolTest : public EditToolFixture, public ::testing::WithParamInterface<Where> {
protected:
    void SetUp() override {
        EditToolFixture::SetUp();
        prepare(GetParam());
    }
};

class EditorEditToolTest : public EditToolFixture {
protected:
    void SetUp() override {
        EditToolFixture::SetUp();
        prepare(Where::editor);
    }
};

class BackgroundEditToolTest : public EditToolFixture {
protected:
    void SetUp() override {
        EditToolFixture::SetUp();
        prepare(Where::background);
    }
};

} // namespace toolbox_tests
