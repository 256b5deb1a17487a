#pragma once

// The in-memory store of produced thumbnails: one entry per photo file, at most `limit`
// entries, evicted first in, first out by when a file was first stored (a lookup or a
// replacement keeps a file's place). An entry serves every request up to the size it was made
// for, while the file keeps the identity (size and date) it had then.
//
// Safe from any thread: each operation holds one lock for its dictionary and list work only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "Tessaly/render/FileIdentity.h"
#include "platform/image/Bitmap.h"

namespace vodaz {

class ThumbnailCache {
public:
    using Image = std::shared_ptr<const platform::image::BitmapImage>;
    using Path = std::filesystem::path;

    struct Entry {
        int size = 0; // the long-edge bound asked for when the image was made
        std::optional<tessaly::FileIdentity> identity;
        Image image;
    };

    static constexpr std::size_t defaultLimit = 400;

    explicit ThumbnailCache(std::size_t limit = defaultLimit) : limit_(limit) {}

    // The image of an entry made for at least `minimumPixelSize` of the same file version.
    Image lookup(const Path& url, int minimumPixelSize, const std::optional<tessaly::FileIdentity>& identity) const;

    // A moment to store against. An image is made from the photo file and its edits; only the
    // file has an identity here, so a remove (the edits changed) after the ticket was taken
    // keeps the image made since out of the cache.
    using Ticket = std::uint64_t;
    Ticket ticket() const;

    // Keeps the image unless the file already has a larger one of the same version, or the file
    // was removed after `taken`.
    void store(Image image, const Path& url, int pixelSize, const std::optional<tessaly::FileIdentity>& identity,
               std::optional<Ticket> taken = std::nullopt);

    void remove(const Path& url);

    // The entry's image whatever its size and version: a placeholder, never a finished thumbnail.
    Image cachedImage(const Path& url) const;

    std::size_t limit() const { return limit_; }
    std::size_t count() const;
    // The pixel bytes the cached images hold.
    std::size_t byteCount() const;

private:
    struct PathHash {
        std::size_t operator()(const Path& path) const noexcept { return std::filesystem::hash_value(path); }
    };
    // Files remembered as removed at once; past that the memory starts again and older
    // tickets store nothing.
    static constexpr std::size_t removalMemory = 4096;

    struct State {
        std::unordered_map<Path, Entry, PathHash> storage;
        std::deque<Path> order; // oldest first
        Ticket removals = 0;
        std::unordered_map<Path, Ticket, PathHash> removedAt;
        Ticket forgottenBefore = 0;
    };

    const std::size_t limit_;
    mutable std::mutex mutex_;
    State state_;
};

} // namespace vodaz
