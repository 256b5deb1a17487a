/*
 * One mutex guards two stores: finished images found by key, and a queue of growing rasters. A
 * borrowed raster leaves the queue, so no other caller can get it and the lock is not held while
 * it is drawn on; giveBack puts it at the back.
 */
#include "Tessaly/render/BrushRasterCache.h"

#include "recipe/Hashing.h"

namespace tessaly {

std::size_t BrushRasterCache::KeyHash::operator()(const Key& key) const noexcept {
    return veldra::hashValues(key.strokes, key.width, key.height);
}

std::optional<platform::image::Image> BrushRasterCache::lookup(const Key& key) const {
    std::lock_guard guard(lock_);
    auto found = state_.find(key);
    if (found == state_.end()) return std::nullopt;
    return found->second;
}

void BrushRasterCache::store(Key key, platform::image::Image image) {
    std::lock_guard guard(lock_);
    // Emptied wholesale: no record of use is kept.
    if (state_.size() > 16) state_.clear();
    // When two threads miss the same key and both store it, the later image replaces the earlier.
    state_.insert_or_assign(std::move(key), std::move(image));
}

std::size_t BrushRasterCache::count() const {
    std::lock_guard guard(lock_);
    return state_.size();
}

std::unique_ptr<GrowingBrushRaster> BrushRasterCache::borrowGrowing(const std::vector<veldra::BrushStroke>& strokes,
                                                                    int width, int height) {
    std::lock_guard guard(lock_);
    for (auto it = growing_.begin(); it != growing_.end(); ++it) {
        if (!(*it)->continues(strokes, width, height)) continue;
        // Moved out first, since the erase would otherwise destroy the raster.
        auto raster = std::move(*it);
        growing_.erase(it);
        return raster;
    }
    return std::make_unique<GrowingBrushRaster>();
}

void BrushRasterCache::giveBack(std::unique_ptr<GrowingBrushRaster> raster) {
    if (!raster) return;
    // Must be declared before the guard: locals are destroyed in reverse order, so the mutex is
    // released first.
    std::unique_ptr<GrowingBrushRaster> dropped;  // freed outside the lock
    std::lock_guard guard(lock_);
    growing_.push_back(std::move(raster));
    // With four kept, a fifth pushes out the front one.
    if (growing_.size() > kGrowingRasters) {
        dropped = std::move(growing_.front());
        growing_.pop_front();
    }
}

std::size_t BrushRasterCache::growingCount() const {
    std::lock_guard guard(lock_);
    return growing_.size();
}

}  // namespace tessaly
