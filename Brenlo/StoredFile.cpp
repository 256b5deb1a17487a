/*
 * Reads a whole file into memory under a byte bound, tests whether a path is taken, and builds
 * small message texts. readStoredFile looks at the path, opens it, looks again at what the
 * descriptor really refers to, and only then reads. Its own failures leave as StoredFileError,
 * while somethingAt throws std::system_error; both take errno through lastError straight after the
 * call that failed.
 */
#include "Brenlo/StoredFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenlo::detail {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// Sole owner of a descriptor, so that each throw in readStoredFile still closes it. Copying is
// deleted because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

StoredFileError::StoredFileError(Kind kind, std::error_code code)
    : std::runtime_error(kind == Kind::notAFile   ? std::string("not a regular file")
                         : kind == Kind::tooLarge ? std::string("file too large")
                                                  : code.message()),
      kind_(kind), code_(code) {}

std::string readStoredFile(const std::filesystem::path& file, std::size_t maximumBytes) {
    // Refuse special files before opening them: opening a device can have effects of its own.
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) throw StoredFileError(StoredFileError::Kind::unreadable, lastError());
    // lstat describes a link itself, not its target, so links pass here and are judged by fstat
    // after opening.
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
        throw StoredFileError(StoredFileError::Kind::notAFile, {});

    Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) throw StoredFileError(StoredFileError::Kind::unreadable, lastError());
    // A link may lead anywhere; what counts is what was opened.
    if (::fstat(fd.get(), &status) != 0) throw StoredFileError(StoredFileError::Kind::unreadable, lastError());
    if (!S_ISREG(status.st_mode)) throw StoredFileError(StoredFileError::Kind::notAFile, {});
    if (status.st_size < 0 || std::uint64_t(status.st_size) > maximumBytes)
        throw StoredFileError(StoredFileError::Kind::tooLarge, {});

    // The file may grow while it is read: read to its end, but never past the bound.
    std::string bytes;
    // One byte more than the reported size leaves room for the read that finds the end: for 100
    // bytes the first read can fill 100 of 101, and the next returns 0 without growing the buffer.
    bytes.resize(std::size_t(status.st_size) + 1);
    std::size_t filled = 0;
    while (true) {
        // Growing comes before reading, since a read into zero bytes of room returns 0 and would
        // pass for the end of the file. With a bound of 10000 and a buffer of 3001, the next size
        // is min(10001, 10098) = 10001; filling that too proves the file is over the bound.
        if (filled == bytes.size()) {
            if (bytes.size() > maximumBytes) throw StoredFileError(StoredFileError::Kind::tooLarge, {});
            bytes.resize(std::min(maximumBytes + 1, bytes.size() * 2 + 4096));
        }
        const ssize_t count = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw StoredFileError(StoredFileError::Kind::unreadable, lastError());
        }
        if (count == 0) break;
        filled += std::size_t(count);
    }
    if (filled > maximumBytes) throw StoredFileError(StoredFileError::Kind::tooLarge, {});
    bytes.resize(filled);
    return bytes;
}

bool somethingAt(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) return true;
    // ENOTDIR means that a parent in the path is not a folder, so nothing can exist below it.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw std::system_error(lastError(), path.string());
}

std::string substituted(std::string text, std::initializer_list<std::string> arguments) {
    std::size_t from = 0;
    for (const auto& argument : arguments) {
        const auto at = text.find("%@", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, argument);
        // The search goes on behind the inserted text, so a "%@" inside an argument stays as it
        // is: "%@ in %@" with "a%@" and "b" gives "a%@ in b". Surplus arguments are dropped and
        // surplus placeholders remain.
        from = at + argument.size();
    }
    return text;
}

std::string quoted(const std::string& text) { return "\u201c" + text + "\u201d"; }

} // namespace brenlo::detail
