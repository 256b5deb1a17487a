#pragma once

#include <optional>
#include <string>

#include "Tessaly/render/SegmentationProviding.h"

namespace test_support {

// A segmentation provider that never finds a sky or a subject.
class NoSegmentation : public tessaly::SegmentationProviding {
public:
    std::string skyTechnique() const override { return "none"; }
    std::string subjectTechnique() const override { return "none"; }
    std::optional<platform::image::Image> skyMatte(const platform::image::BitmapImage&) const override {
        return std::nullopt;
    }
    std::optional<platform::image::Image> subjectMatte(const platform::image::BitmapImage&) const override {
        return std::nullopt;
    }
};

} // namespace test_support
