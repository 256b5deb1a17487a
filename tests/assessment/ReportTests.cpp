/*
 * Tests what happens across several photos: clustering by distance, choosing the photo to keep,
 * relative sharpness, and the assembled report. The clustering is compared with a slow reference
 * written here, on small hand-made matrices and on random ones. Table-driven prints and slow face
 * detection replace the vision work where a test needs exact distances or overlapping calls. The
 * report tests run PhotoAssessment::assess on real and generated files. Group members, the
 * suggested photo and the rows of the distance matrix are all positions in report.photos, which
 * leaves out unreadable files.
 */
#include "AssessmentSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

using namespace assessment_tests;
using Aspect = PhotoAssessment::Aspect;
using Matrix = std::vector<std::vector<double>>;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Complete linkage rescanning every pair of clusters each round.
std::vector<std::vector<int>> naiveClusters(const Matrix& d, double threshold) {
    // Clusters stay ordered by their smallest member: each starts as a single photo, and a merge
    // goes into the earlier of the two. The groups therefore come out in a fixed order that can be
    // compared directly.
    std::vector<std::vector<int>> clusters;
    for (int k = 0; k < int(d.size()); ++k) clusters.push_back({k});
    while (clusters.size() >= 2) {
        int bestA = -1, bestB = -1;
        double best = 0;
        for (std::size_t a = 0; a < clusters.size(); ++a) {
            for (std::size_t b = a + 1; b < clusters.size(); ++b) {
                // Complete linkage takes the largest distance between any two members, so one
                // distant pair keeps two clusters apart.
                double link = 0;
                for (int i : clusters[a]) for (int j : clusters[b]) if (d[i][j] > link) link = d[i][j];
                // An infinite link never merges, even when the threshold is infinite. The strict
                // comparison leaves ties with the first pair found, and bestA < 0 marks "none yet"
                // because 0 is itself a valid best link.
                if (link <= threshold && link != inf && (bestA < 0 || link < best)) {
                    bestA = int(a);
                    bestB = int(b);
                    best = link;
                }
            }
        }
        if (bestA < 0) break;
        clusters[bestA].insert(clusters[bestA].end(), clusters[bestB].begin(), clusters[bestB].end());
        std::sort(clusters[bestA].begin(), clusters[bestA].end());
        // bestB is always greater than bestA, so erasing it does not move the merged cluster.
        clusters.erase(clusters.begin() + bestB);
    }
    std::vector<std::vector<int>> groups;
    for (auto& c : clusters) if (c.size() >= 2) groups.push_back(c);
    return groups;
}

Matrix symmetric(int n, std::mt19937& random, int levels) {
    Matrix d(n, std::vector<double>(n, 0));
    std::uniform_int_distribution<int> level(0, levels);
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            // Few distinct values, so ties are common; the top level stands for "no distance".
            const int l = level(random);
            // With levels at 3 the values are 0, 0.1, 0.2 and infinity. Both halves are set
            // together, so the matrix stays symmetric, and the diagonal keeps its 0.
            d[i][j] = d[j][i] = l == levels ? inf : l * 0.1;
        }
    }
    return d;
}

PhotoAssessment::Measurement photo(double localVariance, bool closedEyes = false) {
    PhotoAssessment::Measurement m;
    // Whole and local variance are equal and the score is 0, so photos built here differ only in
    // variance and eyes. Without closed eyes the faces stay unset.
    m.sharpness = PhotoAssessment::Sharpness{localVariance, localVariance, 0, false, std::nullopt};
    if (closedEyes) {
        PhotoAssessment::Face face;
        face.eyesClosed = true;
        m.faces = std::vector{face};
    }
    return m;
}

// Prints that carry their own distances: photo i's print is {i}; distance from a table.
struct TablePrints : platform::vision::FeaturePrinting {
    Matrix table;
    std::optional<platform::vision::FeaturePrint> makeFeaturePrint(const platform::vision::RGBA8View&) const override {
        return std::nullopt;
    }
    std::optional<float> distance(const platform::vision::FeaturePrint& a, const platform::vision::FeaturePrint& b) const override {
        const double d = table[std::size_t(a.values[0])][std::size_t(b.values[0])];
        // NaN in the table marks two prints that cannot be compared, which the interface reports
        // as no distance.
        if (std::isnan(d)) return std::nullopt;
        return float(d);
    }
};

// Counts how many detections run at once; later photos finish first.
struct SlowFaces : platform::vision::FaceDetecting {
    mutable std::atomic<int> running{0}, most{0};
    std::vector<platform::vision::DetectedFace> detectFaces(const platform::vision::RGBA8View& image) const override {
        const int now = ++running;
        int seen = most;
        // Raises the recorded peak without a lock. A failed exchange reloads seen, so the loop
        // ends once this count is stored or another thread has stored one at least as high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {}
        // The count stays raised during the sleep, which gives other detections time to overlap
        // with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(image.width == 64 ? 60 : 5));
        --running;
        return {};
    }
};

} // namespace

