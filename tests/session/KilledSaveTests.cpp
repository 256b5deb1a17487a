#include "SessionTestSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

extern char** environ;

namespace session_tests {
namespace {

// A session saving in a loop is killed at random moments: every time, the document on disk
// is one that was written whole, and no half-written file takes a document's name.
TEST_F(SessionTest, ASaveKilledAtAnyMomentLeavesAWholeDocument) {
    const auto root = std::filesystem::path(folder.path().toStdString()) / "Sidecars";
    const auto settings = std::filesystem::path(folder.path().toStdString()) / "settings";
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> delayMicroseconds(0, 20000);
    int documentsSeen = 0;
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE(run);
        int output[2];
        ASSERT_EQ(::pipe(output), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        std::string program = SESSION_SAVE_LOOP;
        std::string photoArgument = photo.string(), rootArgument = root.string(), settingsArgument = settings.string();
        char* arguments[] = {program.data(), photoArgument.data(), rootArgument.data(), settingsArgument.data(),
                             nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        // Half the runs are killed while starting, half while saving.
        ssize_t saved = 1;
        if (run % 2 == 1) {
            char byte = 0;
            saved = ::read(output[0], &byte, 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(output[0]);
        // Only our kill may end it: a crash or an abort while saving is a fault too.
        const std::string ending = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                       : "exit status " + std::to_string(WEXITSTATUS(status));
        EXPECT_EQ(saved, 1) << "the program ended before its first save with " << ending;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the loop ended by " << ending;

        const auto stored = store().load(photo);
        if (stored) {
            ++documentsSeen;
            const double contrast = stored->recipe.light.contrast;
            EXPECT_TRUE(contrast >= 1 && contrast <= 100 && contrast == std::round(contrast)) << contrast;
            // The loop's session loads first: the photo's default recipe with the contrast.
            auto expected = vodaz::EditorSession::defaultRecipe(bitmapCapabilities());
            expected.light.contrast = contrast;
            EXPECT_EQ(stored->recipe, expected);
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path().toStdString())) {
            if (brenlo::SidecarStore::isSidecar(entry.path())) {
                EXPECT_EQ(entry.path(), brenlo::SidecarStore::besidePhotoURL(photo));
            }
        }
    }
    EXPECT_GE(documentsSeen, 100);
}

} // namespace
} // namespace session_tests
