#pragma once

// Writing files so that none is ever lost or left half-written: the bytes go to a hidden
// temporary file beside the destination, are flushed to disk, and only then take the real name.
// A name is claimed atomically, so two writers (or another program) never take the same one.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::files {

using Path = std::filesystem::path;

// "IMG_0042.jpg", "-", 2 -> "IMG_0042-2.jpg"; a name without an extension gets the number at its end.
Path numberedPath(const Path& path, std::string_view separator, std::uint64_t n);

// The first numbered path, n = 2, 3, ..., that `isTaken` rejects.
Path firstFreeNumbered(const Path& path, std::string_view separator, const std::function<bool(const Path&)>& isTaken);

// Anything at the path, a dangling link included.
bool isTaken(const Path& path);

// The path itself when nothing is there, else its first free "-N" form. Only tests; reserves nothing.
Path uniquePath(const Path& path);

enum class Placement {
    replace,        // rename over whatever is there
    numberIfTaken,  // never replace: take the next "<separator>N" name when the name is taken
    failIfTaken,    // never replace: fail with EEXIST
};

struct WriteOptions {
    Placement placement = Placement::replace;
    std::string separator = "-";
    mode_t mode = 0644;  // before the umask
};

// A hidden name beside `destination` for a temporary file (".<name>.<random>.vodaz-saving").
Path temporaryPathBeside(const Path& destination);

// Whether a file name has the form temporaryPathBeside gives.
bool isTemporaryName(std::string_view name);

// A write killed midway leaves its temporary behind. Removes from `folder` the temporaries of
// that form that are plain files of this user, with one link, unchanged for `minimumAge`;
// returns how many. Nothing else is touched.
constexpr std::chrono::hours staleTemporaryAge{24};
std::size_t removeStaleTemporaries(const Path& folder, std::chrono::seconds minimumAge = staleTemporaryAge);

struct TemporaryFile {
    Path path;
    int fd = -1;
};

// The temporary file could not be made: the folder is missing, unwritable or full of names, or
// the destination's name is longer than the folder's file system takes (ENAMETOOLONG).
struct TemporaryFileError : std::system_error {
    using std::system_error::system_error;
};

// Creates a new temporary file beside `destination` (never through a link planted there). The
// first one made in a folder in an hour also sweeps the folder's stale temporaries.
// Throws TemporaryFileError with errno.
TemporaryFile createTemporaryBeside(const Path& destination, mode_t mode = 0644);

// Moves a finished temporary file to `destination` as `placement` says and returns the name it
// took. The temporary is removed when the move fails. Throws std::system_error with errno.
Path moveIntoPlace(const Path& temporary, const Path& destination, Placement placement,
                   std::string_view separator = "-");

// Writes through `write` into a temporary file, flushes it and moves it into place. Any failure,
// `write` throwing included, removes the temporary and leaves what was at the destination.
// Returns the name the file took. Throws std::system_error with errno, or what `write` threw.
Path writeAtomically(const Path& destination, const std::function<void(int fd)>& write, const WriteOptions& options = {});
Path writeAtomically(const Path& destination, std::string_view bytes, const WriteOptions& options = {});

// Many files written at once, each as writeAtomically writes it but with the flushes shared.
// Every file still goes to its own hidden temporary and takes its name only after its bytes are
// on disk: the temporaries' data is sent to disk together, each file system holding some is
// synced once, then each file is moved into place, and every folder that took a file is
// flushed once at the end. A power cut at any moment leaves each destination as it was or
// complete; at most hidden temporaries remain. Files are independent: one that fails leaves
// the others to be placed. For one thread at a time.
class AtomicBatch {
public:
    // The name a file took, or what writeAtomically would have thrown for it.
    struct Outcome {
        Path written;
        std::exception_ptr error;
    };

    // The most files waiting at once; more are placed as they come, so few descriptors stay open.
    static constexpr std::size_t maximumPending = 64;

    AtomicBatch() = default;
    AtomicBatch(const AtomicBatch&) = delete;
    AtomicBatch& operator=(const AtomicBatch&) = delete;
    // Removes the temporaries of files never committed.
    ~AtomicBatch();

    // Creates the temporary beside `destination` and fills it through `write`; the file is placed
    // by a later commit. Returns its index in the outcomes. Throws TemporaryFileError when no
    // temporary can be made there, else what `write` threw or std::system_error with errno; the
    // file then gets no outcome and nothing of it is left behind.
    std::size_t add(const Path& destination, const std::function<void(int fd)>& write, const WriteOptions& options = {});

    // Flushes and places every file added so far, flushes their folders, and returns the
    // outcome of every file added since the batch began.
    const std::vector<Outcome>& commit();

private:
    struct Pending {
        TemporaryFile temporary;
        Path destination;
        WriteOptions options;
        dev_t device = 0;
        std::size_t index = 0;
    };

    void placePending();

    std::vector<Pending> pending_;
    std::vector<Outcome> outcomes_;
    std::set<Path> folders_;
};

// All of `bytes`, retrying short writes. Throws std::system_error with errno.
void writeAll(int fd, const void* bytes, std::size_t count);

// Flushes a folder's entries, so a rename survives a power cut. Best effort.
void syncFolder(const Path& folder);

} // namespace platform::files
