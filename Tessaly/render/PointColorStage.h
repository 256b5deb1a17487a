#pragma once

// The recipe's point colours applied one after another, each selecting on the image as it was
// before the first, and the display of one point colour's selection.

#include <optional>
#include <vector>

#include "platform/image/Image.h"
#include "recipe/PointColor.h"
#include "recipe/UUID.h"

namespace tessaly {

struct PointColorStage {
    PointColorStage() = delete;

    // At most this many point colours adjust one render, however many a stored recipe holds.
    static constexpr int maximumAppliedCount = veldra::PointColor::maximumCount;

    // Applies the non-neutral point colours in list order (the first maximumAppliedCount of them).
    // With `visualizing` naming a point colour of the list (the first with that id), ends with the
    // display of its selection: pixels outside it in grey over the adjusted image. The image itself
    // when there is nothing to do or the kernels cannot be loaded.
    static platform::image::Image apply(const platform::image::Image& image,
                                        const std::vector<veldra::PointColor>& pointColors,
                                        const std::optional<veldra::UUID>& visualizing);

    // The selection weight of every pixel as a grey image; enabling and shifts play no part.
    static platform::image::Image weightImage(const platform::image::Image& image, const veldra::PointColor& point);
};

}  // namespace tessaly
