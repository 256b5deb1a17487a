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
    state_.insert_or_assign(std::move(key), std::move(image));
}

std::size_t BrushRasterCache::count() const {
    std::lock_guard guard(lock_);
    return state_.size();
}

}  // namespace tessaly
