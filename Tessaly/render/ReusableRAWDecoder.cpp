/*
 * Reads a decoder's starting amounts and keeps a few preview decoders in order of use. On a miss
 * the caller makes a decoder without the cache lock, then offers it to insert and goes on with
 * what that returns. The map and the order list hold the same keys.
 */
#include "Tessaly/render/ReusableRAWDecoder.h"

#include "recipe/Hashing.h"

#include <algorithm>

namespace tessaly {

RAWDecoderDefaults RAWDecoderDefaults::read(RAWFilter& filter, const std::optional<std::string>& decoderVersion) {
    if (decoderVersion) {
        const auto& versions = filter.supportedDecoderVersions();
        const auto match = std::find(versions.begin(), versions.end(), *decoderVersion);
        if (match != versions.end()) {
            filter.setDecoderVersion(*match);
        }
    }
    // Read after the version is set, so the amounts are those the filter holds under it.
    const auto& p = filter.parameters;
    RAWDecoderDefaults defaults;
    defaults.baselineExposure = static_cast<float>(p.baselineExposure);
    defaults.detailAmount = static_cast<float>(p.detailAmount);
    defaults.contrastAmount = static_cast<float>(p.contrastAmount);
    defaults.sharpnessAmount = static_cast<float>(p.sharpnessAmount);
    defaults.moireReductionAmount = static_cast<float>(p.moireReductionAmount);
    defaults.localToneMapAmount = static_cast<float>(p.localToneMapAmount);
    return defaults;
}

std::size_t PreviewDecoderCache::KeyHash::operator()(const Key& key) const noexcept {
    return veldra::hashValues(key.url, key.file, key.draft, key.decoderVersion, key.asShotWhiteBalance);
}

std::shared_ptr<ReusableRAWDecoder> PreviewDecoderCache::decoder(const Key& key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        return nullptr;
    }
    order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
    order_.push_back(key);
    return found->second;
}

std::shared_ptr<ReusableRAWDecoder> PreviewDecoderCache::insert(std::shared_ptr<ReusableRAWDecoder> decoder, const Key& key) {
    const auto found = entries_.find(key);
    if (found != entries_.end()) {
        // Another thread may have stored one meanwhile; sharing it keeps one decoder per key.
        return found->second;
    }
    entries_.emplace(key, decoder);
    order_.push_back(key);
    while (order_.size() > static_cast<std::size_t>(limit)) {
        // With a limit of 4, a fifth key drops the front one. The map entry goes first, while the
        // key can still be read; renders holding the decoder keep it alive.
        entries_.erase(order_.front());
        order_.erase(order_.begin());
    }
    return decoder;
}

} // namespace tessaly
