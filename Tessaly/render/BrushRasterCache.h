#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Tessaly/render/BrushRasterizer.h"
#include "platform/image/Image.h"
#include "recipe/MaskShape.h"

namespace tessaly {

// Brush rasters by stroke list and raster size. Safe from any thread: the map is touched only
// under the lock, and only for a lookup or a store. Holds at most 17 rasters: a store into a cache
// of more than 16 empties it first. Also keeps a few growing rasters, so that a stroke being
// painted is drawn from the raster of its list before its latest dabs.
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

    // A growing raster for the strokes at that size, lent to one caller at a time: one kept that
    // the strokes continue, else a new one. Hand it back when done.
    std::unique_ptr<GrowingBrushRaster> borrowGrowing(const std::vector<veldra::BrushStroke>& strokes, int width,
                                                      int height);
    // Keeps the raster for later strokes; the longest unused goes beyond kGrowingRasters.
    void giveBack(std::unique_ptr<GrowingBrushRaster> raster);
    std::size_t growingCount() const;

    static constexpr std::size_t kGrowingRasters = 4;

private:
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    mutable std::mutex lock_;
    std::unordered_map<Key, platform::image::Image, KeyHash> state_;
    // Least recently given back first.
    std::deque<std::unique_ptr<GrowingBrushRaster>> growing_;
};

}  // namespace tessaly
