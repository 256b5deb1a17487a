#include "AssessmentSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>

using namespace assessment_tests;
using Aspect = PhotoAssessment::Aspect;

namespace {

// Returns the preset faces whatever the image holds, so a test controls the geometry exactly. The
// counter is mutable because detectFaces is const, and atomic so that calls from several threads
// would still be counted correctly.
struct CountingFaces : platform::vision::FaceDetecting {
    mutable std::atomic<int> calls{0};
    std::vector<platform::vision::DetectedFace> faces;
    std::vector<platform::vision::DetectedFace> detectFaces(const platform::vision::RGBA8View&) const override {
        ++calls;
        return faces;
    }
};

struct CountingPrints : platform::vision::FeaturePrinting {
    mutable std::atomic<int> calls{0};
    std::optional<platform::vision::FeaturePrint> makeFeaturePrint(const platform::vision::RGBA8View&) const override {
        ++calls;
        return platform::vision::FeaturePrint{{0}};
    }
    std::optional<float> distance(const platform::vision::FeaturePrint&, const platform::vision::FeaturePrint&) const override {
        return 0.0f;
    }
};

// An outline 10 wide and 4 high, from y = -2 to y = 2, so its openness is 4 / 10 = 0.4.
std::vector<platform::vision::ContourPoint> diamond() { return {{0, 0}, {10, 0}, {5, 2}, {5, -2}}; }

// A grey eye region of skin tone with an eye drawn in it: open is a dark-rimmed almond with
// white and a dark iris, half height `openHalf`; closed is a dark lid line.
std::vector<std::uint8_t> drawnEye(int width, int height, double openHalf, bool closed) {
    std::vector<std::uint8_t> grey(std::size_t(width) * height, 190);
    // The eye spans 0.35 of the width to either side of the centre, which is 21 pixels for a width
    // of 60; dx below therefore runs from -1 to 1 between its corners.
    const double cx = width / 2.0, cy = height / 2.0, a = width * 0.35;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t& g = grey[std::size_t(y) * width + x];
            const double dx = (x + 0.5 - cx) / a;
            if (closed) {
                // The lid line sags 3 pixels at the centre and meets the middle height at the
                // corners. The continue keeps the closed case from reaching the division by
                // openHalf, which is 0 there.
                const double lid = cy + 3 * (1 - dx * dx);
                if (std::abs(dx) <= 1 && std::abs(y + 0.5 - lid) <= 1.2) g = 35;
                continue;
            }
            const double dy = (y + 0.5 - cy) / openHalf;
            const double r = dx * dx + dy * dy;
            // The rim is tested first, so it stays dark where the iris circle would overlap it.
            // Inside the rim, the iris reaches 0.8 of openHalf from the centre and the remainder
            // is white.
            if (r <= 1) g = r > 0.7 ? 40 : (std::hypot(x + 0.5 - cx, y + 0.5 - cy) < openHalf * 0.8 ? 30 : 235);
        }
    }
    return grey;
}

} // namespace

TEST(PhotoAssessmentMeasure, AnalysisPixelsShrinkLongEdgeTo1024AndNeverEnlarge) {
    const auto big = PhotoAssessment::analysisPixels(uniform(2048, 1365, 10, 20, 30));
    EXPECT_EQ(big.width, 1024);
    // 1365 halves to 682.5, which is expected to round up to 683.
    EXPECT_EQ(big.height, 683);
    EXPECT_EQ(big.bytes[0], 10);
    const auto small = PhotoAssessment::analysisPixels(uniform(500, 300, 1, 2, 3));
    EXPECT_EQ(small.width, 500);
    EXPECT_EQ(small.height, 300);
}

