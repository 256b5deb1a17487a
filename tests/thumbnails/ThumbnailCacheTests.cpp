/*
 * Pins down the rules of the thumbnail cache: when an entry answers a request, which of two images
 * of a file stays, which file goes when the cache is full, and when a late store is refused. The
 * tests compare shared pointers, so a hit must give back the very image that was stored, not an
 * equal copy. Sizes and identities are passed by hand, so no file is read.
 */
#include "VodazVivo/library/ThumbnailCache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using tessaly::FileIdentity;
using vodaz::ThumbnailCache;

// Makes a 3:2 bitmap with four bytes to a pixel: 200 gives 200 x 133 in rows of 800 bytes, 106,400
// in all. The contents do not matter, as images are told apart by pointer.
ThumbnailCache::Image image(int longEdge) {
    auto bitmap = std::make_shared<platform::image::BitmapImage>();
    bitmap->width = longEdge;
    bitmap->height = longEdge * 2 / 3;
    bitmap->bytesPerRow = std::size_t(bitmap->width) * 4;
    bitmap->bytes.resize(bitmap->bytesPerRow * std::size_t(bitmap->height));
    return bitmap;
}

// The first two differ in both parts, undated shares version1's number but has no date, and
// unknown is no identity at all, which is not the same as an undated one.
const std::optional<FileIdentity> version1 = FileIdentity(1000, veldra::Date(std::chrono::seconds(100)));
const std::optional<FileIdentity> version2 = FileIdentity(1200, veldra::Date(std::chrono::seconds(200)));
const std::optional<FileIdentity> undated = FileIdentity(1000, std::nullopt);
const std::optional<FileIdentity> unknown = std::nullopt;

TEST(ThumbnailCache, ALargerEntryAnswersSmallerRequestsOfTheSameVersion) {
    struct Case {
        const char* name;
        int stored;
        std::optional<FileIdentity> storedIdentity;
        int asked;
        std::optional<FileIdentity> askedIdentity;
        bool hit;
    };
    // A hit needs equal identities and a stored size no smaller than the one asked for; two
    // unknown identities count as equal, a known and an unknown one do not.
    const Case cases[] = {
        {"512 answers 200", 512, version1, 200, version1, true},
        {"512 answers 512", 512, version1, 512, version1, true},
        {"200 misses 512", 200, version1, 512, version1, false},
        {"rewritten file misses", 512, version1, 200, version2, false},
        {"undated equals undated", 512, undated, 200, undated, true},
        {"unknown identity hits unknown", 512, unknown, 200, unknown, true},
        {"known entry, unknown request", 512, version1, 200, unknown, false},
        {"unknown entry, known request", 512, unknown, 200, version1, false},
    };
    for (const auto& c : cases) {
        ThumbnailCache cache;
        const auto stored = image(c.stored);
        cache.store(stored, "/p/a.jpg", c.stored, c.storedIdentity);
        EXPECT_EQ(cache.lookup("/p/a.jpg", c.asked, c.askedIdentity), c.hit ? stored : nullptr) << c.name;
        EXPECT_EQ(cache.lookup("/p/b.jpg", c.asked, c.askedIdentity), nullptr) << c.name;
    }
}

TEST(ThumbnailCache, StoringKeepsTheLargerImageOfTheSameVersion) {
    ThumbnailCache cache;
    const auto large = image(512), small = image(200), rewritten = image(120);
    cache.store(large, "/p/a.jpg", 512, version1);
    cache.store(small, "/p/a.jpg", 200, version1);
    EXPECT_EQ(cache.cachedImage("/p/a.jpg"), large);
    // The cache goes by the size given with the store, not by the bitmap: small is 200 wide but
    // counts as 512 here.
    cache.store(small, "/p/a.jpg", 512, version1); // the same size replaces
    EXPECT_EQ(cache.cachedImage("/p/a.jpg"), small);
    cache.store(rewritten, "/p/a.jpg", 120, version2); // another version replaces whatever its size
    EXPECT_EQ(cache.cachedImage("/p/a.jpg"), rewritten);
    EXPECT_EQ(cache.lookup("/p/a.jpg", 120, version1), nullptr);
    EXPECT_EQ(cache.count(), 1u);
}

