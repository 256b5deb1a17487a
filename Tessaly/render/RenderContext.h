#pragma once

// The one rendering context of the process and the device it renders on.

#include <memory>
#include <optional>
#include <string>

#include "platform/image/Context.h"

namespace tessaly {

// A graphics processor that renders run on.
struct RenderDevice {
    std::string name;
};

class RenderContext {
public:
    // Made on first use, exactly once however many threads ask, and kept until the process ends.
    static const std::shared_ptr<RenderContext>& shared();

    // A further, independent context with the same options.
    RenderContext();

    const platform::image::Context& context() const { return context_; }
    // Absent: the image graph renders on the processor's cores alone, never on a graphics
    // processor, so there is no device to name whatever the machine has.
    const std::optional<RenderDevice>& device() const { return device_; }

private:
    std::optional<RenderDevice> device_;
    platform::image::Context context_;
};

} // namespace tessaly
