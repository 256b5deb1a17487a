// Linked into the test programs of the ThreadSanitizer build only. oneTBB is not instrumented,
// so its work-stealing internals read as races; one thread per parallel loop keeps them quiet,
// while our own threads (render queues, caches, decoders shared between renders) are still
// checked against each other. VODAZ_PARALLEL_TBB=1 in the environment keeps the loops parallel,
// for a look at what crosses between their threads (its reports need reading one by one).
#include <cstdlib>
#include <memory>

#include <oneapi/tbb/global_control.h>

namespace {
const auto serialLoops = [] {
    const char* parallel = std::getenv("VODAZ_PARALLEL_TBB");
    return parallel && *parallel == '1'
               ? nullptr
               : std::make_unique<oneapi::tbb::global_control>(oneapi::tbb::global_control::max_allowed_parallelism, 1);
}();
}
