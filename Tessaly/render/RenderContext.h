#pragma once

// The one rendering context of the process and the device it renders on.

#include <memory>
#include <optional>
#include <string>

#include "platform/image/Context.h"

namespace tessaly {

// Where renders run: the processor's cores, through the graph's thread pool.
struct RenderDevice {
    std::string name;
    unsigned concurrency = 1;
};

class RenderContext {
public:
    // Made on first use, exactly once however many threads ask, and kept until the process ends.
    static const std::shared_ptr<RenderContext>& shared();

    // A further, independent context with the same options.
    RenderContext();

    const platform::image::Context& context() const { return context_; }
    const std::optional<RenderDevice>& device() const { return device_; }

private:
    std::optional<RenderDevice> device_;
    platform::image::Context context_;
};

} // namespace tessaly
