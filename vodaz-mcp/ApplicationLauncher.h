#pragma once

// Starts Vodaz+ for the bridge: the executable beside the bridge's own (its link resolved),
// else "Vodaz+" from an absolute folder of PATH. Detached and without a shell: a session of
// its own, standard streams on the null device, none of the bridge's other descriptors, its
// signal handling at the defaults, not awaited. The bridge ignores SIGCHLD, so the kernel
// reaps it and no zombie is left.

#include <filesystem>
#include <optional>

namespace vodaz {

std::optional<std::filesystem::path> applicationExecutable();

// False when there is nothing to start or it cannot be started; callers ignore that and
// simply find no socket.
bool startApplication();

}  // namespace vodaz