TEST(PhotoAssessmentMeasure, Sharpness) {
    const auto narrow = uniform(7, 100, 0, 0, 0);
    // An image only 7 pixels wide yields zeros and counts as blurry, the same result as a larger
    // image without detail.
    EXPECT_EQ(PhotoAssessment::measureSharpness(7, 100, narrow.bytes.data()), (PhotoAssessment::Sharpness{0, 0, 0, true, std::nullopt}));
    const auto grey = uniform(64, 48, 128, 128, 128);
    EXPECT_EQ(PhotoAssessment::measureSharpness(64, 48, grey.bytes.data()), (PhotoAssessment::Sharpness{0, 0, 0, true, std::nullopt}));

    // The expected scores fit 50 * log10(variance / 5), limited to 0..100: 50 gives 50, 500 gives
    // 100, and 15 gives 23.9, rounded to 24. A variance of 0 must give 0 although its logarithm is
    // not finite.
    for (auto [variance, score] : std::vector<std::pair<double, int>>{{0, 0}, {5, 0}, {50, 50}, {500, 100}, {5000, 100}, {15, 24}}) {
        EXPECT_EQ(PhotoAssessment::sharpnessScore(variance), score) << variance;
    }
    // A checkerboard in one corner: the sharpest tiles decide the local variance, not the whole.
    auto board = uniform(120, 120, 128, 128, 128);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            // Squares of 2 by 2 pixels alternate between black and white. The patch covers 30 by
            // 30 of 120 by 120 pixels, a sixteenth of the area, so the flat rest pulls the
            // variance of the whole image down.
            const std::uint8_t v = (x / 2 + y / 2) % 2 ? 255 : 0;
            for (int c = 0; c < 3; ++c) board.bytes[(std::size_t(y) * 120 + x) * 4 + c] = v;
        }
    }
    const auto s = PhotoAssessment::measureSharpness(120, 120, board.bytes.data());
    EXPECT_GT(s.localLaplacianVariance, s.laplacianVariance);
    EXPECT_FALSE(s.likelyBlurry);
    EXPECT_EQ(s.score, 100);
}

TEST(PhotoAssessmentMeasure, Exposure) {
    const auto white = uniform(10, 10, 255, 255, 255);
    EXPECT_EQ(PhotoAssessment::measureExposure(10, 10, white.bytes.data()),
              (PhotoAssessment::Exposure{100, 0, 2.473931188332412, false, true}));
    const auto black = uniform(10, 10, 0, 0, 0);
    const auto e = PhotoAssessment::measureExposure(10, 10, black.bytes.data());
    EXPECT_EQ(e.shadowClipPercent, 100);
    EXPECT_EQ(e.highlightClipPercent, 0);
    // Black lies exactly 10 stops below white, at -7.526 against 2.474, so an all-black image gets
    // a finite offset and not minus infinity.
    EXPECT_NEAR(e.evOffset, -7.526068811667588, 1e-12);
    EXPECT_TRUE(e.likelyUnderexposed);
    EXPECT_FALSE(e.likelyOverexposed);
    // The brightest channel decides clipping, not the luminance.
    const auto red = uniform(4, 4, 250, 0, 0);
    EXPECT_EQ(PhotoAssessment::measureExposure(4, 4, red.bytes.data()).highlightClipPercent, 100);
    // One channel at 6 is enough to keep the pixel out of the shadow count, even with the other
    // two at 5.
    const auto nearBlack = uniform(4, 4, 5, 5, 6);
    const auto n = PhotoAssessment::measureExposure(4, 4, nearBlack.bytes.data());
    EXPECT_EQ(n.highlightClipPercent, 0);
    EXPECT_EQ(n.shadowClipPercent, 0);
}

TEST(PhotoAssessmentMeasure, EyeOpenness) {
    // Three points are too few for an opening, and four equal points further down have no width to
    // divide by; both give no value instead of zero.
    EXPECT_FALSE(PhotoAssessment::eyeOpenness({{0, 0}, {10, 0}, {5, 2}}));
    EXPECT_NEAR(*PhotoAssessment::eyeOpenness(diamond()), 0.4, 1e-12);
    EXPECT_FALSE(PhotoAssessment::eyeOpenness({{1, 1}, {1, 1}, {1, 1}, {1, 1}}));
}

