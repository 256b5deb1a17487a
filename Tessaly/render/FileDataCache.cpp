#include "Tessaly/render/FileDataCache.h"

#include "platform/memory/LargeBuffer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {
namespace {

[[noreturn]] void fail(const std::filesystem::path& url, int error) {
    throw std::filesystem::filesystem_error("cannot read the file", url, std::error_code(error, std::generic_category()));
}

} // namespace

FileBytes readWholeFile(const std::filesystem::path& url) {
    const int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(url, errno);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        fail(url, error);
    }
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(
        platform::memory::largeVector<std::uint8_t>(status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0));
    std::size_t filled = 0;
    for (;;) {
        std::uint8_t next = 0;
        // Full at the stated size: one more byte tells the end from a file that grew (or has no
        // size) without growing, copying and shrinking a whole photo's bytes for nothing.
        const bool full = filled == bytes->size();
        const ssize_t n = full ? ::read(fd, &next, 1) : ::read(fd, bytes->data() + filled, bytes->size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            fail(url, error);
        }
        if (n == 0) {
            break;
        }
        if (full) {
            bytes->resize(std::max<std::size_t>(bytes->size() * 2, 64 * 1024));
            (*bytes)[filled] = next;
        }
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (filled != bytes->size()) {
        bytes->resize(filled);
        bytes->shrink_to_fit();
    }
    return bytes;
}

FileBytes FileDataCache::data(const std::filesystem::path& url) {
    const std::optional<FileIdentity> identity = FileIdentity::of(url);
    const auto cached = [&]() -> FileBytes {
        const auto found = storage_.find(url);
        if (found == storage_.end() || found->second.identity != identity) return nullptr;
        order_.erase(std::remove(order_.begin(), order_.end(), url), order_.end());
        order_.push_back(url);
        return found->second.data;
    };
    {
        std::lock_guard guard(mutex_);
        if (FileBytes bytes = cached()) return bytes;
    }
    // Read without the lock: a photo of tens of megabytes must not hold up hits and reads of
    // other files. Two readers of the same file may both read it; the first one stored counts.
    FileBytes bytes = readWholeFile(url);
    std::lock_guard guard(mutex_);
    if (FileBytes stored = cached()) return stored;
    const auto found = storage_.find(url);
    if (found == storage_.end()) {
        order_.push_back(url); // a stale entry keeps its place
    }
    storage_[url] = Entry{identity, bytes};
    while (order_.size() > static_cast<std::size_t>(limit_)) {
        storage_.erase(order_.front());
        order_.erase(order_.begin());
    }
    return bytes;
}

std::unordered_map<std::filesystem::path, FileDataCache::Entry> FileDataCache::storage() const {
    std::lock_guard guard(mutex_);
    return storage_;
}

std::vector<std::filesystem::path> FileDataCache::order() const {
    std::lock_guard guard(mutex_);
    return order_;
}

} // namespace tessaly
