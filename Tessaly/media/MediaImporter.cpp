#include "Tessaly/media/MediaImporter.h"

#include "Tessaly/media/MediaScanner.h"
#include "Tessaly/media/MediaVolume.h"
#include "platform/files/AtomicFile.h"
#include "recipe/Localization.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace tessaly {
namespace {

using Path = std::filesystem::path;

std::filesystem::filesystem_error failure(const std::string& what, const Path& path, int error) {
    return std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A regular file's size; nothing for anything else or when it cannot be read.
std::optional<std::int64_t> fileSize(const Path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return std::int64_t(info.st_size);
}

class SourceFile {
public:
    explicit SourceFile(const Path& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw failure("Could not open the photo", path, errno);
        struct stat info {};
        if (::fstat(fd_, &info) != 0) throw failure("Could not read the photo", path, errno);
        if (!S_ISREG(info.st_mode)) throw failure("Could not read the photo", path, EINVAL);
        size_ = std::int64_t(info.st_size);
    }
    ~SourceFile() { ::close(fd_); }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // Writes all of the file to `out`. A card pulled mid-copy fails a read, or ends the file
    // early: either is an error, never a shorter copy.
    void copyTo(int out) const {
        std::vector<char> buffer(1 << 20);
        std::int64_t copied = 0;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw failure("Could not read the photo", path_, errno);
            if (n == 0) break;
            platform::files::writeAll(out, buffer.data(), std::size_t(n));
            copied += n;
        }
        if (copied < size_) throw failure("The photo ended before its size", path_, EIO);
    }

private:
    Path path_;
    int fd_;
    std::int64_t size_ = 0;
};

// Writes a copy of `source` next to `destination`'s folder under a temporary name and moves it
// to the destination, or to the next free "-N" name when that is taken meanwhile.
Path copyFile(const Path& source, const Path& destination, platform::files::Placement placement) {
    const SourceFile file(source);
    platform::files::WriteOptions options;
    options.placement = placement;
    options.mode = 0644;
    try {
        return platform::files::writeAtomically(destination, [&](int out) {
            file.copyTo(out);
            // Whatever the umask or the card's own modes: owner writes, everyone reads.
            ::fchmod(out, 0644);
        }, options);
    } catch (const std::filesystem::filesystem_error&) {
        throw;
    } catch (const std::system_error& error) {
        throw failure(error.what(), destination, error.code().value());
    }
}

Path sidecarOf(const Path& photo) {
    Path sidecar = photo;
    sidecar += MediaScanner::sidecarSuffix;
    return sidecar;
}

// Copies `source` to `name` and its sidecar, when it has one, beside the copy. Nothing when the
// name, or the sidecar's, was taken meanwhile; a sidecar that cannot be read leaves the copy
// without edits.
std::optional<Path> copyWithSidecar(const Path& source, const Path& name) {
    Path copy;
    try {
        copy = copyFile(source, name, platform::files::Placement::failIfTaken);
    } catch (const std::filesystem::filesystem_error& error) {
        if (error.code().value() == EEXIST) return std::nullopt;
        throw;
    }
    const Path sidecar = sidecarOf(source);
    if (!fileSize(sidecar)) return copy;
    try {
        copyFile(sidecar, sidecarOf(copy), platform::files::Placement::failIfTaken);
    } catch (const std::filesystem::filesystem_error& error) {
        if (error.code().value() == EEXIST) {
            ::unlink(copy.c_str());
            return std::nullopt;
        }
    } catch (const std::exception&) {
    }
    return copy;
}

} // namespace

MediaImporter::ProtectedDestination::ProtectedDestination(const Path& folder)
    : std::runtime_error(fmt::format(fmt::runtime(veldra::localized("Photos can’t be copied to “{}”: it is on a memory "
                                                                    "card or a read-only disk. Choose a folder on "
                                                                    "this computer.",
                                                                    "Copy from a card: the destination is a card")),
                                     folder.string())),
      folder(folder) {}

Path MediaImporter::destinationFolder(const Path& base, std::optional<Date> date, bool byDate,
                                      const Calendar& calendar) {
    if (!byDate) return base;
    if (!date) return base / "Undated";
    const auto day = calendar.day(*date);
    return base / fmt::format("{:04}-{:02}-{:02}", day.year, day.month, day.day);
}

MediaImporter::Outcome MediaImporter::copy(const Path& source, const Path& folder, bool skipExisting) {
    if (MediaVolume::isOnProtectedMedia(folder)) throw ProtectedDestination(folder);
    std::filesystem::create_directories(folder);
    const Path target = folder / source.filename();
    if (skipExisting && platform::files::isTaken(target) && fileSize(target) == fileSize(source))
        return Outcome::skipped(target);

    // A copy carries its source's edits or none: it never takes a name whose sidecar is already
    // there, which would make a leftover document the copy's own.
    auto isTakenForCopy = [](const Path& photo) {
        return platform::files::isTaken(photo) || platform::files::isTaken(sidecarOf(photo));
    };
    Path name = target;
    for (;;) {
        if (!isTakenForCopy(name)) {
            if (auto copy = copyWithSidecar(source, name)) return Outcome::copied(*copy);
        }
        name = platform::files::firstFreeNumbered(target, "-", isTakenForCopy);
    }
}

} // namespace tessaly