// Drawn eyes: open ones read open, and the lid line of a closed one below the closed threshold.
TEST(PhotoAssessmentMeasure, TracedEyesOpenAndClosed) {
    struct Case { double openHalf; bool closed; double low, high; };
    // The factors spell out the intended ratio: 0.40 * 0.35 * 60 is a half height of 8.4 against a
    // half width of 21, so the drawn eye has an openness of 0.4. The second has 0.3. The ranges
    // leave room for tracing error, with low included and high excluded.
    for (const Case& c : {Case{0.40 * 0.35 * 60, false, 0.25, 0.45}, Case{0.30 * 0.35 * 60, false, 0.18, 0.45},
                          Case{0, true, 0.0, 0.18}}) {
        const auto eye = drawnEye(60, 30, c.openHalf, c.closed);
        const auto points = platform::vision::traceEyeOpening(eye.data(), 60, 30);
        const auto openness = PhotoAssessment::eyeOpenness(points);
        // This must stop the test, since the optional is dereferenced right after.
        ASSERT_TRUE(openness) << c.openHalf;
        EXPECT_GE(*openness, c.low) << c.openHalf;
        EXPECT_LT(*openness, c.high) << c.openHalf;
    }
    // Plain skin has no opening.
    const std::vector<std::uint8_t> skin(60 * 30, 190);
    EXPECT_TRUE(platform::vision::traceEyeOpening(skin.data(), 60, 30).empty());
}

// The scale the agent is told: open eyes read about 0.25-0.45, and none of these is closed.
TEST(PhotoAssessmentMeasure, OpenEyesOnRealPortraits) {
    const std::filesystem::path html = "/usr/share/doc/opencv-doc/opencv4/html";
    std::vector<double> openness;
    for (const auto& path : {html / "227943776_1.jpg", html / "230501201_1.jpg", html / "face_swapped.jpg",
                             html / "example.jpg", examplePath("messi5.jpg")}) {
        SCOPED_TRACE(path.filename().string());
        // std::get throws if the file could not be read, so a Failure ends the test here.
        const auto m = std::get<PhotoAssessment::Measurement>(PhotoAssessment::measure(path, {Aspect::faces}));
        ASSERT_TRUE(m.faces);
        bool measured = false;
        for (const auto& face : *m.faces) {
            // Comparing with an optional holding true accepts both false and "not measured"; only
            // a face reported as closed fails.
            EXPECT_NE(face.eyesClosed, std::optional(true));
            for (const auto& eye : {face.leftEyeOpenness, face.rightEyeOpenness}) {
                if (!eye) continue;
                measured = true;
                EXPECT_GT(*eye, 0.1);
                EXPECT_LT(*eye, 0.5);
                openness.push_back(*eye);
            }
        }
        // Skipped eyes are allowed, but each photo must yield at least one reading, or the range
        // checks above could pass without testing anything.
        EXPECT_TRUE(measured);
    }
    std::sort(openness.begin(), openness.end());
    const double median = openness[openness.size() / 2];
    EXPECT_GT(median, 0.25);
    EXPECT_LT(median, 0.45);
    // Single readings may stray as far as 0.1 to 0.5, but four out of five must lie near the
    // stated scale, so ten readings would allow two outside it.
    const auto inRange = std::count_if(openness.begin(), openness.end(), [](double o) { return o >= 0.24 && o <= 0.46; });
    EXPECT_GE(double(inRange), 0.8 * double(openness.size()));
}

TEST(PhotoAssessmentMeasure, FacesOnARealPhotoAndNoneOnAUniformImage) {
    const auto messi = PhotoAssessment::measure(examplePath("messi5.jpg"), {Aspect::faces});
    const auto& m = std::get<PhotoAssessment::Measurement>(messi);
    ASSERT_TRUE(m.faces);
    ASSERT_GE(m.faces->size(), 1u);
    const auto& face = m.faces->front();
    EXPECT_GT(face.width, 0);
    // Boxes are fractions of the image, so the right and bottom edges may reach 1 but not pass it.
    EXPECT_LE(face.x + face.width, 1);
    EXPECT_LE(face.y + face.height, 1);
    ASSERT_TRUE(face.captureQuality);
    EXPECT_GT(*face.captureQuality, 0);
    EXPECT_LE(*face.captureQuality, 1);

    fixtures::TemporaryFolder folder;
    fixtures::writeBitmap(folder / "grey.png", pictureOf(uniform(300, 200, 120, 120, 120)), fixtures::BitmapFormat::png8, {});
    const auto grey = std::get<PhotoAssessment::Measurement>(PhotoAssessment::measure(folder / "grey.png", {Aspect::faces}));
    // The list must be present but empty: detection ran and found nothing, which differs from
    // faces not having been requested.
    ASSERT_TRUE(grey.faces);
    EXPECT_TRUE(grey.faces->empty());
}

