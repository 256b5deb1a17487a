#pragma once

// Where the render engine reports failures that do not stop a render (a kernel that cannot be
// loaded). By default lines go to standard error; a program or a test can take them instead.

#include <functional>
#include <string>

namespace tessaly {

using RenderLogSink = std::function<void(const std::string& message)>;

// Replaces the sink; an empty function restores standard error. Returns the previous sink.
RenderLogSink setRenderLogSink(RenderLogSink sink);

void logRenderFailure(const std::string& message);

}  // namespace tessaly
