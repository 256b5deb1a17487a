#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/image/Image.h"
#include "recipe/MaskShape.h"

namespace tessaly {

// Brush rasters by stroke list and raster size. Safe from any thread: the map is touched only
// under the lock, and only for a lookup or a store. Holds at most 17 rasters: a store into a cache
// of more than 16 empties it first.
class BrushRasterCache {
public:
    struct Key {
        std::vector<veldra::BrushStroke> strokes;
        int width = 0;
        int height = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };

    std::optional<platform::image::Image> lookup(const Key& key) const;
    void store(Key key, platform::image::Image image);
    std::size_t count() const;

private:
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    mutable std::mutex lock_;
    std::unordered_map<Key, platform::image::Image, KeyHash> state_;
};

}  // namespace tessaly