TEST(PhotoAssessmentGroups, CompleteLinkageMatchesTheNaiveProcedure) {
    // Neighbours in the chain are 0.3 apart but its ends 0.9. After 0 and 1 merge, the link to 2
    // is 0.9 and exceeds 0.6, where single linkage would have joined all three.
    const Matrix chain{{0, 0.3, 0.9}, {0.3, 0, 0.3}, {0.9, 0.3, 0}};
    EXPECT_EQ(PhotoAssessment::duplicateClusters(chain, 0.6), (std::vector<std::vector<int>>{{0, 1}}));
    // The threshold is inclusive: a distance of exactly 0.3 still merges.
    EXPECT_EQ(PhotoAssessment::duplicateClusters(chain, 0.3), (std::vector<std::vector<int>>{{0, 1}}));
    EXPECT_TRUE(PhotoAssessment::duplicateClusters(chain, -1).empty());
    EXPECT_EQ(PhotoAssessment::duplicateClusters(chain, inf), (std::vector<std::vector<int>>{{0, 1, 2}}));
    const Matrix apart{{0, inf}, {inf, 0}};
    // An infinite distance means there is none, so not even an infinite threshold joins these two.
    EXPECT_TRUE(PhotoAssessment::duplicateClusters(apart, inf).empty());
    EXPECT_TRUE(PhotoAssessment::duplicateClusters({}, 0.6).empty());

    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        // Sizes run from 2 to 24 and levels from 3 to 11. As 23 and 9 share no factor, each
        // combination occurs within 207 of the 300 rounds.
        const int n = 2 + round % 23;
        const Matrix d = symmetric(n, random, 3 + round % 9);
        // 0 merges only equal prints, 0.35 falls between two levels, and infinity merges whatever
        // has a finite link.
        for (double threshold : {0.0, 0.2, 0.35, 0.6, inf}) {
            ASSERT_EQ(PhotoAssessment::duplicateClusters(d, threshold), naiveClusters(d, threshold))
                << "round " << round << " threshold " << threshold;
        }
    }
}

TEST(PhotoAssessmentGroups, DistanceMatrixLeavesInfinityWherePrintsAreMissingOrIncomparable) {
    TablePrints prints;
    prints.table = {{0, 0.2, NAN}, {0.2, 0, 0.4}, {NAN, 0.4, 0}};
    const PhotoAssessment::FeaturePrint p0{{0}}, p1{{1}}, p2{{2}};
    // The third photo has no print, so p2 fills row 3. Its distance to p0 is NaN in the table and
    // must come out as infinity, just like the distances to the missing print; the diagonal is 0
    // even for that photo.
    const Matrix m = PhotoAssessment::distanceMatrix({&p0, &p1, nullptr, &p2}, prints);
    // Distances pass through float, and float(0.2) widened to double is not equal to the double
    // 0.2, so the expected values take the same route.
    const Matrix expected{{0, std::double_t(float(0.2)), inf, inf},
                          {std::double_t(float(0.2)), 0, inf, std::double_t(float(0.4))},
                          {inf, inf, 0, inf},
                          {inf, std::double_t(float(0.4)), inf, 0}};
    EXPECT_EQ(m, expected);
    EXPECT_TRUE(PhotoAssessment::distanceMatrix({}, prints).empty());
}

TEST(PhotoAssessmentGroups, MeanFaceQuality) {
    PhotoAssessment::Face a, b;
    a.captureQuality = 0.6;
    // A face without a quality counts as 0 and still counts in the divisor: (0.6 + 0) / 2 = 0.3.
    EXPECT_DOUBLE_EQ(PhotoAssessment::meanFaceQuality({a, b}), 0.3);
    EXPECT_EQ(PhotoAssessment::meanFaceQuality({}), 0);
}

