#pragma once

// Watches one folder through inotify: an entry added, removed or renamed, and the folder itself
// moved or deleted (which the general-purpose watcher does not report). inotify holds no
// descriptor of the folder, so a watched card still unmounts. Events arrive on the thread that
// made the watcher, a burst read at once as one call.

#include <filesystem>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace vodaz {

class FolderWatcher {
public:
    // Throws std::system_error when the folder cannot be watched.
    FolderWatcher(const std::filesystem::path& folder, std::function<void()> changed);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

private:
    void readEvents();

    int descriptor_ = -1;
    std::function<void()> changed_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace vodaz
