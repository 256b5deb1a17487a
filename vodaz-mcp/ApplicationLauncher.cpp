/*
 * Finds an executable and launches it as a detached child through posix_spawn. The search runs
 * afresh on each launch and yields nothing when no candidate is a runnable regular file, in which
 * case no spawn is attempted. The spawn settings are built first and destroyed right after the
 * call, whatever its result. Success means only that the child was created, since nothing waits
 * for it or looks at how it ends.
 */
#include "vodaz-mcp/ApplicationLauncher.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "Olvani/AgentEndpoint.h"

extern char** environ;

namespace vodaz {

namespace {

// Directories usually pass the X_OK test too, so the regular-file check is needed. The error_code
// overload turns a missing path into false instead of an exception.
bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> applicationExecutable() {
    const std::string name = olvani::AgentEndpoint::appExecutableName;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && self.is_absolute()) {
        const auto beside = self.parent_path() / name;
        if (isExecutableFile(beside)) return beside;
    }
    // Only absolute folders: a relative PATH entry would run whatever the current folder holds.
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "";
    // With PATH "/usr/bin:bin:/opt" this tries /usr/bin, skips bin, tries /opt, then stops as no
    // colon is left.
    while (!folders.empty()) {
        const auto end = folders.find(':');
        const auto folder = folders.substr(0, end);
        if (!folder.empty() && folder.front() == '/') {
            const auto candidate = std::filesystem::path(folder) / name;
            if (isExecutableFile(candidate)) return candidate;
        }
        if (end == std::string_view::npos) break;
        folders.remove_prefix(end + 1);
    }
    return std::nullopt;
}

bool startApplication() {
    const auto executable = applicationExecutable();
    if (!executable) return false;

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&files) != 0) return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&files);
        return false;
    }
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // File actions run in the order added, so this comes after 0, 1 and 2 are opened.
    posix_spawn_file_actions_addclosefrom_np(&files, 3);

    // Ignored signals stay ignored across exec, so without this reset the child would inherit the
    // bridge's SIG_IGN for both.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGPIPE);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program = executable->string();
    char* arguments[] = {program.data(), nullptr};
    pid_t child = 0;
    const int result = posix_spawn(&child, program.c_str(), &files, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    return result == 0;
}

}  // namespace vodaz
