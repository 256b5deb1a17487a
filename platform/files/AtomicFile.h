#pragma once

// Writing files so that none is ever lost or left half-written: the bytes go to a hidden
// temporary file beside the destination, are flushed to disk, and only then take the real name.
// A name is claimed atomically, so two writers (or another program) never take the same one.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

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

struct TemporaryFile {
    Path path;
    int fd = -1;
};

// The temporary file could not be made: the folder is missing, unwritable or full of names.
struct TemporaryFileError : std::system_error {
    using std::system_error::system_error;
};

// Creates a new temporary file beside `destination` (never through a link planted there).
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

// All of `bytes`, retrying short writes. Throws std::system_error with errno.
void writeAll(int fd, const void* bytes, std::size_t count);

// Flushes a folder's entries, so a rename survives a power cut. Best effort.
void syncFolder(const Path& folder);

} // namespace platform::files