TEST(PhotoAssessmentMeasure, EyesOnlyOnFacesAtLeast48PixelsWide) {
    const auto image = uniform(1000, 500, 100, 100, 100);
    for (int pixels : {47, 48}) {
        CountingFaces detector;
        platform::vision::DetectedFace face;
        face.x = 0.1;
        face.y = 0.2;
        // The box width is a fraction of the 1000 pixel image, so 0.047 and 0.048 put the face on
        // either side of the 48 pixel limit.
        face.width = pixels / 1000.0;
        face.height = 0.2;
        face.hasLandmarks = true;
        face.leftEye = diamond();
        // The right eye is 10 wide and 1 high, an openness of 0.1, so this face has one open and
        // one nearly shut eye.
        face.rightEye = {{0, 0}, {10, 0}, {5, 0.5}, {5, -0.5}};
        detector.faces = {face};
        const auto faces = PhotoAssessment::detectFaces(image, detector);
        ASSERT_EQ(faces.size(), 1u);
        // The detector measures y from the bottom: a box at 0.2 with height 0.2 has its top at
        // 0.4, which is 0.6 from the top of the image.
        EXPECT_NEAR(faces[0].y, 1 - 0.4, 1e-12); // top-left origin
        if (pixels == 47) {
            EXPECT_FALSE(faces[0].leftEyeOpenness);
            EXPECT_FALSE(faces[0].eyesClosed);
        } else {
            EXPECT_NEAR(*faces[0].leftEyeOpenness, 0.4, 1e-12);
            EXPECT_NEAR(*faces[0].rightEyeOpenness, 0.1, 1e-12);
            EXPECT_EQ(faces[0].eyesClosed, false); // only both eyes below the line is closed
        }
    }
}

TEST(PhotoAssessmentMeasure, ExposureOnlyRunsNoVisionWork) {
    CountingFaces faces;
    CountingPrints prints;
    // Holds plain pointers, so both counters must outlive the measure calls.
    const PhotoAssessment::Vision vision{&faces, &prints};
    const auto outcome = PhotoAssessment::measure(examplePath("messi5.jpg"), {Aspect::exposure}, vision);
    const auto& m = std::get<PhotoAssessment::Measurement>(outcome);
    EXPECT_TRUE(m.exposure);
    EXPECT_FALSE(m.sharpness);
    EXPECT_FALSE(m.faces);
    EXPECT_FALSE(m.featurePrint);
    EXPECT_EQ(faces.calls, 0);
    EXPECT_EQ(prints.calls, 0);
    PhotoAssessment::measure(examplePath("messi5.jpg"), {Aspect::faces, Aspect::duplicates}, vision);
    EXPECT_EQ(faces.calls, 1);
    EXPECT_EQ(prints.calls, 1);
}

