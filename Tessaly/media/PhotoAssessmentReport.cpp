/*
 * Measures a batch of photos in parallel and groups the near duplicates among them. assess lets
 * worker threads fill one slot per input, splits the slots into photos and failures, and then, if
 * duplicates were requested, runs distanceMatrix, duplicateClusters, suggestedKeep and
 * setRelativeSharpness in turn on one thread. From the split on, every index in distances and
 * groups is a position in the report's photos, not in the input list.
 */
#include "Tessaly/media/PhotoAssessment.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace tessaly {

namespace {

// Marks a pair without a usable distance; duplicateClusters never joins such a pair, whatever the
// threshold.
constexpr double infinity = std::numeric_limits<double>::infinity();

bool hasClosedEyes(const PhotoAssessment::Measurement& m) {
    if (!m.faces) return false;
    return std::any_of(m.faces->begin(), m.faces->end(), [](const auto& f) { return f.eyesClosed.value_or(false); });
}

// -1 when a is better, 1 when b is better, 0 when the criteria tie.
int compareForKeep(const PhotoAssessment::Measurement& a, const PhotoAssessment::Measurement& b) {
    const bool closedA = hasClosedEyes(a), closedB = hasClosedEyes(b);
    if (closedA != closedB) return closedA ? 1 : -1;
    const double sharpA = a.sharpness ? a.sharpness->localLaplacianVariance : 0;
    const double sharpB = b.sharpness ? b.sharpness->localLaplacianVariance : 0;
    if (sharpA != sharpB) return sharpA > sharpB ? -1 : 1;
    const double qualityA = a.faces ? PhotoAssessment::meanFaceQuality(*a.faces) : 0;
    const double qualityB = b.faces ? PhotoAssessment::meanFaceQuality(*b.faces) : 0;
    if (qualityA != qualityB) return qualityA > qualityB ? -1 : 1;
    const double clipA = a.exposure ? a.exposure->highlightClipPercent + a.exposure->shadowClipPercent : 0;
    const double clipB = b.exposure ? b.exposure->highlightClipPercent + b.exposure->shadowClipPercent : 0;
    if (clipA != clipB) return clipA < clipB ? -1 : 1;
    return 0;
}

} // namespace

// A face without a quality adds 0 but still counts in the divisor, so 0.8 and unknown give 0.4. No
// faces give 0.
double PhotoAssessment::meanFaceQuality(const std::vector<Face>& faces) {
    double sum = 0;
    for (const Face& face : faces) sum += face.captureQuality.value_or(0);
    return sum / double(std::max<std::size_t>(faces.size(), 1));
}

std::vector<std::vector<double>> PhotoAssessment::distanceMatrix(const std::vector<const FeaturePrint*>& prints,
                                                                 const platform::vision::FeaturePrinting& printer) {
    const std::size_t n = prints.size();
    std::vector<std::vector<double>> matrix(n);
    for (std::size_t i = 0; i < n; ++i) {
        matrix[i].assign(n, infinity);
        matrix[i][i] = 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            // A photo without a print keeps infinity to every other photo and so ends up in no
            // group.
            if (!prints[i] || !prints[j]) continue;
            if (const auto d = printer.distance(*prints[i], *prints[j])) {
                matrix[i][j] = matrix[j][i] = double(*d);
            }
        }
    }
    return matrix;
}

// Complete linkage with a linkage table updated by maximum on each merge, and each cluster's
// best later partner cached: linkages only grow, so a cached best stays best unless it is one
// of the two merged clusters. The result is the same as rescanning every pair each round.
std::vector<std::vector<int>> PhotoAssessment::duplicateClusters(const std::vector<std::vector<double>>& matrix,
                                                                 double threshold) {
    // Example with threshold 0.6 and distances 0-1 0.3, 1-2 0.4, 0-2 0.9: photos 0 and 1 merge
    // first, their linkage to 2 becomes max(0.9, 0.4) = 0.9, and 2 stays out although it is close
    // to 1.
    const int n = int(matrix.size());
    std::vector<std::vector<double>> linkage(n);
    for (int a = 0; a < n; ++a) {
        linkage[a].resize(n);
        for (int b = 0; b < n; ++b) {
            const double d = matrix[a][b];
            // Largest entry starting from 0; an entry that is not a number never counts as larger.
            linkage[a][b] = d > 0 ? d : 0;
        }
    }
    std::vector<std::vector<int>> members(n);
    for (int k = 0; k < n; ++k) members[k] = {k};
    std::vector<bool> alive(n, true);
    const auto eligible = [&](double l) { return l <= threshold && l != infinity; };
    std::vector<int> bestPartner(n, -1);
    const auto refresh = [&](int a) {
        bestPartner[a] = -1;
        for (int b = a + 1; b < n; ++b) {
            if (!alive[b] || !eligible(linkage[a][b])) continue;
            // The strict comparison keeps the lower index on a tie, which makes the grouping
            // repeatable.
            if (bestPartner[a] < 0 || linkage[a][b] < linkage[a][bestPartner[a]]) bestPartner[a] = b;
        }
    };
    for (int a = 0; a < n; ++a) refresh(a);
    while (true) {
        int bestA = -1;
        for (int a = 0; a < n; ++a) {
            if (!alive[a] || bestPartner[a] < 0) continue;
            if (bestA < 0 || linkage[a][bestPartner[a]] < linkage[bestA][bestPartner[bestA]]) bestA = a;
        }
        if (bestA < 0) break;
        // Partners are searched only at later indices, so b > a, and the merged cluster lives on
        // under its smallest member. Each round retires one cluster, so the loop ends.
        const int a = bestA, b = bestPartner[a];
        members[a].insert(members[a].end(), members[b].begin(), members[b].end());
        std::sort(members[a].begin(), members[a].end());
        members[b].clear();
        alive[b] = false;
        for (int c = 0; c < n; ++c) {
            if (!alive[c] || c == a) continue;
            const double merged = std::max(linkage[a][c], linkage[b][c]);
            // Both halves are written because refresh reads only the row of the lower index, while
            // this step may read either.
            linkage[a][c] = linkage[c][a] = merged;
        }
        refresh(a);
        for (int c = 0; c < a; ++c) {
            if (alive[c] && (bestPartner[c] == a || bestPartner[c] == b)) refresh(c);
        }
        // Between a and b only b can be a cached partner, and beyond b neither can, since partners
        // always come later.
        for (int c = a + 1; c < b; ++c) {
            if (alive[c] && bestPartner[c] == b) refresh(c);
        }
    }
    std::vector<std::vector<int>> groups;
    for (int k = 0; k < n; ++k) {
        if (alive[k] && members[k].size() >= 2) groups.push_back(members[k]);
    }
    return groups;
}

