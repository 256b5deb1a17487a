/*
 * Checks the denoiser that runs an ONNX model and the composite that chains several denoisers.
 * Small models are written to a temporary folder and loaded, and the rendered result is compared
 * with values computed from the rendered input. The NeuralDenoiser tests redirect XDG_DATA_HOME
 * before their body runs, so installing and uninstalling touch only a folder that goes away with
 * the fixture. The composite is tested with recording stages instead, which need neither a model
 * nor a folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "../vision/OnnxTestModel.h"
#include "DenoiserFixtures.h"
#include "Tessaly/render/CompositeDenoiser.h"
#include "Tessaly/render/CoreMLDenoiser.h"
#include "platform/vision/ImageModel.h"

using namespace vodaz::testing;
using tessaly::CompositeDenoiser;
using tessaly::CoreMLDenoiser;
namespace fs = std::filesystem;

namespace {

struct TemporaryFolder {
    fs::path path;
    TemporaryFolder() {
        // mkdtemp writes the final name over the X characters, so it needs a mutable buffer that
        // belongs to this object.
        std::string pattern = (fs::temp_directory_path() / "vzdenoise-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { fs::remove_all(path); }
};

// Points the data folder at a fresh temporary folder for one test.
struct DataFolder : TemporaryFolder {
    // Empty if the variable was not set, which the destructor must tell apart from one set to an
    // empty text.
    std::optional<std::string> previous;
    DataFolder() {
        // Copied into a string before setenv, because changing the variable may invalidate the
        // pointer from getenv.
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous = old;
        setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    // Runs before the base destructor, so the variable no longer names the folder by the time that
    // is deleted.
    ~DataFolder() {
        if (previous)
            setenv("XDG_DATA_HOME", previous->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
};

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace


class NeuralDenoiser : public testing::Test {
protected:
    // A fixture member, so the redirect is in place before a test body creates its first denoiser.
    DataFolder data;
    // Source models live apart from the data folder, so they don't disturb the tests that count
    // the files beside the installed model.
    TemporaryFolder files;
    fs::path write(const std::string& name, const std::string& bytes) {
        vodaz::testing::writeFile(files.path / name, bytes);
        return files.path / name;
    }
};

TEST_F(NeuralDenoiser, BlendsTheModelOutputByTheNeuralAmount) {
    // Wider than a render tile, so tile seams are crossed.
    const int width = 700, height = 300;
    const Image image = ramp(width, height);
    // The comparison starts from the rendered input, so both sides have gone through the same
    // rendering.
    const auto input = render(image);
    const CoreMLDenoiser denoiser(write("shift.onnx", vodaz::testing::shiftLeftModel()));
    ASSERT_TRUE(denoiser.isAvailable());

    for (const double neural : {50.0, 100.0, 150.0}) {
        SCOPED_TRACE(neural);
        const Image result = denoiser.denoise(image, settings([&](auto& s) { s.neural = neural; }), false);
        EXPECT_EQ(result.extent(), image.extent());
        const auto output = render(result);
        ASSERT_EQ(output.size(), input.size());
        // Amounts above 100 count as full strength: 50 gives a share of 0.5, while 100 and 150
        // both give 1.
        const float share = float(std::min(1.0, neural / 100));
        // Counting gives one failure per amount instead of up to 630,000, three channels for each
        // of 700 x 300 pixels.
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The model's answer for a pixel is its right-hand neighbour. The last column has
                // none and repeats itself: at x = 699, next equals i.
                const std::size_t i = std::size_t(y) * width + x, next = std::size_t(y) * width + std::min(x + 1, width - 1);
                for (int c = 0; c < 3; ++c) {
                    // In ramp's values, red at x = 10 is 0.020 and its neighbour 0.021, so a share
                    // of 0.5 expects 0.0205. Without the shift red would be off by 0.0005 and
                    // green by 0.00025, both above the tolerance of 0.0002.
                    const float expected = (1 - share) * input[4 * i + c] + share * input[4 * next + c];
                    if (std::abs(output[4 * i + c] - expected) > 2e-4f) ++wrong;
                }
            }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(denoiser.denoise(image, NoiseReduction{}, false), image);
    EXPECT_EQ(denoiser.name(), "ONNX");
}

TEST_F(NeuralDenoiser, ImagePassesThroughWithoutAUsableModel) {
    const Image image = ramp(40, 30);
    const auto half = settings([](auto& s) { s.neural = 50; });
    // The default constructor looks for the installed model. The data folder is new, so it finds
    // none and, unlike the constructor given a bad file, doesn't throw.
    const CoreMLDenoiser nothingInstalled;
    EXPECT_FALSE(nothingInstalled.isAvailable());
    EXPECT_EQ(nothingInstalled.denoise(image, half, false), image);

    // A model that answers with a smaller image gives no output: the input shows through.
    const CoreMLDenoiser shrinking(write("shrink.onnx", vodaz::testing::affineModel(0.5f, 0, 0)));
    const auto input = render(image);
    const auto output = render(shrinking.denoise(image, half, false));
    // Checked first because the loop indexes the output by the input's size.
    ASSERT_EQ(output.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) ASSERT_NEAR(output[i], input[i], 1e-5f);

    EXPECT_THROW(CoreMLDenoiser(write("garbage.onnx", "garbage")), platform::vision::ModelError);
}

TEST_F(NeuralDenoiser, InstallReplacesTheModelOnlyWhenEverythingSucceeds) {
    const fs::path installed = data.path / "Vodaz" / "Models" / "Denoise.onnx";
    ASSERT_EQ(CoreMLDenoiser::modelURL(), installed);
    const std::string shift = vodaz::testing::shiftLeftModel();

    // One instance goes through all the steps, so each failed install is checked against the state
    // the step before it left.
    CoreMLDenoiser denoiser;
    EXPECT_THROW(denoiser.install(write("garbage.onnx", "garbage")), platform::vision::ModelError);
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_FALSE(denoiser.isAvailable());

    denoiser.install(write("shift.onnx", shift));
    EXPECT_TRUE(denoiser.isAvailable());
    EXPECT_EQ(contents(installed), shift);
    EXPECT_TRUE(CoreMLDenoiser().isAvailable()) << "a new instance loads the installed model";

    // A model that does not load leaves the installed one and the loaded one alone.
    EXPECT_THROW(denoiser.install(write("broken.onnx", shift.substr(0, shift.size() / 2))),
                 platform::vision::ModelError);
    EXPECT_EQ(contents(installed), shift);
    EXPECT_TRUE(denoiser.isAvailable());

    // Reinstalling replaces the file whole, leaving no temporary files behind.
    const std::string affine = vodaz::testing::affineModel(0.5f, 0.1f);
    denoiser.install(write("affine.onnx", affine));
    EXPECT_EQ(contents(installed), affine);
    // The folder may hold exactly one entry, the model itself; a leftover temporary copy would
    // make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()), fs::directory_iterator()), 1);

    denoiser.uninstall();
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_FALSE(denoiser.isAvailable());
    // Uninstalling with nothing installed is allowed and changes nothing.
    EXPECT_NO_THROW(denoiser.uninstall());
    EXPECT_FALSE(denoiser.isAvailable());
}

TEST_F(NeuralDenoiser, FailedCopyKeepsTheLoadedModel) {
    // Something in the way that a rename cannot replace: a folder with content.
    const fs::path installed = CoreMLDenoiser::modelURL();
    // The folder takes the model file's own path, and its child keeps it from being empty.
    fs::create_directories(installed / "in-the-way");
    CoreMLDenoiser denoiser(write("shift.onnx", vodaz::testing::shiftLeftModel()));
    // The model is a valid one, so the error comes from the file system and not from loading.
    EXPECT_THROW(denoiser.install(write("affine.onnx", vodaz::testing::affineModel(0.5f, 0))), fs::filesystem_error);
    EXPECT_TRUE(denoiser.isAvailable());
    EXPECT_TRUE(fs::is_directory(installed / "in-the-way"));
    // The single entry is the folder in the way; the failed copy has cleaned up after itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()), fs::directory_iterator()), 1);
}

TEST(CompositeDenoiser, RunsItsStagesInOrder) {
    // Logs its label with the flag it was given and cuts one column off the image, so both the
    // order of the stages and the passing on of each result can be seen.
    struct Recording : tessaly::Denoising {
        std::string label;
        // Borrowed from the test, which must keep the log alive as long as the stages. The pointer
        // also lets the const denoise write to it.
        std::vector<std::string>* log;
        Recording(std::string label, std::vector<std::string>* log) : label(std::move(label)), log(log) {}
        std::string name() const override { return label; }
        Image denoise(const Image& image, const NoiseReduction&, bool flag) const override {
            log->push_back(label + (flag ? "+" : "-"));
            return image.cropped({0, 0, image.extent().width - 1, image.extent().height});
        }
    };
    std::vector<std::string> log;
    const Image image = ramp(10, 10);
    const CompositeDenoiser composite({std::make_shared<Recording>("a", &log), std::make_shared<Recording>("b", &log)});
    // The name is fixed and isn't put together from the stages, which are called a and b here.
    EXPECT_EQ(composite.name(), "Tessaly + ONNX");
    // Each stage takes one column, 10 to 9 to 8. A width of 9 would mean that the second stage got
    // the original image.
    EXPECT_EQ(composite.denoise(image, {}, true).extent().width, 8);
    EXPECT_EQ(log, (std::vector<std::string>{"a+", "b+"}));

    const CompositeDenoiser empty({});
    EXPECT_EQ(empty.denoise(image, {}, false), image);
    EXPECT_EQ(empty.name(), "Tessaly + ONNX");
}
