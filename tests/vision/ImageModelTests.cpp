/*
 * Runs ImageModel on tiny ONNX models whose answers follow directly from the input, so no stored
 * reference pictures are needed. Each test writes its models into a temporary folder and loads
 * them from there; those that run one feed it random RGBA floats from a fixed seed. A one-pixel
 * shift exposes misplaced tiles, a scale and offset checks concurrent runs, and damaged files, an
 * unpadded model and a short buffer must raise exceptions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "OnnxTestModel.h"
#include "platform/vision/ImageModel.h"

using platform::vision::ImageModel;
using platform::vision::ModelError;
using platform::vision::TileLayout;

namespace {

// Owns a fresh directory and deletes it with its contents at the end of the test. Declared before
// the model in each test, it is destroyed after it, so the file exists as long as the model does.
struct ModelFolder {
    std::filesystem::path path;
    ModelFolder() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string rather
        // than a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "vzmodel-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~ModelFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        vodaz::testing::writeFile(path / name, bytes);
        return path / name;
    }
};

// Alpha is random too, so a run that overwrites it with a constant is noticed.
std::vector<float> randomPixels(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0, 1);
    std::vector<float> pixels(std::size_t(width) * height * 4);
    for (auto& v : pixels) v = value(random);
    return pixels;
}

} // namespace

TEST(ImageModel, TilesLandWhereTheyBelongAndSeamsBlendAway) {
    ModelFolder folder;
    const auto model = ImageModel::load(folder.write("shift.onnx", vodaz::testing::shiftLeftModel()));
    struct Case {
        int width, height;
        TileLayout layout;
    };
    const Case cases[] = {
        {37, 23, {16, 2, 3}},   // many small tiles, last ones aligned to the far edges
        {600, 30, {}},          // default tiles: two across, one down
        {5, 4, {64, 8, 4}},     // image smaller than one tile
        {40, 40, {12, 4, 100}}, // overlap larger than the tile is limited
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const auto in = randomPixels(c.width, c.height, unsigned(c.width));
        const auto out = model->run(in, c.width, c.height, c.layout);
        ASSERT_EQ(out.size(), in.size());
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const std::size_t i = std::size_t(y) * c.width + x;
                // The model answers with the right-hand neighbour, and the last column has none,
                // so it must repeat itself: at width 37, x = 35 and x = 36 both expect column 36.
                // The zero padding of the convolution alone would give 0 there.
                const std::size_t from = std::size_t(y) * c.width + std::min(x + 1, c.width - 1);
                for (int k = 0; k < 3; ++k)
                    if (std::abs(out[4 * i + k] - in[4 * from + k]) > 1e-5f) ++wrong;
                // The model has three channels, so alpha must come from the same pixel, unshifted
                // and bit for bit; the colours get a tolerance for rounding.
                if (out[4 * i + 3] != in[4 * i + 3]) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ImageModel, RunsFromSeveralThreadsAtOnce) {
    ModelFolder folder;
    const auto model = ImageModel::load(folder.write("affine.onnx", vodaz::testing::affineModel(0.5f, 0.25f)));
    const auto in = randomPixels(50, 40, 7);
    // Sized before the threads start: each thread writes its own element through a reference,
    // which a growing vector would invalidate.
    std::vector<std::vector<float>> results(4);
    {
        // The jthreads join when this block ends, so the results are complete before they are read
        // below.
        std::vector<std::jthread> threads;
        for (auto& result : results)
            threads.emplace_back([&] { result = model->run(in, 50, 40, {16, 2, 4}); });
    }
    for (const auto& result : results) {
        ASSERT_EQ(result.size(), in.size());
        for (std::size_t i = 0; i < in.size(); i += 4) ASSERT_NEAR(result[i], 0.5f * in[i] + 0.25f, 1e-5f);
    }
}

TEST(ImageModel, RefusesWhatItCannotRun) {
    ModelFolder folder;
    EXPECT_THROW(ImageModel::load(folder.path / "missing.onnx"), ModelError);
    EXPECT_THROW(ImageModel::load(folder.write("garbage.onnx", "not a model at all")), ModelError);
    EXPECT_THROW(ImageModel::load(folder.write("empty.onnx", "")), ModelError);

    // Without padding the model answers 2 pixels smaller than it was given.
    const auto shrinking = ImageModel::load(folder.write("shrink.onnx", vodaz::testing::affineModel(1, 0, 0)));
    const auto in = randomPixels(20, 20, 3);
    EXPECT_THROW(shrinking->run(in, 20, 20), ModelError);
    // Ten floats where 20 x 20 x 4 = 1600 are needed: a caller's mistake, reported by a different
    // exception type than a model that cannot be used.
    EXPECT_THROW(shrinking->run(std::span(in).first(10), 20, 20), std::invalid_argument);
}