TEST(PhotoAssessmentReport, EmptyAndPartlyUnreadableInput) {
    const auto empty = PhotoAssessment::assess({}, {Aspect::duplicates}, 0.6, 4);
    // No input gives an empty report, with no distance matrix even though duplicates were
    // requested.
    EXPECT_TRUE(empty.photos.empty() && empty.failures.empty() && empty.groups.empty() && empty.distances.empty());

    fixtures::TemporaryFolder folder;
    { std::ofstream(folder / "broken.jpg") << "no image"; }
    const std::vector<std::filesystem::path> urls{examplePath("fruits.jpg"), folder / "broken.jpg", examplePath("baboon.jpg"),
                                                  folder / "missing.png", examplePath("building.jpg")};
    const auto report = PhotoAssessment::assess(urls, std::set<Aspect>(PhotoAssessment::allAspects().begin(), PhotoAssessment::allAspects().end()), 0.6, 4);
    ASSERT_EQ(report.photos.size(), 3u);
    // Photos and failures are separate lists, each in input order, so report.photos[1] is urls[2]
    // here.
    EXPECT_EQ(report.photos[0].url, urls[0]);
    EXPECT_EQ(report.photos[1].url, urls[2]);
    EXPECT_EQ(report.photos[2].url, urls[4]);
    ASSERT_EQ(report.failures.size(), 2u);
    EXPECT_EQ(report.failures[0].url, urls[1]);
    EXPECT_EQ(report.failures[1].url, urls[3]);
    // The matrix covers only the three readable photos; unreadable ones get no row.
    ASSERT_EQ(report.distances.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(report.distances[i].size(), 3u);
        EXPECT_EQ(report.distances[i][i], 0);
        for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(report.distances[i][j], report.distances[j][i]);
    }
    EXPECT_TRUE(report.groups.empty()); // unrelated scenes

    const auto single = PhotoAssessment::assess({urls[0]}, {Aspect::duplicates}, 0.6, 4);
    // One photo still gets a 1 by 1 matrix, but never a group of its own.
    EXPECT_EQ(single.distances, (Matrix{{0}}));
    EXPECT_TRUE(single.groups.empty());
    // The same file twice would be a certain duplicate, so the empty result shows that grouping
    // runs only when that aspect is requested.
    const auto noDuplicates = PhotoAssessment::assess({urls[0], urls[0]}, {Aspect::sharpness}, 0.6, 4);
    EXPECT_TRUE(noDuplicates.groups.empty() && noDuplicates.distances.empty());
}

TEST(PhotoAssessmentReport, AtMostTheLimitAtOnceAndInputOrderKept) {
    fixtures::TemporaryFolder folder;
    std::vector<std::filesystem::path> urls;
    for (int i = 0; i < 10; ++i) {
        // The first photos are slow, so later ones finish first.
        const int size = i < 3 ? 64 : 32 + i;
        urls.push_back(folder / ("p" + std::to_string(i) + ".png"));
        fixtures::writeBitmap(urls.back(), pictureOf(uniform(size, size, 20 * i, 0, 0)), fixtures::BitmapFormat::png8, {});
    }
    // Limits of 0 and below must act like 1, so the work still finishes, one photo at a time.
    for (int limit : {4, 0, -3}) {
        // Created anew for each limit, since the recorded peak never goes down.
        SlowFaces faces;
        const auto report = PhotoAssessment::assess(urls, {Aspect::faces}, 0.6, limit, {&faces, nullptr});
        ASSERT_EQ(report.photos.size(), urls.size());
        for (std::size_t i = 0; i < urls.size(); ++i) EXPECT_EQ(report.photos[i].url, urls[i]);
        EXPECT_LE(faces.most, std::max(limit, 1));
        if (limit == 4) {
            // Without a lower bound, running one photo after another would pass the check above as
            // well.
            EXPECT_GE(faces.most, 2);
        }
    }
}

TEST(PhotoAssessmentReport, NearDuplicatePairsGroupAndTheBestIsKept) {
    fixtures::TemporaryFolder folder;
    // A sharp photo, a re-encoded copy and a blurred copy of it.
    const auto messi = readPhoto(examplePath("messi5.jpg"));
    fixtures::writeBitmap(folder / "copy.jpg", pictureOf(messi), fixtures::BitmapFormat::jpeg, {1, false, false, 80});
    auto soft = messi;
    for (int y = 0; y < messi.height; ++y) {
        for (int x = 0; x < messi.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int d = -3; d <= 3; ++d) {
                    // A horizontal blur over 7 pixels that repeats the edge pixel at the borders;
                    // sum / 7 matches the 7 samples from -3 to 3.
                    sum += messi.bytes[(std::size_t(y) * messi.width + std::clamp(x + d, 0, messi.width - 1)) * 4 + c];
                }
                soft.bytes[(std::size_t(y) * messi.width + x) * 4 + c] = std::uint8_t(sum / 7);
            }
        }
    }
    fixtures::writeBitmap(folder / "soft.png", pictureOf(soft), fixtures::BitmapFormat::png8, {});
    // The blurred copy comes first on purpose of the check below: merely keeping the first member
    // would pick it. The related photos are partly interleaved, so groups cannot be found from
    // adjacency alone.
    const std::vector<std::filesystem::path> urls{
        folder / "soft.png", examplePath("rubberwhale1.png"), examplePath("fruits.jpg"), examplePath("rubberwhale2.png"),
        examplePath("basketball1.png"), examplePath("basketball2.png"), examplePath("messi5.jpg"), folder / "copy.jpg",
        examplePath("aloeL.jpg"), examplePath("aloeR.jpg"), examplePath("starry_night.jpg")};
    const auto report = PhotoAssessment::assess(urls, {Aspect::sharpness, Aspect::exposure, Aspect::duplicates}, 0.6, 4);
    ASSERT_EQ(report.photos.size(), urls.size());
    std::vector<std::vector<int>> members;
    for (const auto& g : report.groups) members.push_back(g.members);
    // Photos 2 and 10, fruits and starry_night, match nothing and appear in no group.
    EXPECT_EQ(members, (std::vector<std::vector<int>>{{0, 6, 7}, {1, 3}, {4, 5}, {8, 9}}));
    EXPECT_LT(report.distances[6][7], 0.15);
    ASSERT_FALSE(report.groups.empty());
    // Group ids count from 1, unlike the photo positions, which count from 0.
    EXPECT_EQ(report.groups[0].id, 1);
    EXPECT_EQ(report.groups.back().id, int(report.groups.size()));
    // The blurred copy loses to the sharp ones, and is marked softer.
    EXPECT_NE(report.groups[0].suggestedKeep, 0);
    EXPECT_EQ(report.photos[0].sharpness->softerThanGroup(), true);
    const int keep = report.groups[0].suggestedKeep;
    // The value is this photo's sharpness divided by the best in its group, so 1.0 means that the
    // suggested photo is also the sharpest.
    EXPECT_EQ(report.photos[keep].sharpness->relativeToGroupBest, 1.0);
    EXPECT_FALSE(report.photos[2].sharpness->relativeToGroupBest); // in no group
}

