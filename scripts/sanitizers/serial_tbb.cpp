// Linked into the test programs of the ThreadSanitizer build only. oneTBB is not instrumented,
// so its work-stealing internals read as races; one thread per parallel loop keeps them quiet,
// while our own threads (render queues, caches, decoders shared between renders) are still
// checked against each other.
#include <oneapi/tbb/global_control.h>

namespace {
oneapi::tbb::global_control serialLoops(oneapi::tbb::global_control::max_allowed_parallelism, 1);
}