// Needs at least one member. Ties keep the earlier photo, as only a strictly better one replaces
// it.
int PhotoAssessment::suggestedKeep(const std::vector<Measurement>& photos, const std::vector<int>& members) {
    int keep = members.front();
    for (std::size_t k = 1; k < members.size(); ++k) {
        if (compareForKeep(photos[members[k]], photos[keep]) < 0) keep = members[k];
    }
    return keep;
}

void PhotoAssessment::setRelativeSharpness(std::vector<Measurement>& photos, const std::vector<int>& members) {
    double best = -1;
    for (int member : members) {
        if (const auto& s = photos[member].sharpness) best = std::max(best, s->localLaplacianVariance);
    }
    // When nothing was measured or all variances are 0, the ratios stay unset rather than dividing
    // by 0.
    if (!(best > 0)) return;
    for (int member : members) {
        if (auto& s = photos[member].sharpness) s->relativeToGroupBest = s->localLaplacianVariance / best;
    }
}

PhotoAssessment::Report PhotoAssessment::assess(const std::vector<std::filesystem::path>& urls,
                                                const std::set<Aspect>& aspects, double duplicateDistance,
                                                int maxConcurrent, const Vision& vision) {
    Report report;
    if (urls.empty()) return report;
    std::vector<std::optional<Outcome>> slots(urls.size());
    const std::size_t limit = std::min<std::size_t>(urls.size(), std::size_t(std::max(maxConcurrent, 1)));
    // Each worker takes the next photo in input order, so at most `limit` are measured at once.
    std::atomic<std::size_t> next{0};
    {
        std::vector<std::jthread> workers;
        for (std::size_t w = 0; w < limit; ++w) {
            workers.emplace_back([&] {
                // The atomic increment hands each index to exactly one worker, so the workers
                // write to separate slots and need no lock.
                for (std::size_t i = next++; i < urls.size(); i = next++) {
                    // An exception leaving a thread function would end the program; here it
                    // becomes a failure of this photo alone.
                    try {
                        slots[i] = measure(urls[i], aspects, vision);
                    } catch (...) {
                        slots[i] = Failure(urls[i], "Couldn\u2019t read the image.");
                    }
                }
            });
        }
    }
    // The block above has ended, so the jthread destructors have joined all workers and every slot
    // is filled.
    for (auto& slot : slots) {
        if (auto* m = std::get_if<Measurement>(&*slot)) report.photos.push_back(std::move(*m));
        else report.failures.push_back(std::get<Failure>(std::move(*slot)));
    }
    if (!aspects.count(Aspect::duplicates)) return report;

    std::vector<const FeaturePrint*> prints;
    // These pointers refer into the report's photos, which must not grow or be reordered while
    // they are in use.
    for (const auto& m : report.photos) prints.push_back(m.featurePrint ? &*m.featurePrint : nullptr);
    static const platform::vision::CompactFeaturePrinter fallbackPrinter;
    // Without a printer measure made no prints, so the fallback only supplies a valid reference
    // and is never asked for a distance.
    report.distances = distanceMatrix(prints, vision.prints ? *vision.prints : fallbackPrinter);
    int id = 0;
    for (const auto& members : duplicateClusters(report.distances, duplicateDistance)) {
        report.groups.push_back(DuplicateGroup{++id, members, suggestedKeep(report.photos, members)});
        setRelativeSharpness(report.photos, members);
    }
    return report;
}

} // namespace tessaly
