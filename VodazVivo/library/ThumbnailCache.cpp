/*
 * Keeps thumbnails in a map, with a queue of the same paths that decides what is evicted. Both
 * change together under one lock, so each stored path is in the queue exactly once. A producer
 * takes a ticket before it makes an image and passes it to store, which refuses the image if the
 * file was removed in between.
 */
#include "VodazVivo/library/ThumbnailCache.h"

#include <algorithm>

namespace vodaz {

namespace {

// Both absent, or both present and equal.
bool sameVersion(const std::optional<tessaly::FileIdentity>& a, const std::optional<tessaly::FileIdentity>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

} // namespace

ThumbnailCache::Image ThumbnailCache::lookup(const Path& url, int minimumPixelSize,
                                             const std::optional<tessaly::FileIdentity>& identity) const {
    std::lock_guard lock(mutex_);
    const auto found = state_.storage.find(url);
    // An entry made for 512 serves a request for 256 but not one for 1024.
    if (found == state_.storage.end() || found->second.size < minimumPixelSize) return nullptr;
    return sameVersion(found->second.identity, identity) ? found->second.image : nullptr;
}

ThumbnailCache::Ticket ThumbnailCache::ticket() const {
    std::lock_guard lock(mutex_);
    return state_.removals;
}

void ThumbnailCache::store(Image image, const Path& url, int pixelSize, const std::optional<tessaly::FileIdentity>& identity,
                           std::optional<Ticket> taken) {
    if (!image) return;
    Image replaced; // released after the lock
    std::deque<Image> evicted;
    {
        std::lock_guard lock(mutex_);
        if (taken) {
            if (*taken < state_.forgottenBefore) return;
            // With ticket 5, a later removal is numbered 6 and 6 > 5 refuses the image; a ticket
            // taken after that removal is 6 and passes.
            const auto removed = state_.removedAt.find(url);
            if (removed != state_.removedAt.end() && removed->second > *taken) return;
        }
        const auto found = state_.storage.find(url);
        if (found != state_.storage.end()) {
            // A smaller image never replaces a larger one of the same version, but any size
            // replaces another version. Equal sizes replace too.
            if (sameVersion(found->second.identity, identity) && found->second.size > pixelSize) return;
            replaced = std::move(found->second.image);
            found->second = Entry{pixelSize, identity, std::move(image)};
        } else {
            state_.storage.emplace(url, Entry{pixelSize, identity, std::move(image)});
            state_.order.push_back(url);
        }
        // A replacement adds nothing to the queue, so only a new path can push it over the limit.
        while (state_.order.size() > limit_) {
            const auto oldest = state_.storage.find(state_.order.front());
            evicted.push_back(std::move(oldest->second.image));
            state_.storage.erase(oldest);
            state_.order.pop_front();
        }
    }
}

void ThumbnailCache::remove(const Path& url) {
    // Declared before the lock so that it is destroyed after it: the pixels are freed with the
    // mutex released.
    Image removed;
    std::lock_guard lock(mutex_);
    // Counted even when nothing is stored for the file, since an image of it may still be in the
    // making.
    ++state_.removals;
    if (state_.removedAt.size() >= removalMemory) {
        state_.removedAt.clear();
        // The cleared map can no longer tell which files were removed, so tickets older than this
        // removal are refused for every file.
        state_.forgottenBefore = state_.removals;
    }
    state_.removedAt[url] = state_.removals;
    const auto found = state_.storage.find(url);
    if (found == state_.storage.end()) return;
    removed = std::move(found->second.image);
    state_.storage.erase(found);
    state_.order.erase(std::remove(state_.order.begin(), state_.order.end(), url), state_.order.end());
}

ThumbnailCache::Image ThumbnailCache::cachedImage(const Path& url) const {
    std::lock_guard lock(mutex_);
    const auto found = state_.storage.find(url);
    return found == state_.storage.end() ? nullptr : found->second.image;
}

std::size_t ThumbnailCache::count() const {
    std::lock_guard lock(mutex_);
    return state_.storage.size();
}

std::size_t ThumbnailCache::byteCount() const {
    std::lock_guard lock(mutex_);
    std::size_t bytes = 0;
    for (const auto& [url, entry] : state_.storage) bytes += entry.image->bytes.size();
    return bytes;
}

} // namespace vodaz