TEST(ThumbnailCache, EvictsByFirstInsertion) {
    ThumbnailCache cache;
    auto name = [](int i) { return "/p/IMG_" + std::to_string(i) + ".jpg"; };
    for (int i = 0; i < 400; ++i) cache.store(image(8), name(i), 200, version1);
    // A lookup and a replacement keep a file's place.
    EXPECT_NE(cache.lookup(name(0), 200, version1), nullptr);
    cache.store(image(8), name(1), 512, version1);
    // The default capacity is 400 files, so this 401st pushes out name(0), although it was looked
    // up a moment ago; name(1) goes next, although its image was just replaced.
    cache.store(image(8), name(400), 200, version1);
    EXPECT_EQ(cache.cachedImage(name(0)), nullptr);
    EXPECT_NE(cache.cachedImage(name(1)), nullptr);
    cache.store(image(8), name(401), 200, version1);
    EXPECT_EQ(cache.cachedImage(name(1)), nullptr);
    EXPECT_EQ(cache.count(), 400u);
}

TEST(ThumbnailCache, RemovingForgetsOneFile) {
    // With room for two files, b and c fill the cache once a is removed, and storing a again
    // pushes out b, by then the oldest.
    ThumbnailCache cache(2);
    cache.store(image(8), "/p/a.jpg", 200, version1);
    cache.store(image(8), "/p/b.jpg", 200, version1);
    cache.remove("/p/unknown.jpg");
    EXPECT_EQ(cache.count(), 2u);
    cache.remove("/p/a.jpg");
    EXPECT_EQ(cache.cachedImage("/p/a.jpg"), nullptr);
    // The removed file's place is gone too: the next two stores evict b, not a ghost of a.
    cache.store(image(8), "/p/c.jpg", 200, version1);
    EXPECT_NE(cache.cachedImage("/p/b.jpg"), nullptr);
    cache.store(image(8), "/p/a.jpg", 200, version1);
    EXPECT_EQ(cache.cachedImage("/p/b.jpg"), nullptr);
    EXPECT_EQ(cache.count(), 2u);
}

TEST(ThumbnailCache, APlaceholderIsAnyCachedImage) {
    ThumbnailCache cache;
    const auto old = image(200);
    cache.store(old, "/p/a.jpg", 200, version1);
    EXPECT_EQ(cache.cachedImage("/p/a.jpg"), old);     // too small for 1024, and of an older version
    EXPECT_EQ(cache.lookup("/p/a.jpg", 1024, version2), nullptr);
    EXPECT_EQ(cache.byteCount(), old->bytes.size());
}

TEST(ThumbnailCache, ManyThreadsKeepItConsistent) {
    ThumbnailCache cache(50);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Steps of 7 share no factor with 120, so each thread visits all 120 paths, more
                // than the 50 the cache holds; the mix of sizes, versions and removals brings
                // replacement and eviction into play at once.
                const std::string url = "/p/" + std::to_string((i * 7 + t) % 120) + ".jpg";
                cache.lookup(url, 200, version1);
                cache.store(image(4), url, 200 + (i % 3) * 100, i % 5 ? version1 : version2);
                if (i % 11 == 0) cache.remove(url);
                cache.cachedImage(url);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(cache.count(), 50u);
    // Whether the threads' lookups hit depends on how they interleave; afterwards the cache must still answer.
    cache.store(image(4), "/p/after.jpg", 200, version1);
    EXPECT_TRUE(cache.lookup("/p/after.jpg", 200, version1));
}

TEST(ThumbnailCache, AnImageMadeBeforeItsFileWasRemovedIsNotStored) {
    ThumbnailCache cache;
    // A ticket marks the moment work on an image began; a store that carries it is refused if that
    // file was removed since.
    const auto before = cache.ticket();
    cache.remove("/p/a.jpg");  // its edits were saved while the image was made
    cache.store(image(8), "/p/a.jpg", 200, version1, before);
    EXPECT_FALSE(cache.cachedImage("/p/a.jpg"));
    cache.store(image(8), "/p/b.jpg", 200, version1, before);
    EXPECT_TRUE(cache.cachedImage("/p/b.jpg")) << "another file's removal does not matter";
    cache.store(image(8), "/p/a.jpg", 200, version1, cache.ticket());
    EXPECT_TRUE(cache.cachedImage("/p/a.jpg")) << "made after the removal";

    // Past the removals it remembers, an old ticket stores nothing rather than something stale.
    const auto old = cache.ticket();
    // None of these files was ever cached, yet their removals use up what the cache remembers, so
    // it can no longer tell whether c was removed after the old ticket.
    for (int i = 0; i < 5000; ++i) cache.remove("/q/" + std::to_string(i) + ".jpg");
    cache.store(image(8), "/p/c.jpg", 200, version1, old);
    EXPECT_FALSE(cache.cachedImage("/p/c.jpg"));
    cache.store(image(8), "/p/c.jpg", 200, version1, cache.ticket());
    EXPECT_TRUE(cache.cachedImage("/p/c.jpg"));
}

} // namespace
