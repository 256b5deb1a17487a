#include "platform/files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::files {

std::optional<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& path, std::size_t maximumBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bytes;
    struct stat status {};
    // The type is checked on what was opened, not on the name, which may change in between.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && std::uint64_t(status.st_size) <= maximumBytes) {
        bytes.emplace();
        bytes->reserve(std::size_t(status.st_size));
        std::uint8_t chunk[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            // A file that grows past the bound while it is read is refused as well.
            if (n < 0 || bytes->size() + std::size_t(std::max<ssize_t>(n, 0)) > maximumBytes) {
                bytes.reset();
                break;
            }
            if (n == 0) break;
            bytes->insert(bytes->end(), chunk, chunk + n);
        }
    }
    ::close(fd);
    return bytes;
}

} // namespace platform::files
