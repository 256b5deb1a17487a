/*
 * Tests two caches that sit in front of decoding: one keeps whole files as shared bytes, the other
 * keeps reusable RAW decoders under a compound key. Both are judged by what they return and by
 * order(), which runs from least to most recently used. The file tests use real files in a
 * temporary folder, with FIFOs standing in for files that are slow or have no known size. The
 * decoder tests compare pointers alone, so their decoders are empty shells. The last test covers
 * reading a decoder's defaults.
 */
#include "Tessaly/render/FileDataCache.h"
#include "Tessaly/render/ReusableRAWDecoder.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessaly;
using Path = std::filesystem::path;

namespace {

// Sorted, so that comparing the stored paths with an expected list does not depend on how
// storage() iterates.
std::vector<Path> keysOf(const FileDataCache& cache) {
    std::vector<Path> keys;
    for (const auto& [url, entry] : cache.storage()) {
        keys.push_back(url);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Files of every size, and files whose size the system does not know (a pipe, /proc), are read
// whole, byte for byte.
TEST(FileDataCache, ReadsWholeFilesOfAnySize) {
    fixtures::TemporaryFolder folder;
    // Nothing, one byte, exactly 64 KiB, one byte more, and an odd size a little over three times
    // that: the places where reading in blocks could drop or repeat bytes.
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(65536), std::size_t(65537), std::size_t(200003)}) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The i / 251 term shifts the 256-byte cycle of i * 7, so that a repeated or swapped
            // block shows: byte 0 is 0, but byte 256 is 1792 + 1 = 1793, stored as 1.
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        }
        fixtures::writeFile(folder / "file", bytes);
        EXPECT_EQ(*readWholeFile(folder / "file"), bytes) << size;
    }
    const Path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::uint8_t> streamed(150000);
    for (std::size_t i = 0; i < streamed.size(); ++i) {
        streamed[i] = static_cast<std::uint8_t>(i % 253);
    }
    // The writer needs its own thread: opening a FIFO for writing waits for a reader, and a write
    // waits whenever the pipe is full. A write may also take only part of the data, hence the
    // loop.
    auto writer = std::async(std::launch::async, [&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        std::size_t written = 0;
        while (fd >= 0 && written < streamed.size()) {
            const ssize_t n = ::write(fd, streamed.data() + written, streamed.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    EXPECT_EQ(*readWholeFile(fifo), streamed);
    writer.get();
    // Files in /proc report size 0 although they have content, so a reader that trusted the size
    // would return nothing.
    EXPECT_FALSE(readWholeFile("/proc/self/status")->empty());
}

TEST(FileDataCache, EvictsTheLeastRecentlyUsedFile) {
    fixtures::TemporaryFolder folder;
    for (const char* name : {"a", "b", "c"}) {
        fixtures::writeFile(folder / name, std::vector<std::uint8_t>(10, static_cast<std::uint8_t>(name[0])));
    }
    FileDataCache cache(2);
    // With room for two, a and b fill the cache, the second read of a makes the order b, a, and c
    // then evicts b, leaving a, c. Evicting by age of insertion would have dropped a instead.
    for (const char* name : {"a", "b", "a", "c"}) {
        EXPECT_EQ(cache.data(folder / name)->front(), name[0]);
    }
    EXPECT_EQ(cache.order(), (std::vector<Path>{folder / "a", folder / "c"}));
    EXPECT_EQ(keysOf(cache), (std::vector<Path>{folder / "a", folder / "c"}));
}

TEST(FileDataCache, AReadInProgressHoldsUpNoOtherFile) {
    fixtures::TemporaryFolder folder;
    fixtures::writeFile(folder / "photo", std::vector<std::uint8_t>(10, 7));
    const Path slowFile = folder / "slow";
    ASSERT_EQ(::mkfifo(slowFile.c_str(), 0600), 0);
    FileDataCache cache(4);
    // A read that takes long (a FIFO whose writer has not come yet) must not hold the cache.
    auto slow = std::async(std::launch::async, [&] { return cache.data(slowFile); });
    // Gives the slow read time to start and block before the other file is asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto other = std::async(std::launch::async, [&] { return cache.data(folder / "photo"); });
    // The outcome is only noted here and checked after the FIFO has been fed. Until a writer
    // comes, the slow read cannot end, and the destructor of its std::async future would wait for
    // it.
    const bool otherFinished = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const int writer = ::open(slowFile.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "abc", 3), 3);
    ::close(writer);
    EXPECT_TRUE(otherFinished);
    EXPECT_EQ(other.get()->front(), 7);
    EXPECT_EQ(slow.get()->size(), 3u);
}

TEST(FileDataCache, ServesCopiesOnlyWhileTheFileIsUnchanged) {
    fixtures::TemporaryFolder folder;
    fixtures::writeFile(folder / "a", {1, 2, 3});
    fixtures::writeFile(folder / "b", {9});
    FileDataCache cache(4);
    const FileBytes first = cache.data(folder / "a");
    EXPECT_EQ(cache.data(folder / "a"), first); // the same bytes, not read again
    // Makes the order a, b. A plain hit on a would now move it to the end, so the order checked
    // below tells a re-read from a hit.
    cache.data(folder / "b");

    // Replaced with a different size: read again, and the URL keeps its place in the order.
    fixtures::writeFile(folder / "a", {4, 5, 6, 7});
    const FileBytes replaced = cache.data(folder / "a");
    EXPECT_EQ(*replaced, (std::vector<std::uint8_t>{4, 5, 6, 7}));
    EXPECT_EQ(cache.order(), (std::vector<Path>{folder / "a", folder / "b"}));

    // Deleted: it has no identity any more, so it is read again and fails; the stale copy stays.
    std::filesystem::remove(folder / "a");
    EXPECT_THROW(cache.data(folder / "a"), std::filesystem::filesystem_error);
    EXPECT_EQ(*cache.storage().at(folder / "a").data, *replaced);
    EXPECT_EQ(cache.order(), (std::vector<Path>{folder / "a", folder / "b"}));
}

TEST(FileDataCache, AFailedReadLeavesTheCacheAsItWas) {
    fixtures::TemporaryFolder folder;
    fixtures::writeFile(folder / "a", {1});
    FileDataCache cache(4);
    cache.data(folder / "a");
    // Caught by hand instead of with EXPECT_THROW, because the error must also name the cause and
    // the path.
    try {
        cache.data(folder / "missing.dng");
        FAIL() << "no error";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(error.path1(), folder / "missing.dng");
    }
    EXPECT_THROW(cache.data(folder.path()), std::filesystem::filesystem_error); // a folder
    EXPECT_EQ(cache.order(), (std::vector<Path>{folder / "a"}));
    // An empty file is a valid result, not a failed read.
    fixtures::writeFile(folder / "empty", {});
    EXPECT_TRUE(cache.data(folder / "empty")->empty());
}

// The fields are path, file identity, draft, decoder version and as-shot white balance. The paths
// need not exist, since nothing is read through these keys.
PreviewDecoderCache::Key key(const std::string& name, bool draft = false) {
    return {Path("/photos") / name, FileIdentity(100, std::nullopt), draft, std::nullopt, true};
}

// Each call makes a distinct object, so pointer equality shows which insert a lookup answers from.
std::shared_ptr<ReusableRAWDecoder> decoder() {
    return std::make_shared<ReusableRAWDecoder>(nullptr, RAWDecoderDefaults{});
}

TEST(PreviewDecoderCache, KeepsTheFourMostRecentlyUsedDecoders) {
    PreviewDecoderCache cache;
    std::map<std::string, std::shared_ptr<ReusableRAWDecoder>> made;
    for (const char* name : {"a", "b", "c", "d"}) {
        made[name] = decoder();
        EXPECT_EQ(cache.insert(made[name], key(name)), made[name]);
    }
    EXPECT_EQ(cache.decoder(key("a")), made["a"]); // now the most recently used
    cache.insert(decoder(), key("e"));
    EXPECT_FALSE(cache.decoder(key("b")));
    EXPECT_EQ(cache.decoder(key("a")), made["a"]);
    EXPECT_EQ(cache.entries().size(), 4u);
    // Before this the order is c, d, e, a, because the lookup of a moved it behind e. Inserting f
    // evicts c and inserting g evicts d, which leaves e, a, f, g.
    cache.insert(decoder(), key("f"));
    cache.insert(decoder(), key("g"));
    EXPECT_EQ(cache.order(), (std::vector<PreviewDecoderCache::Key>{key("e"), key("a"), key("f"), key("g")}));
    EXPECT_FALSE(cache.decoder(key("c")));
}

TEST(PreviewDecoderCache, AnEarlierDecoderWinsAndKeysTellDecodersApart) {
    PreviewDecoderCache cache;
    const auto first = decoder();
    cache.insert(first, key("a"));
    cache.insert(decoder(), key("b"));
    // The second decoder for a key is dropped and the first returned, so a caller must go on with
    // the returned pointer, not the one it passed in. Losing does not count as a use: a stays
    // ahead of b.
    EXPECT_EQ(cache.insert(decoder(), key("a")), first);
    EXPECT_EQ(cache.order(), (std::vector<PreviewDecoderCache::Key>{key("a"), key("b")}));
    EXPECT_EQ(cache.entries().size(), 2u);

    EXPECT_FALSE(cache.decoder(key("a", true))); // draft is another decoder of the same file
    // Each lookup from here on changes a single field of a stored key, so a field left out of the
    // comparison would turn one of these misses into a hit.
    auto changed = key("a");
    changed.file = FileIdentity(101, std::nullopt);
    EXPECT_FALSE(cache.decoder(changed));
    auto versioned = key("a");
    versioned.decoderVersion = "1";
    EXPECT_FALSE(cache.decoder(versioned));
    auto customBalance = key("a");
    customBalance.asShotWhiteBalance = false;
    EXPECT_FALSE(cache.decoder(customBalance));
    EXPECT_EQ(cache.order(), (std::vector<PreviewDecoderCache::Key>{key("a"), key("b")})); // misses change nothing
}

TEST(RAWDecoderDefaults, AnUnofferedVersionIsIgnored) {
    fixtures::DNGOptions options;
    options.baselineExposure = 0.75;
    auto filter = RAWFilter::make(std::make_shared<const std::vector<std::uint8_t>>(
        fixtures::makeDNG(fixtures::patchScene(64, 48), options)));
    ASSERT_TRUE(filter);
    // The filter offers only version 1, so asking for 8 must leave it on 1 and give the same
    // defaults as asking for 1.
    const auto defaults = RAWDecoderDefaults::read(*filter, std::string("8"));
    EXPECT_EQ(filter->decoderVersion(), "1");
    EXPECT_EQ(defaults.baselineExposure, 0.75f);
    EXPECT_EQ(defaults.sharpnessAmount, 0.0f);
    EXPECT_EQ(RAWDecoderDefaults::read(*filter, std::string("1")), defaults);
}

} // namespace
