#pragma once

#include "Tessaly/render/FileIdentity.h"
#include "platform/image/Image.h"
#include "platform/raw/RAWDecoder.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessaly {

using RAWFilter = platform::raw::RAWDecoder;

// The decoder's own default amounts, read once when it is made, so that a reused decoder can
// return to them when the recipe stops overriding them.
struct RAWDecoderDefaults {
    float baselineExposure = 0;
    float detailAmount = 0;
    float contrastAmount = 0;
    float sharpnessAmount = 0;
    float moireReductionAmount = 0;
    float localToneMapAmount = 0;

    // Selects `decoderVersion` first when the filter offers it; other versions are ignored.
    static RAWDecoderDefaults read(RAWFilter& filter, const std::optional<std::string>& decoderVersion);

    friend bool operator==(const RAWDecoderDefaults&, const RAWDecoderDefaults&) = default;
};

// One live decoder of a file, with the lock that whoever changes it or reads its output holds.
class ReusableRAWDecoder {
public:
    ReusableRAWDecoder(std::unique_ptr<RAWFilter> filter, RAWDecoderDefaults defaults)
        : filter(std::move(filter)), defaults(defaults) {}

    std::mutex lock;
    const std::unique_ptr<RAWFilter> filter;
    const RAWDecoderDefaults defaults;

    // The last image made, under the lock: a render whose decoder settings did not change
    // (only later stages did) takes it again instead of copying or remaking pixels.
    struct Rendered {
        platform::raw::Parameters parameters;
        platform::image::Image image;
        double scale = 1;
    };
    std::optional<Rendered> lastRendered;

    // The pixels of an image this decoder made, back when nothing reads that image any more
    // (its deleter puts them here, from whichever thread lets it go): the next output is made in
    // them instead of in freshly mapped memory.
    struct SpareOutput {
        std::mutex lock;
        platform::memory::Buffer<std::uint16_t> pixels;
    };
    const std::shared_ptr<SpareOutput> spare = std::make_shared<SpareOutput>();
};

// The few reusable decoders of the previews, least recently used first out.
class PreviewDecoderCache {
public:
    struct Key {
        std::filesystem::path url;
        std::optional<FileIdentity> file;
        bool draft = false;
        std::optional<std::string> decoderVersion;
        bool asShotWhiteBalance = false;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    static constexpr int limit = 4;

    // Guards entries and order; the caller holds it around decoder(for:) and insert, never
    // while a decoder is made or used.
    std::mutex lock;

    // A hit becomes the most recently used.
    std::shared_ptr<ReusableRAWDecoder> decoder(const Key& key);
    // Returns what is stored under the key afterwards: an earlier decoder wins over the offered one.
    std::shared_ptr<ReusableRAWDecoder> insert(std::shared_ptr<ReusableRAWDecoder> decoder, const Key& key);

    const std::unordered_map<Key, std::shared_ptr<ReusableRAWDecoder>, KeyHash>& entries() const { return entries_; }
    const std::vector<Key>& order() const { return order_; }

private:
    std::unordered_map<Key, std::shared_ptr<ReusableRAWDecoder>, KeyHash> entries_;
    std::vector<Key> order_;
};

} // namespace tessaly