TEST(PhotoAssessmentMeasure, SourcesAndUnreadableFiles) {
    fixtures::TemporaryFolder folder;
    const auto jpeg = std::get<PhotoAssessment::Measurement>(PhotoAssessment::measure(examplePath("messi5.jpg"), {Aspect::sharpness}));
    EXPECT_EQ(jpeg.source, "image");
    // At 548 by 342 the photo is already below the 1024 limit, so its size is reported unchanged.
    EXPECT_EQ(jpeg.width, 548);
    EXPECT_EQ(jpeg.height, 342);
    ASSERT_TRUE(jpeg.sharpness);
    EXPECT_FALSE(jpeg.sharpness->likelyBlurry);

    // With default options the pixels come from decoding the RAW data, and the 1200 by 800 scene
    // is reduced to a long edge of 1024.
    fixtures::writeFile(folder / "dng.dng", fixtures::makeDNG(fixtures::patchScene(1200, 800), {}));
    const auto raw = std::get<PhotoAssessment::Measurement>(PhotoAssessment::measure(folder / "dng.dng", {Aspect::exposure}));
    EXPECT_EQ(raw.source, "raw_decode");
    EXPECT_EQ(std::max(raw.width, raw.height), 1024);
    // 899 and 900 test both sides of the smallest preview that is accepted, and 1600 one that must
    // be reduced afterwards.
    for (int edge : {899, 900, 1600}) {
        fixtures::DNGOptions options;
        options.previewLongEdge = edge;
        const auto path = folder / ("preview" + std::to_string(edge) + ".dng");
        fixtures::writeFile(path, fixtures::makeDNG(fixtures::patchScene(1200, 800), options));
        const auto m = std::get<PhotoAssessment::Measurement>(PhotoAssessment::measure(path, {Aspect::exposure}));
        EXPECT_EQ(m.source, edge < 900 ? "raw_decode" : "embedded_preview") << edge;
        EXPECT_EQ(m.width, edge < 900 ? 1024 : std::min(edge, 1024)) << edge;
        if (edge >= 900) {
            // At a ratio of 3:2 the 900 pixel preview is exactly 600 high. The 1600 one shrinks to
            // 1024 by about 682.7, so a pixel of rounding is allowed.
            EXPECT_NEAR(m.height, edge == 900 ? 600 : 683, edge == 900 ? 0 : 1) << edge;
        }
    }

    { std::ofstream(folder / "notes.txt") << "not a photo\n"; }
    { std::ofstream(folder / "fake.jpg") << "not a photo either\n"; }
    { std::ofstream(folder / "fake.dng") << "not a RAW file\n"; }
    // Text files with and without a photo extension and a path that does not exist all end in the
    // same message, and the failure names the path that was passed in.
    for (const char* name : {"notes.txt", "fake.jpg", "fake.dng", "missing.jpg"}) {
        const auto outcome = PhotoAssessment::measure(folder / name, {Aspect::sharpness});
        const auto* failure = std::get_if<PhotoAssessment::Failure>(&outcome);
        ASSERT_TRUE(failure) << name;
        EXPECT_EQ(failure->message, "Couldn\u2019t read the image.");
        EXPECT_EQ(failure->url, folder / name);
    }
    // A directory must also come back as a Failure and not as an exception.
    EXPECT_TRUE(std::holds_alternative<PhotoAssessment::Failure>(PhotoAssessment::measure(folder.path(), {Aspect::exposure})));
}

TEST(PhotoAssessmentMeasure, AspectTexts) {
    std::vector<std::string> texts;
    for (Aspect a : PhotoAssessment::allAspects()) texts.push_back(PhotoAssessment::rawValue(a));
    EXPECT_EQ(texts, (std::vector<std::string>{"sharpness", "exposure", "faces", "duplicates"}));
    EXPECT_EQ(PhotoAssessment::aspectFromRawValue("faces"), Aspect::faces);
    // The lookup is case sensitive, and an unknown text gives no value.
    EXPECT_FALSE(PhotoAssessment::aspectFromRawValue("Faces"));
}

TEST(PhotoAssessmentMeasure, DamagedFilesMeasureOrFailCleanly) {
    fixtures::TemporaryFolder folder;
    fixtures::DNGOptions options;
    // 960 is above the 900 pixel limit for embedded previews, so the intact file qualifies for the
    // preview path.
    options.previewLongEdge = 960;
    const auto dng = fixtures::makeDNG(fixtures::patchScene(300, 200), options);
    const auto jpeg = fixtures::encodeJPEG(fixtures::patchScene(300, 200), 80);
    // The fixed seed repeats the same damage on each run, while sharing one generator across the
    // rounds makes each round draw new damage.
    std::mt19937 random(5);
    for (int round = 0; round < 40; ++round) {
        // Odd rounds damage the DNG and even rounds the JPEG, 20 of each.
        const bool raw = round % 2;
        const auto path = folder / (raw ? "damaged.dng" : "damaged.jpg");
        fixtures::writeFile(path, fixtures::randomlyDamaged(raw ? dng : jpeg, random));
        const auto outcome = PhotoAssessment::measure(path, {Aspect::sharpness, Aspect::exposure, Aspect::faces, Aspect::duplicates});
        // Either outcome is accepted, because damage may leave a file readable. What must hold is
        // that measure returns: a crash or an exception fails the test, as does a size out of
        // range or a different message.
        if (const auto* m = std::get_if<PhotoAssessment::Measurement>(&outcome)) {
            EXPECT_GT(m->width, 0);
            EXPECT_LE(std::max(m->width, m->height), 1024);
        } else {
            EXPECT_EQ(std::get<PhotoAssessment::Failure>(outcome).message, "Couldn\u2019t read the image.");
        }
    }
}
