/*
 * Checks the feature print distance against real photographs. Each photo is altered in memory or
 * through a JPEG round trip, and the altered version is compared with its source; then different
 * photos are compared with each other. Both sides of a comparison pass through the same reduction
 * to analysis size before printing, so the distances are on the scale the assessment itself uses.
 * The limits leave a gap around 0.6: altered copies must fall below it and unrelated scenes above
 * 0.7.
 */
#include "AssessmentSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace assessment_tests;

namespace {

const platform::vision::CompactFeaturePrinter printer;

PhotoAssessment::FeaturePrint printOf(const PhotoAssessment::Pixels& photo) {
    const auto pixels = PhotoAssessment::analysisPixels(photo);
    auto print = PhotoAssessment::makeFeaturePrint(pixels, printer);
    if (!print) throw std::runtime_error("no print");
    return *print;
}

// Both prints are computed anew on every call, so the 45 pairs of unrelated photos below cost 90
// prints.
float distance(const PhotoAssessment::Pixels& a, const PhotoAssessment::Pixels& b) {
    return *printer.distance(printOf(a), printOf(b));
}

PhotoAssessment::Pixels halfSize(const PhotoAssessment::Pixels& p) {
    // Integer division drops an odd last row or column, so 683 becomes 341. The size must be set
    // before the resize call, which reads it from out.
    PhotoAssessment::Pixels out{p.width / 2, p.height / 2, {}};
    out.bytes = platform::vision::resizedRGBX8({p.bytes.data(), p.width, p.height, std::size_t(p.width) * 4}, out.width, out.height);
    return out;
}

PhotoAssessment::Pixels boxBlurred(const PhotoAssessment::Pixels& p, int radius) {
    // Sums are read from p and written to the copy, so pixels already blurred never feed their
    // neighbours. The copy also carries alpha over unchanged.
    PhotoAssessment::Pixels out = p;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0, n = 0;
                for (int dy = -radius; dy <= radius; ++dy) {
                    for (int dx = -radius; dx <= radius; ++dx) {
                        // Coordinates past the border repeat the edge pixel, so n is the full
                        // window everywhere: 25 samples for radius 2.
                        const int sx = std::clamp(x + dx, 0, p.width - 1), sy = std::clamp(y + dy, 0, p.height - 1);
                        sum += p.bytes[(std::size_t(sy) * p.width + sx) * 4 + c];
                        ++n;
                    }
                }
                out.bytes[(std::size_t(y) * p.width + x) * 4 + c] = std::uint8_t(sum / n);
            }
        }
    }
    return out;
}

PhotoAssessment::Pixels exposed(const PhotoAssessment::Pixels& p, double stops) {
    PhotoAssessment::Pixels out = p;
    for (std::size_t i = 0; i < out.bytes.size(); ++i) {
        if (i % 4 == 3) continue;
        // Exposure is a factor on linear light, so the sRGB curve is undone, the value scaled and
        // clipped at 1, and the curve applied again. A byte of 128 becomes 176 at +1 stop and 92
        // at -1.
        const double v = p.bytes[i] / 255.0;
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        const double l = std::min(1.0, linear * std::pow(2, stops));
        const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
        out.bytes[i] = std::uint8_t(std::lround(e * 255));
    }
    return out;
}

PhotoAssessment::Pixels reencoded(const PhotoAssessment::Pixels& p, const fixtures::TemporaryFolder& folder, int quality) {
    // The name depends on the quality alone, so the next photo overwrites this file; that works
    // because the copy is read back before returning.
    const auto path = folder / ("copy" + std::to_string(quality) + ".jpg");
    fixtures::BitmapOptions options;
    options.quality = quality;
    fixtures::writeBitmap(path, pictureOf(p), fixtures::BitmapFormat::jpeg, options);
    return readPhoto(path);
}

} // namespace

// The scale the agent is told: re-encoded copies about 0.1 apart, unrelated scenes about 1.2, and
// near duplicates within the recommended 0.6.
TEST(FeaturePrint, DistanceScaleOnRealPhotographs) {
    fixtures::TemporaryFolder folder;
    const char* names[] = {"fruits.jpg", "baboon.jpg", "starry_night.jpg", "building.jpg", "messi5.jpg", "aloeL.jpg",
                           "home.jpg", "leuvenA.jpg", "squirrel_cls.jpg", "HappyFish.jpg"};
    std::vector<PhotoAssessment::Pixels> photos;
    for (const char* name : names) photos.push_back(readPhoto(examplePath(name)));

    std::vector<float> copies;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const auto& p = photos[i];
        const float blur = distance(p, boxBlurred(p, 2));
        const float under = distance(p, exposed(p, -1));
        const float over = distance(p, exposed(p, 1));
        for (const float copy : {distance(p, reencoded(p, folder, 50)), distance(p, reencoded(p, folder, 70)),
                                 distance(p, reencoded(p, folder, 90)), distance(p, halfSize(p)),
                                 distance(p, reencoded(halfSize(p), folder, 85))}) {
            EXPECT_GT(copy, 0.03) << names[i];
            EXPECT_LT(copy, 0.2) << names[i];
            copies.push_back(copy);
        }
        // The last five entries belong to this photo in the order they were measured, which holds
        // only until the sort after the loop.
        std::cout << names[i] << " copies " << copies[copies.size() - 5] << "..." << copies.back() << " blur " << blur
                  << " under " << under << " over " << over << "\n";
        EXPECT_LT(blur, 0.6) << names[i];
        EXPECT_LT(under, 0.6) << names[i];
        EXPECT_LT(over, 0.6) << names[i];
    }
    std::sort(copies.begin(), copies.end());
    // Ten photos with five copies each give 50 values, so index 25 is the upper of the two middle
    // ones.
    EXPECT_NEAR(copies[copies.size() / 2], 0.1, 0.03);

    std::vector<float> unrelated;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        for (std::size_t j = i + 1; j < photos.size(); ++j) {
            const float d = distance(photos[i], photos[j]);
            // The floor lies above the 0.6 limit, so no two of these scenes could pass for near
            // duplicates.
            EXPECT_GT(d, 0.7) << names[i] << " " << names[j];
            unrelated.push_back(d);
        }
    }
    std::sort(unrelated.begin(), unrelated.end());
    EXPECT_NEAR(unrelated[unrelated.size() / 2], 1.2, 0.15);
    const std::pair<const char*, const char*> pairs[] = {
        {"rubberwhale1.png", "rubberwhale2.png"}, {"basketball1.png", "basketball2.png"}, {"aloeL.jpg", "aloeR.jpg"}};
    for (const auto& [a, b] : pairs) {
        const float d = distance(readPhoto(examplePath(a)), readPhoto(examplePath(b)));
        std::cout << a << " ~ " << b << " " << d << "\n";
        EXPECT_LT(d, 0.6) << a;
    }
}
