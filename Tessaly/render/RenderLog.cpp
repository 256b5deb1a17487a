/*
 * Sends failure messages to one replaceable sink, with a single mutex guarding both its
 * replacement and its use.
 */
#include "Tessaly/render/RenderLog.h"

#include <cstdio>
#include <mutex>

namespace tessaly {

namespace {
std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}
RenderLogSink& currentSink() {
    static RenderLogSink sink;
    return sink;
}
}  // namespace

RenderLogSink setRenderLogSink(RenderLogSink sink) {
    std::lock_guard lock(sinkMutex());
    RenderLogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

void logRenderFailure(const std::string& message) {
    std::lock_guard lock(sinkMutex());
    if (currentSink()) {
        // Called with the mutex held, so messages arrive one at a time and a sink must not log or
        // replace the sink itself.
        currentSink()(message);
    } else {
        std::fprintf(stderr, "Tessaly: %s\n", message.c_str());
    }
}

}  // namespace tessaly
