/*
 * Keeps finished decodes and engine answers so that repeated renders of one file version skip the
 * costly work. Key::make condenses a file, recipe and scale into a key; decodedImage looks it up
 * among the stored decodes, then among the running ones, and otherwise decodes on the calling
 * thread and hands the result to the waiters. The maps and the queue share one mutex;
 * CapabilitiesCache guards its own list.
 */
#include "Tessaly/processing/DecodeCache.h"

#include <cmath>

#include "recipe/EditRecipe.h"
#include "platform/image/Node.h"
#include "recipe/Hashing.h"

namespace tessaly {

DecodeCache::Settings DecodeCache::Settings::of(const veldra::EditRecipe& recipe) {
    return {recipe.raw, recipe.whiteBalance, recipe.light.exposure, recipe.optics.lensCorrection,
            recipe.detail.noiseReduction};
}

DecodeCache::Key DecodeCache::Key::make(const std::filesystem::path& url, const veldra::EditRecipe& recipe,
                                        double scale, RenderQuality quality) {
    // std::round takes halves away from zero: 0.2505 gives 0.251, 0.2504 and 0.2496 give 0.25.
    return {url, FileIdentity::of(url), Settings::of(recipe), std::round(scale * 1000) / 1000, quality};
}

std::size_t DecodeCache::KeyHash::operator()(const Key& key) const noexcept {
    const Settings& s = key.settings;
    return veldra::hashValues(std::filesystem::hash_value(key.url), key.file, s.raw, s.whiteBalance, s.exposure,
                              s.lensCorrection, s.noise, key.scale, key.quality);
}

DecodedImage DecodeCache::decodedImage(const Key& key, const std::function<DecodedImage()>& decode) {
    // NaN differs from itself, so neither the lookups nor the erase calls below could find such a
    // key again.
    if (!(key.scale == key.scale)) return decode();

    std::promise<DecodedImage> promise;
    {
        std::unique_lock lock(mutex_);
        if (auto it = entries_.find(key); it != entries_.end()) return it->second;
        if (auto it = decoding_.find(key); it != decoding_.end()) {
            // A copy of the future, because the decoding thread erases the map entry. The lock
            // must go before get(): that thread needs it to publish, and waiting with it held
            // would deadlock.
            std::shared_future<DecodedImage> pending = it->second;
            lock.unlock();
            return pending.get();
        }
        decoding_.emplace(key, promise.get_future().share());
    }
    try {
        DecodedImage decoded = decode();
        // Storing the result and dropping the running entry under one lock leaves no gap in which
        // another caller finds neither and decodes again.
        std::lock_guard lock(mutex_);
        insert(key, decoded);
        decoding_.erase(key);
        promise.set_value(decoded);
        return decoded;
    } catch (...) {
        {
            // Erased before the exception is handed on, so a later caller starts a fresh decode
            // while present waiters get this error.
            std::lock_guard lock(mutex_);
            decoding_.erase(key);
        }
        promise.set_exception(std::current_exception());
        throw;
    }
}

void DecodeCache::insert(const Key& key, const DecodedImage& decoded) {
    auto [it, inserted] = entries_.insert_or_assign(key, decoded);
    if (inserted) order_.push_back(key);
    while (order_.size() > limit) {
        entries_.erase(order_.front());
        order_.pop_front();
    }
}

DecodeCache::Statistics DecodeCache::statistics() const {
    std::lock_guard lock(mutex_);
    Statistics statistics;
    statistics.entries = entries_.size();
    for (const auto& [key, decoded] : entries_) {
        const std::string operation = decoded.image.node()->operation();
        auto rect = decoded.image.extent().integral();
        if (!rect) continue;
        // A 100 x 50 image adds 40,000 bytes as halfPixels or 80,000 as pixels; other operations
        // add none.
        if (operation == "halfPixels") statistics.bytes += std::size_t(rect->area()) * 8;
        if (operation == "pixels") statistics.bytes += std::size_t(rect->area()) * 16;
    }
    return statistics;
}

SourceCapabilities CapabilitiesCache::capabilities(const std::shared_ptr<void>& engine, const std::filesystem::path& url,
                                                   const std::function<SourceCapabilities()>& ask) {
    // Read before asking, so a file replaced meanwhile leaves the answer under its earlier
    // identity.
    const auto file = FileIdentity::of(url);
    if (!file) return ask();
    {
        std::lock_guard lock(mutex_);
        // Engines match by shared ownership, not by address; an expired engine never matches.
        for (const Entry& entry : entries_)
            if (!entry.engine.owner_before(engine) && !engine.owner_before(entry.engine) && !entry.engine.expired() &&
                entry.url == url && entry.file == *file) return entry.capabilities;
    }
    SourceCapabilities capabilities = ask();
    std::lock_guard lock(mutex_);
    entries_.push_back({engine, url, *file, capabilities});
    if (entries_.size() > limit) entries_.pop_front();
    return capabilities;
}

} // namespace tessaly
