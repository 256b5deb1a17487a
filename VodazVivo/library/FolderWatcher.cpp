/*
 * Turns inotify events on one folder into a bare call of the callback. The constructor opens a
 * non-blocking descriptor, adds the watch and lets a socket notifier run the reading when data
 * waits; the destructor takes this down again.
 */
#include "VodazVivo/library/FolderWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <QSocketNotifier>

namespace vodaz {

FolderWatcher::FolderWatcher(const std::filesystem::path& folder, std::function<void()> changed)
    : changed_(std::move(changed)) {
    descriptor_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
    constexpr std::uint32_t events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF |
                                     IN_DELETE_SELF | IN_ONLYDIR;
    if (inotify_add_watch(descriptor_, folder.c_str(), events) < 0) {
        // A throwing constructor runs no destructor, so the descriptor is closed here; errno is
        // saved first because close may change it.
        const int error = errno;
        ::close(descriptor_);
        throw std::system_error(error, std::generic_category(), "inotify_add_watch");
    }
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
}

FolderWatcher::~FolderWatcher() {
    // The notifier goes first, so it never watches a closed descriptor.
    notifier_.reset();
    ::close(descriptor_);
}

void FolderWatcher::readEvents() {
    alignas(inotify_event) char buffer[16384];
    bool any = false;
    for (;;) {
        const ssize_t count = ::read(descriptor_, buffer, sizeof buffer);
        if (count <= 0) break; // EAGAIN: drained
        any = true;
    }
    if (any) changed_();
}

} // namespace vodaz
