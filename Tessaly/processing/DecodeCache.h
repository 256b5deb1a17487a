#pragma once

// The processor's cache of decoded photos (internal to PhotoProcessor). An entry is keyed by
// exactly what the decoder depends on, so every edit the pipeline applies after decoding
// re-renders from the cached decode. Six entries at most, first in first out by first insertion:
// a hit does not make an entry younger. The lock is never held during a decode; callers that
// miss the same key while it is being decoded wait for that one decode instead of starting
// another. An evicted entry's pixels are freed once no render holds its image.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "Tessaly/render/DecodedImage.h"
#include "Tessaly/render/FileIdentity.h"
#include "Tessaly/render/SourceCapabilities.h"
#include "recipe/Adjustments.h"

namespace veldra {
struct EditRecipe;
}

namespace tessaly {

class DecodeCache {
public:
    static constexpr std::size_t limit = 6;

    // The parts of a recipe that the engine applies while decoding.
    struct Settings {
        veldra::RAWSettings raw;
        veldra::WhiteBalance whiteBalance;
        double exposure = 0;
        bool lensCorrection = true;
        veldra::NoiseReduction noise;

        static Settings of(const veldra::EditRecipe& recipe);
        friend bool operator==(const Settings&, const Settings&) = default;
    };

    struct Key {
        std::filesystem::path url;
        std::optional<FileIdentity> file; // read anew for every key; absent when unreadable
        Settings settings;
        double scale = 1; // rounded to thousandths, halves away from zero
        RenderQuality quality = RenderQuality::preview;

        static Key make(const std::filesystem::path& url, const veldra::EditRecipe& recipe, double scale,
                        RenderQuality quality);
        // A scale that is not a number equals nothing, so such a key never hits and is never stored.
        friend bool operator==(const Key&, const Key&) = default;
    };

    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    struct Statistics {
        std::size_t entries = 0;
        std::size_t bytes = 0; // pixels held by the entries
    };

    // The decode stored under key; on a miss the result of decode(), run without the lock and
    // then stored. Errors of decode() reach the caller (and every caller waiting for the same
    // key) and store nothing.
    DecodedImage decodedImage(const Key& key, const std::function<DecodedImage()>& decode);

    Statistics statistics() const;

private:
    // With the lock held.
    void insert(const Key& key, const DecodedImage& decoded);

    mutable std::mutex mutex_;
    std::unordered_map<Key, DecodedImage, KeyHash> entries_;
    std::deque<Key> order_; // keys of entries_, oldest insertion first
    std::unordered_map<Key, std::shared_future<DecodedImage>, KeyHash> decoding_;
};

// What the engine reported for each of the last few file versions: asking it again costs a trial
// decode of the file, which every measurement render and output would otherwise pay.
class CapabilitiesCache {
public:
    static constexpr std::size_t limit = 16;

    // The stored answer for the file as it is now, else ask() (not stored when it throws, or
    // when the file's version cannot be read).
    // engine tells the answers of different engines apart.
    SourceCapabilities capabilities(const std::shared_ptr<void>& engine, const std::filesystem::path& url,
                                    const std::function<SourceCapabilities()>& ask);

private:
    struct Entry {
        std::weak_ptr<void> engine;
        std::filesystem::path url;
        FileIdentity file;
        SourceCapabilities capabilities;
    };
    std::mutex mutex_;
    std::deque<Entry> entries_; // oldest first
};

} // namespace tessaly
