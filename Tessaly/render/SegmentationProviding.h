#pragma once

// Automatic mattes for the sky and subject mask components, made from a bitmap of the photo.
// No sky or no subject is a normal outcome: no matte.

#include <optional>
#include <string>

#include "platform/image/Bitmap.h"
#include "platform/image/Image.h"

namespace tessaly {

class SegmentationProviding {
public:
    virtual ~SegmentationProviding() = default;
    virtual std::string skyTechnique() const = 0;
    virtual std::string subjectTechnique() const = 0;
    // Blocking; run them off the main thread.
    virtual std::optional<platform::image::Image> skyMatte(const platform::image::BitmapImage& image) const = 0;
    virtual std::optional<platform::image::Image> subjectMatte(const platform::image::BitmapImage& image) const = 0;
};

} // namespace tessaly
