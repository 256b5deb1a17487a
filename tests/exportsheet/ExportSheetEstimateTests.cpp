// The size estimate: sizes measured from metadata and saved crops, at most three samples
// encoded, the total extrapolated, and runs that a newer input cancels writing nothing.

#include <limits>

#include <gtest/gtest.h>

#include "Tessaly/processing/PhotoProcessor.h"
#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "tests/exportsheet/ExportSheetSupport.h"

namespace exportsheet_tests {
namespace {

using Size = Model::OutputSize;
using tessaly::ExportLook;

// The folder is declared first, so it exists before the three paths are built from it and is
// removed after them. The photos measure 12 and 24 million pixels, and the third file has an image
// name but no image header, so its size cannot be read.
struct Photos {
    fixtures::TemporaryFolder folder;
    Path a = folder / "a.jpg";
    Path b = folder / "b.jpg";
    Path unreadable = folder / "c.jpg";

    Photos() {
        writePhoto(a, 4000, 3000);
        writePhoto(b, 6000, 4000);
        writeText(unreadable, "not a photo");
    }
};

FakeProcessor processorFor(const Photos& photos) {
    FakeProcessor processor;
    // The two entries give 6,000,000 / 12,000,000 = 0.5 and 24,000,000 / 24,000,000 = 1 byte a
    // pixel. The unreadable file has no entry, so an attempt to sample it would count as a call
    // and then throw.
    processor.bytes = {{photos.a.filename().string(), 6'000'000}, {photos.b.filename().string(), 24'000'000}};
    return processor;
}

// A saved edit that keeps the left half of the photo.
veldra::RecipeDocument halfCrop() {
    veldra::RecipeDocument document;
    // On a 4000 x 3000 photo this crop leaves 0.5 × 4000 = 2000 by 3000 pixels.
    document.recipe.geometry.crop = {0, 0, 0.5, 1};
    return document;
}

// Lets the run's wait end and runs it to its end.
void rest(Harness& h, QCoro::Task<> run) {
    // The clock moves only by hand, so without this step the run would stay in its wait and
    // Harness::run would give up and throw. The caller has to start the run before this call, so
    // that its wait is already pending when the clock advances.
    h.clock->advance(Model::estimateDelay);
    h.run(std::move(run));
}

TEST(ExportSheetEstimate, CountsEverySourceAndExtrapolatesTheSampledBytes) {
    Photos photos;
    Harness h({photos.a, photos.b, photos.unreadable});
    const auto processor = processorFor(photos);
    FakeStore store;
    auto run = h.model->refreshEstimate(processor.estimator(), store.loader());
    // The flag is up as soon as the run is started, while it is still waiting for the delay and
    // before anything has been measured.
    EXPECT_TRUE(h.model->isEstimating());
    rest(h, std::move(run));

    // 0.5 and 1 byte a pixel: 0.75 × (36 M measured + 18 M for the photo that was not).
    const Model::Estimate expected{3, Size{4000, 3000}, Size{6000, 4000}, 40'500'000};
    EXPECT_EQ(h.model->estimate(), expected);
    EXPECT_FALSE(h.model->isEstimating());
    // The fake counts a call before it can throw, so 2 shows that the unmeasured photo was not
    // even tried, though three samples are allowed. It is still one of the 3 sources in the
    // estimate.
    EXPECT_EQ(*processor.calls, 2);
}

// Both photos have 6,000,000 pixels, so only the order of the list can decide. The first one wins
// both as smallest and as largest; a comparison that let a later equal replace it would report
// 2000 x 3000 for one of them.
TEST(ExportSheetEstimate, SizesOfEqualAreaTakeTheFirstListed) {
    fixtures::TemporaryFolder folder;
    writePhoto(folder / "wide.jpg", 3000, 2000);
    writePhoto(folder / "tall.jpg", 2000, 3000);
    Harness h({folder / "wide.jpg", folder / "tall.jpg"});
    // With no byte counts the fake throws for both photos. The sizes come from the headers alone,
    // so the estimate still appears, only without a total.
    FakeProcessor processor;
    rest(h, h.model->refreshEstimate(processor.estimator(), FakeStore().loader()));
    ASSERT_TRUE(h.model->estimate());
    EXPECT_EQ(h.model->estimate()->smallest, (Size{3000, 2000}));
    EXPECT_EQ(h.model->estimate()->largest, (Size{3000, 2000}));
    EXPECT_EQ(h.model->estimate()->totalBytes, std::nullopt) << "no sample could be encoded";
    EXPECT_FALSE(h.model->isEstimating());
}

TEST(ExportSheetEstimate, EditsUseTheSavedCropAndRecipeWhileTheOriginalLookReadsNoSidecar) {
    Photos photos;
    FakeStore store;
    // The first photo gets a saved crop, while loading the second one's sidecar throws. One run
    // thus covers both a usable edit and a damaged one, and the damaged one must not stop the
    // estimate.
    store.documents[photos.a.filename().string()] = halfCrop();
    store.unreadable = {photos.b.filename().string()};
    struct Case {
        ExportLook look;
        Size smallest;
        bool readsSidecars;
    };
    // With the edits look the crop makes the first photo 2000 x 3000. With the original look it
    // stays at 4000 x 3000, and the loader must not be called at all, which the load counter
    // checks.
    for (const auto& c : {Case{ExportLook::edits, {2000, 3000}, true}, Case{ExportLook::original, {4000, 3000}, false}}) {
        Harness h({photos.a, photos.b}, {}, c.look);
        // A new processor for each case, because its record of recipes is shared state that would
        // otherwise still hold the two entries of the case before. The store is reused, so its
        // counter is set back to zero instead.
        const auto processor = processorFor(photos);
        *store.loads = 0;
        rest(h, h.model->refreshEstimate(processor.estimator(), store.loader()));
        ASSERT_TRUE(h.model->estimate());
        EXPECT_EQ(h.model->estimate()->smallest, c.smallest);
        EXPECT_EQ(h.model->estimate()->largest, (Size{6000, 4000})) << "an unreadable sidecar counts as none";
        EXPECT_EQ(*store.loads > 0, c.readsSidecars);
        ASSERT_EQ(processor.recipes->size(), 2u);
        // The record follows the order of the calls, so the front is the cropped photo and the
        // back the one with the damaged sidecar, which is sampled without a recipe.
        EXPECT_EQ(processor.recipes->front().has_value(), c.readsSidecars);
        EXPECT_EQ(processor.recipes->back(), std::nullopt);
    }
}

TEST(ExportSheetEstimate, RemovingAllSourcesDuringARunEndsWithNoEstimate) {
    Photos photos;
    Harness h({photos.a, photos.b});
    const auto processor = processorFor(photos);
    processor.gate->hold();
    auto first = h.model->refreshEstimate(processor.estimator(), FakeStore().loader());
    h.clock->advance(Model::estimateDelay);
    // Waiting for the gate makes sure the run is inside a sample when the sources go away. The
    // sizes are already published at this point, so there is an estimate that has to be cleared.
    ASSERT_TRUE(waitUntil([&] { return processor.gate->waiting() == 1; }));
    ASSERT_TRUE(h.model->estimate());

    h.model->setUrls({});
    // This run ends without the clock being advanced: with no sources there is nothing to wait
    // for, and the old estimate goes at once.
    h.run(h.model->refreshEstimate(processor.estimator(), FakeStore().loader()));
    EXPECT_EQ(h.model->estimate(), std::nullopt);
    EXPECT_FALSE(h.model->isEstimating());

    // Only now can the first run's sample return. Its late result must neither bring the estimate
    // back nor touch the flag.
    processor.gate->release();
    h.run(std::move(first));
    EXPECT_EQ(h.model->estimate(), std::nullopt);
    EXPECT_FALSE(h.model->isEstimating());
}

TEST(ExportSheetEstimate, ARunCancelledDuringASampleWritesNothing) {
    Photos photos;
    Harness h({photos.a, photos.b});
    const auto processor = processorFor(photos);
    processor.gate->hold();
    auto first = h.model->refreshEstimate(processor.estimator(), FakeStore().loader());
    h.clock->advance(Model::estimateDelay);
    ASSERT_TRUE(waitUntil([&] { return processor.gate->waiting() == 1; }));
    const auto shown = h.model->estimate();
    // Counting starts after the sizes were published, so that write is left out and any later one
    // must come from the cancelled run.
    const auto writes = countSignal(h.model.get(), &Model::estimateChanged);

    h.model->updateSettings([](tessaly::ExportSettings& s) { s.quality = 0.5; });
    // The second run has to start before the gate opens, since starting it is what cancels the
    // first. It then stays in its wait because the clock does not move, so everything checked
    // until the clock advances is the first run's doing.
    auto second = h.model->refreshEstimate(processor.estimator(), FakeStore().loader());
    processor.gate->release();
    h.run(std::move(first));
    EXPECT_EQ(*writes, 0);
    EXPECT_EQ(h.model->estimate(), shown);
    EXPECT_TRUE(h.model->isEstimating()) << "the newer run owns the flag";

    rest(h, std::move(second));
    ASSERT_TRUE(h.model->estimate());
    // The fake ignores the quality, so the rates stay 0.5 and 1, and the total is 0.75 ×
    // 36,000,000 = 27,000,000.
    EXPECT_EQ(h.model->estimate()->totalBytes, 27'000'000);
    EXPECT_FALSE(h.model->isEstimating());
}

TEST(ExportSheetEstimate, WhenNothingCanBeMeasuredAnEarlierEstimateIsCleared) {
    Photos photos;
    Harness h({photos.a});
    const auto processor = processorFor(photos);
    rest(h, h.model->refreshEstimate(processor.estimator(), FakeStore().loader()));
    ASSERT_TRUE(h.model->estimate());

    // The new source has no readable size. Keeping the old estimate would show the numbers of a
    // photo that is no longer in the list.
    h.model->setUrls({photos.unreadable});
    rest(h, h.model->refreshEstimate(processor.estimator(), FakeStore().loader()));
    EXPECT_EQ(h.model->estimate(), std::nullopt);
    EXPECT_FALSE(h.model->isEstimating());
}

TEST(ExportSheetEstimate, ChangesWithinTheDelayStartNoMeasuringUntilTheInputRests) {
    Photos photos;
    Harness h({photos.a, photos.b});
    const auto processor = processorFor(photos);
    FakeStore store;
    std::vector<QCoro::Task<>> runs;
    for (const double quality : {0.8, 0.7, 0.6}) {
        h.model->updateSettings([&](tessaly::ExportSettings& s) { s.quality = quality; });
        runs.push_back(h.model->refreshEstimate(processor.estimator(), store.loader()));
        // Each step stops 1 ms short of the run's delay. The next step carries the clock past the
        // deadline of the run before, so that run would start measuring if the newer one had not
        // cancelled it.
        h.clock->advance(Model::estimateDelay - 1ms);
        // Gives work that was started by mistake the time to reach the counters before they are
        // compared with zero.
        settle();
    }
    for (auto& run : runs) {
        // The last run is still waiting for the clock and would not end here. The cancelled ones
        // must end by themselves, without another advance.
        if (&run == &runs.back()) break;
        h.run(std::move(run));
    }
    EXPECT_EQ(*processor.calls, 0);
    EXPECT_EQ(*store.loads, 0);
    EXPECT_TRUE(h.model->isEstimating());

    rest(h, std::move(runs.back()));
    EXPECT_EQ(*processor.calls, 2);
    EXPECT_FALSE(h.model->isEstimating());
}

TEST(ExportSheetEstimate, TheProcessorAndTheSidecarStoreEstimateRealPhotos) {
    fixtures::TemporaryFolder folder;
    fixtures::TemporaryFolder storage;
    const auto cropped = folder / "cropped.jpg", whole = folder / "whole.png";
    // Here the pictures really have 320 x 240 pixels, unlike those of writePhoto, because the real
    // processor has to decode and encode them.
    fixtures::writeBitmap(cropped, fixtures::patchScene(320, 240), fixtures::BitmapFormat::jpeg, {});
    fixtures::writeBitmap(whole, fixtures::patchScene(320, 240), fixtures::BitmapFormat::png8, {});
    const brenlo::SidecarStore store(storage.path(), [](const Path&) { return false; });
    store.save(halfCrop(), cropped, true);

    Harness h({cropped, whole});
    const auto processor =
        std::make_shared<const tessaly::PhotoProcessor>(tessaly::makeApplicationPhotoProcessor());
    rest(h, h.model->refreshEstimate(processor, store));
    ASSERT_TRUE(h.model->estimate());
    // The crop saved through the real store halves the width, 320 to 160. The total is only
    // checked to be positive, as the byte count depends on the encoder.
    EXPECT_EQ(h.model->estimate()->smallest, (Size{160, 240}));
    EXPECT_EQ(h.model->estimate()->largest, (Size{320, 240}));
    ASSERT_TRUE(h.model->estimate()->totalBytes);
    EXPECT_GT(*h.model->estimate()->totalBytes, 0);
}

TEST(ExportSheetEstimate, OnlyTheFirstThousandSourcesAreMeasured) {
    Photos photos;
    Model::EstimateInput input;
    // The same path repeated is enough, as each entry of the list is measured by itself and
    // repeats are not merged.
    input.urls.assign(1200, photos.a);
    const auto sizes = Model::outputSizes(input, FakeStore().loader());
    EXPECT_EQ(sizes.size(), 1000u);

    // The 200 others enter the total at the mean measured size.
    EXPECT_EQ(Model::totalBytes(sizes, {0.5}, 1200), 7'200'000'000);
}

TEST(ExportSheetEstimate, ATotalThatIsNoByteCountCountsAsNoSample) {
    const std::vector<Model::MeasuredSource> sizes{{"a.jpg", {4000, 3000}}};
    struct Case {
        std::vector<double> bytesPerPixel;
        std::optional<std::int64_t> expected;
    };
    // The one source has 12,000,000 pixels, so 0.3333 gives 3,999,600 bytes. A rate of 1e15 gives
    // 1.2e22, beyond the 64-bit range of about 9.2e18, and must be turned down before the
    // conversion to an integer. Infinity, NaN and a negative product give no total either.
    for (const auto& c : {
             Case{{}, std::nullopt},
             Case{{0.3333}, 3'999'600},
             Case{{std::numeric_limits<double>::infinity()}, std::nullopt},
             Case{{std::nan("")}, std::nullopt},
             Case{{1e15}, std::nullopt},
             Case{{-1}, std::nullopt},
         })
        EXPECT_EQ(Model::totalBytes(sizes, c.bytesPerPixel, 1), c.expected);
}

} // namespace
} // namespace exportsheet_tests
