// The media operations share nothing but the log hook and the calendar each thread keeps: any
// of them may run on several threads at once.

#include "Tessaly/media/MediaImporter.h"
#include "Tessaly/media/MediaScanner.h"
#include "Tessaly/media/MediaVolume.h"
#include "tests/media/MediaSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fmt/format.h>
#include <thread>

using namespace tessaly;
using namespace media_tests;

TEST(MediaConcurrency, OperationsRunTogether) {
    fixtures::TemporaryFolder card;
    fixtures::TemporaryFolder copies;
    // i / 2 gives each number twice, once per extension: 6 makes IMG_0003.CR3 and 7 makes
    // IMG_0003.JPG, so 40 files form 20 pairs.
    for (int i = 0; i < 40; ++i) touch(card / fmt::format("DCIM/100CANON/IMG_{:04}.{}", i / 2, i % 2 ? "JPG" : "CR3"), 10);
    std::atomic<int> failures = 0;
    std::atomic<int> logged = 0;
    // The hook refers to a local counter, which is why it is cleared after the joins and before
    // the function returns.
    MediaVolume::setDiskImageLog([&](const std::string&) { ++logged; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Neighbouring threads use different zones, so a calendar leaking from one thread to
            // another would have a chance to show.
            const Calendar calendar{t % 2 ? "Europe/Berlin" : "America/New_York"};
            for (int round = 0; round < 10; ++round) {
                std::vector<MediaFile> files;
                MediaScanner::photoURLs(card.path(), 6, 1000, [] { return true; }, [&](std::vector<URL> batch) {
                    for (const auto& url : batch) files.push_back(MediaScanner::mediaFile(url));
                });
                const auto days = MediaScanner::days(MediaScanner::pair(files), calendar);
                // A pair that lost its partner would raise the count above 20.
                if (days.empty() || days.front().items.size() != 20) ++failures;
                if (MediaVolume::isOnProtectedMedia(card / "DCIM")) ++failures;
                const auto volumes = MediaVolume::sorted(MediaVolume::mounted());
                // Each thread has its own folder, and skipping is off, so every round adds a file:
                // IMG_0001.JPG first, then -2, up to -10 in the tenth round.
                const auto copied = MediaImporter::copy(card / "DCIM/100CANON/IMG_0001.JPG",
                                                        copies / fmt::format("out{}", t), false);
                if (copied.kind != MediaImporter::Outcome::Kind::copied) ++failures;
                // Replaces the hook while other threads may be logging through it.
                if (t == 0) MediaVolume::setDiskImageLog([&](const std::string&) { ++logged; });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    MediaVolume::setDiskImageLog(nullptr);
    EXPECT_EQ(failures, 0);
    EXPECT_GT(logged, 0);
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(std::filesystem::exists(copies / fmt::format("out{}/IMG_0001-10.JPG", t)));
}
