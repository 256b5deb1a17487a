#include "platform/files/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

namespace platform::files {

namespace {

std::system_error failure(int code, std::string_view what, const Path& path) {
    return std::system_error(code, std::generic_category(), std::string(what) + " " + path.string());
}

Path folderOf(const Path& path) {
    Path folder = path.parent_path();
    return folder.empty() ? Path(".") : folder;
}

std::uint64_t randomTag() {
    static std::atomic<std::uint64_t> counter{[] {
        std::random_device device;
        return (std::uint64_t(device()) << 32) ^ device();
    }()};
    // A per-call step keeps names distinct between threads; the mix keeps them unguessable enough
    // that a stale temporary of an earlier run is never picked again.
    std::uint64_t x = counter.fetch_add(0x9e3779b97f4a7c15ULL, std::memory_order_relaxed);
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    return x ^ (x >> 29);
}

// One attempt at taking `target` without replacing anything: 0, or the errno.
int renameNoReplace(const Path& from, const Path& target) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
    // File systems without the flag: a hard link fails on an existing name.
    if (::link(from.c_str(), target.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    const int linkError = errno;
    if (linkError != EPERM && linkError != ENOTSUP && linkError != EOPNOTSUPP) return linkError;
    // Neither (FAT has no links): the narrowest window left is a test right before the rename.
    if (isTaken(target)) return EEXIST;
    return ::rename(from.c_str(), target.c_str()) == 0 ? 0 : errno;
}

} // namespace

Path numberedPath(const Path& path, std::string_view separator, std::uint64_t n) {
    const Path name = path.filename();
    std::string numbered = name.stem().string();
    numbered += separator;
    numbered += std::to_string(n);
    numbered += name.extension().string();
    return path.parent_path() / numbered;
}

Path firstFreeNumbered(const Path& path, std::string_view separator, const std::function<bool(const Path&)>& taken) {
    for (std::uint64_t n = 2;; ++n) {
        Path candidate = numberedPath(path, separator, n);
        if (!taken(candidate)) return candidate;
    }
}

bool isTaken(const Path& path) {
    // An unreadable folder answers "free": the write that follows reports the real error, and a
    // numbering loop cannot run forever.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

Path uniquePath(const Path& path) {
    if (!isTaken(path)) return path;
    return firstFreeNumbered(path, "-", isTaken);
}

namespace {

constexpr std::string_view temporarySuffix = ".vodaz-saving";
constexpr std::size_t temporaryTagDigits = 16;

} // namespace

Path temporaryPathBeside(const Path& destination) {
    std::string name = destination.filename().string();
    char tag[24];
    std::snprintf(tag, sizeof tag, ".%016llx", static_cast<unsigned long long>(randomTag()));
    // Stay within the file system's name length, whatever the destination's name.
    const std::size_t room = NAME_MAX - 1 - std::string_view(tag).size() - temporarySuffix.size();
    if (name.size() > room) name.resize(room);
    return folderOf(destination) / ("." + name + tag + std::string(temporarySuffix));
}

bool isTemporaryName(std::string_view name) {
    // "." + at least one byte of the name + "." + 16 lower-case hex digits + the suffix
    constexpr std::size_t tail = 1 + temporaryTagDigits + temporarySuffix.size();
    if (name.size() < 2 + tail || name.front() != '.' || !name.ends_with(temporarySuffix)) return false;
    const std::string_view tag = name.substr(name.size() - tail, 1 + temporaryTagDigits);
    if (tag.front() != '.') return false;
    for (const char c : tag.substr(1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::size_t removeStaleTemporaries(const Path& folder, std::chrono::seconds minimumAge) {
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return 0;
    DIR* listing = ::fdopendir(directory);
    if (!listing) {
        ::close(directory);
        return 0;
    }
    const auto newest = std::chrono::system_clock::now() - minimumAge;
    const uid_t user = ::geteuid();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Only a plain file of ours that nobody has touched for the whole age; a link, a folder
        // or another user's file of that name is left alone.
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        if (!S_ISREG(info.st_mode) || info.st_uid != user || info.st_nlink != 1 || modified > newest) continue;
        if (::unlinkat(directory, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

namespace {

// A folder is swept at the first write into it in a while, not at every write.
void sweepOnceInAWhile(const Path& folder) {
    using Clock = std::chrono::steady_clock;
    constexpr auto interval = std::chrono::hours(1);
    static std::mutex lock;
    static std::map<Path, Clock::time_point> lastSweeps;
    const auto now = Clock::now();
    {
        std::lock_guard guard(lock);
        const auto found = lastSweeps.find(folder);
        if (found != lastSweeps.end() && now - found->second < interval) return;
        if (lastSweeps.size() >= 4096) lastSweeps.clear();
        lastSweeps.insert_or_assign(folder, now);
    }
    removeStaleTemporaries(folder, staleTemporaryAge);
}

// The longest name the folder's file system takes; NAME_MAX when it does not say.
std::size_t longestName(const Path& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? std::size_t(limit) : std::size_t(NAME_MAX);
}

} // namespace

TemporaryFile createTemporaryBeside(const Path& destination, mode_t mode) {
    const Path folder = folderOf(destination);
    // The temporary's own name is shortened, so only the final move would find out.
    if (destination.filename().string().size() > longestName(folder))
        throw TemporaryFileError(ENAMETOOLONG, std::generic_category(), "Could not create a file named " + destination.string());
    for (int attempt = 0;; ++attempt) {
        Path path = temporaryPathBeside(destination);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            // The writer has chosen this folder and may write there: leftovers of killed writes go.
            sweepOnceInAWhile(folder);
            return {std::move(path), fd};
        }
        if (errno != EEXIST || attempt == 16)
            throw TemporaryFileError(errno, std::generic_category(), "Could not create a temporary file beside " + destination.string());
    }
}

namespace {

// Moves the temporary to its name as `placement` says; the folder is not flushed.
Path place(const Path& temporary, const Path& destination, Placement placement, std::string_view separator) {
    auto abandon = [&](int error, std::string_view what, const Path& target) {
        ::unlink(temporary.c_str());
        return failure(error, what, target);
    };
    Path target = destination;
    if (placement == Placement::replace) {
        if (::rename(temporary.c_str(), target.c_str()) != 0) throw abandon(errno, "Could not move the new file to", target);
    } else {
        for (std::uint64_t n = 2;; ++n) {
            const int error = renameNoReplace(temporary, target);
            if (error == 0) break;
            if (error != EEXIST || placement == Placement::failIfTaken)
                throw abandon(error, "Could not move the new file to", target);
            target = numberedPath(destination, separator, n);
        }
    }
    return target;
}

// File systems whose whole-system sync is known to write and commit every file's data and the
// metadata that reaches it. Elsewhere (FUSE, network file systems) it may do less, or nothing.
bool syncsWholeFileSystem(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

Path moveIntoPlace(const Path& temporary, const Path& destination, Placement placement, std::string_view separator) {
    Path target = place(temporary, destination, placement, separator);
    syncFolder(folderOf(target));
    return target;
}

AtomicBatch::~AtomicBatch() {
    for (const auto& file : pending_) {
        if (file.temporary.fd >= 0) ::close(file.temporary.fd);
        if (!file.temporary.path.empty()) ::unlink(file.temporary.path.c_str());
    }
}

std::size_t AtomicBatch::add(const Path& destination, const std::function<void(int fd)>& write, const WriteOptions& options) {
    if (pending_.size() >= maximumPending) placePending();
    TemporaryFile temporary = createTemporaryBeside(destination, options.mode);
    Pending file;
    try {
        write(temporary.fd);
        struct stat info {};
        if (::fstat(temporary.fd, &info) != 0) throw failure(errno, "Could not write", destination);
        file = Pending{temporary, destination, options, info.st_dev, outcomes_.size()};
        // Room first: the two additions below cannot fail half-way then.
        pending_.reserve(pending_.size() + 1);
        outcomes_.reserve(outcomes_.size() + 1);
    } catch (...) {
        ::close(temporary.fd);
        ::unlink(temporary.path.c_str());
        throw;
    }
    outcomes_.emplace_back();
    pending_.push_back(std::move(file));
    return outcomes_.size() - 1;
}

void AtomicBatch::placePending() {
    std::vector<int> errors(pending_.size(), 0);
    const auto syncEach = [&](const std::vector<std::size_t>& members) {
        for (const auto i : members)
            if (::fsync(pending_[i].temporary.fd) != 0) errors[i] = errno;
    };
    if (pending_.size() > 1) {
        // Every file's writeback starts before any is waited for, so the disk takes them together.
        for (const auto& file : pending_) ::sync_file_range(file.temporary.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        std::map<dev_t, std::vector<std::size_t>> byDevice;
        for (std::size_t i = 0; i < pending_.size(); ++i) byDevice[pending_[i].device].push_back(i);
        for (const auto& [device, members] : byDevice) {
            const int first = pending_[members.front()].temporary.fd;
            // One sync of the file system writes and commits every file; the fsync after it
            // flushes the disk's cache where that sync leaves it out. Each file's own write
            // errors are then read without another flush. An error from the whole file system
            // may be anyone's: then each file is synced alone and fails only for its own.
            if (!syncsWholeFileSystem(first) || ::syncfs(first) != 0 || ::fsync(first) != 0) {
                syncEach(members);
                continue;
            }
            for (const auto i : members) {
                constexpr unsigned int waitForAll =
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
                if (::sync_file_range(pending_[i].temporary.fd, 0, 0, waitForAll) != 0) errors[i] = errno;
            }
        }
    } else if (pending_.size() == 1) {
        syncEach({0});
    }

    for (std::size_t i = 0; i < pending_.size(); ++i) {
        auto& file = pending_[i];
        auto& outcome = outcomes_[file.index];
        int error = errors[i];
        if (::close(file.temporary.fd) != 0 && error == 0) error = errno;
        file.temporary.fd = -1;
        // Done with, whatever happens below: placed, or removed by place or here.
        const Path temporary = std::exchange(file.temporary.path, Path());
        if (error != 0) {
            ::unlink(temporary.c_str());
            outcome.error = std::make_exception_ptr(failure(error, "Could not write", file.destination));
            continue;
        }
        try {
            outcome.written = place(temporary, file.destination, file.options.placement, file.options.separator);
            folders_.insert(folderOf(outcome.written));
        } catch (...) {
            outcome.error = std::current_exception();
        }
    }
    pending_.clear();
}

const std::vector<AtomicBatch::Outcome>& AtomicBatch::commit() {
    placePending();
    for (const auto& folder : folders_) syncFolder(folder);
    folders_.clear();
    return outcomes_;
}

void writeAll(int fd, const void* bytes, std::size_t count) {
    const auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(fd, at, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "Could not write");
        if (n == 0) throw std::system_error(EIO, std::generic_category(), "Could not write");
        at += n;
        count -= std::size_t(n);
    }
}

Path writeAtomically(const Path& destination, const std::function<void(int fd)>& write, const WriteOptions& options) {
    AtomicBatch batch;
    batch.add(destination, write, options);
    const auto& outcome = batch.commit().front();
    if (outcome.error) std::rethrow_exception(outcome.error);
    return outcome.written;
}

Path writeAtomically(const Path& destination, std::string_view bytes, const WriteOptions& options) {
    return writeAtomically(destination, [&](int fd) {
        try {
            writeAll(fd, bytes.data(), bytes.size());
        } catch (const std::system_error& error) {
            throw failure(error.code().value(), "Could not write", destination);
        }
    }, options);
}

void syncFolder(const Path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace platform::files