TEST(PhotoAssessmentReport, SuggestedKeep) {
    struct Case { std::vector<PhotoAssessment::Measurement> photos; int keep; const char* what; };
    // Variance is kept equal within the clipping and quality cases, so only the property under
    // test can decide.
    auto withClip = [](double variance, double clip) {
        auto m = photo(variance);
        m.exposure = PhotoAssessment::Exposure{clip, 0, 0, false, false};
        return m;
    };
    auto withQuality = [](double variance, double quality) {
        auto m = photo(variance);
        PhotoAssessment::Face f;
        f.captureQuality = quality;
        m.faces = std::vector{f};
        return m;
    };
    // The first case sets a ninefold variance against closed eyes, so the eyes must weigh more
    // than sharpness. The last one is a tie at 0, which goes to the first photo.
    const std::vector<Case> cases{
        {{photo(900, true), photo(100)}, 1, "closed eyes lose to a softer open-eyed photo"},
        {{photo(100), photo(100)}, 0, "identical photos keep the first"},
        {{photo(100), photo(300), photo(200)}, 1, "the sharpest"},
        {{withQuality(100, 0.2), withQuality(100, 0.7)}, 1, "better face quality"},
        {{withClip(100, 3), withClip(100, 1)}, 1, "less clipping"},
        {{PhotoAssessment::Measurement{}, photo(0)}, 0, "no sharpness counts 0"},
    };
    for (const auto& c : cases) {
        // The second argument lists the group's members as positions in photos; here it is all of
        // them, 0 to n - 1.
        EXPECT_EQ(PhotoAssessment::suggestedKeep(c.photos, [&] {
                      std::vector<int> all(c.photos.size());
                      for (std::size_t i = 0; i < all.size(); ++i) all[i] = int(i);
                      return all;
                  }()),
                  c.keep)
            << c.what;
    }
}

TEST(PhotoAssessmentReport, RelativeSharpness) {
    std::vector<PhotoAssessment::Measurement> photos{photo(200), PhotoAssessment::Measurement{}, photo(50), photo(400)};
    // Photo 3 is sharper than the others but outside the group, so the best is 200 and photo 2
    // gets 50 / 200 = 0.25. Photo 1 has no sharpness and must be passed over.
    PhotoAssessment::setRelativeSharpness(photos, {0, 1, 2});
    EXPECT_EQ(photos[0].sharpness->relativeToGroupBest, 1.0);
    EXPECT_EQ(photos[0].sharpness->softerThanGroup(), false);
    EXPECT_EQ(photos[2].sharpness->relativeToGroupBest, 0.25);
    EXPECT_EQ(photos[2].sharpness->softerThanGroup(), true);
    EXPECT_FALSE(photos[3].sharpness->relativeToGroupBest);
    std::vector<PhotoAssessment::Measurement> flat{photo(0), photo(0)};
    PhotoAssessment::setRelativeSharpness(flat, {0, 1});
    // With a best variance of 0 there is nothing to divide by, so both the ratio and the softer
    // mark stay unset.
    EXPECT_FALSE(flat[0].sharpness->relativeToGroupBest);
    EXPECT_FALSE(flat[0].sharpness->softerThanGroup());
}
