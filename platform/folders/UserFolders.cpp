/*
 * Resolves each folder from an environment variable first and a computed default second, reading
 * the environment afresh on every call; the data and config defaults build on the home folder, and
 * no folder is created here.
 */
#include "platform/folders/UserFolders.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::folders {

namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails this test too, since its first character is the terminating null.
    if (!value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

} // namespace

std::filesystem::path homeFolder() {
    if (auto home = absoluteVariable("HOME")) return *home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return entry->pw_dir;
    return "/";
}

std::filesystem::path dataFolder() {
    if (auto data = absoluteVariable("XDG_DATA_HOME")) return *data;
    return homeFolder() / ".local" / "share";
}

std::filesystem::path configFolder() {
    if (auto config = absoluteVariable("XDG_CONFIG_HOME")) return *config;
    return homeFolder() / ".config";
}

std::optional<std::filesystem::path> runtimeFolder(const std::filesystem::path& loginFolders) {
    if (auto runtime = absoluteVariable("XDG_RUNTIME_DIR")) return runtime;
    auto folder = loginFolders / std::to_string(::getuid());
    struct stat status;
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    // Any permission bit for group or others rules the folder out: mode 0700 passes, while 0750
    // leaves 0050 under the mask and gives none.
    if (status.st_uid != ::geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) return std::nullopt;
    return folder;
}

} // namespace platform::folders
