// Outputs written through the processor, size estimates, thumbnails and free names.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "ProcessorTestSupport.h"
#include "Tessaly/export/ExportFolders.h"
#include "Tessaly/export/QuickConvertPreset.h"
#include "platform/codecs/BitmapDecoder.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using namespace processor_tests;
using tessaly::ExportError;
using tessaly::ExportSettings;
using tessaly::ExportSize;
using tessaly::SaveAsJPEG::Job;

std::vector<std::uint8_t> contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    // Directory iteration includes names that begin with a dot, so a temporary file left behind by
    // an export shows up here. Subfolders are listed but not entered.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// FF D8 is the JPEG start-of-image marker; the size is tested first to keep the indexing in range.
bool isJPEG(const std::vector<std::uint8_t>& bytes) { return bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8; }

// Writes through a real writer, doing something first or instead.
class ScriptedExporter : public tessaly::ImageExporting {
public:
    std::function<void(const std::filesystem::path&)> before;
    bool failPartWay = false;
    // Mutable because export_ is const. It is filled before the script runs, so a write that fails
    // still leaves its extent.
    mutable std::vector<platform::image::Rect> extents;

    void export_(const platform::image::Image& image, const std::filesystem::path& source,
                 const std::filesystem::path& destination, const ExportSettings& settings) const override {
        extents.push_back(image.extent());
        if (before) before(destination);
        if (failPartWay) {
            // The temporary stream closes at the end of this statement, so the partial file is on
            // disk when the error is thrown and the caller has something to remove.
            std::ofstream(destination, std::ios::binary) << "half a file";
            throw ExportError::writeFailed(destination);
        }
        real.export_(image, source, destination, settings);
    }

private:
    tessaly::CoreImageExporter real;
};

struct Outputs : ::testing::Test {
    fixtures::TemporaryFolder folder;
    std::filesystem::path photo = folder / "photo.png";
    std::shared_ptr<tessaly::CoreImageRAWEngine> engine = std::make_shared<tessaly::CoreImageRAWEngine>(4);
    std::shared_ptr<ScriptedExporter> exporter = std::make_shared<ScriptedExporter>();
    tessaly::PhotoProcessor processor = makeProcessor(engine);
    std::filesystem::path out = folder / "out";
    veldra::EditRecipe recipe;

    Outputs() {
        processor.exporter = exporter;
        fixtures::writeBitmap(photo, fixtures::patchScene(120, 80), fixtures::BitmapFormat::png8, {});
        std::filesystem::create_directory(out);
        recipe.light.contrast = 20;
    }

    // Goes through the Job form, which makes missing folders and numbers taken names as -2, -3.
    // The form that takes a bare destination numbers with a space, as in "IMG_0042 2.jpg", and
    // tests that concern both call it directly.
    std::filesystem::path exportJob(const std::filesystem::path& destination, bool replacing,
                                    const tessaly::CancellationToken& token = {}) {
        return processor.export_(photo, recipe, ExportSettings(), {}, Job(photo, destination, replacing), token);
    }
};

TEST_F(Outputs, ReplacingPutsTheNewFileInPlaceAndLeavesNoHiddenFile) {
    fixtures::writeFile(out / "IMG_0042.jpg", {'o', 'l', 'd'});
    EXPECT_EQ(exportJob(out / "IMG_0042.jpg", true), out / "IMG_0042.jpg");
    EXPECT_TRUE(isJPEG(contents(out / "IMG_0042.jpg")));
    EXPECT_EQ(namesIn(out), (std::set<std::string>{"IMG_0042.jpg"}));
}

TEST_F(Outputs, TakenNamesAreNumberedAndFoldersMade) {
    fixtures::writeFile(out / "IMG_0042.jpg", {'a'});
    fixtures::writeFile(out / "IMG_0042-2.jpg", {'b'});
    EXPECT_EQ(exportJob(out / "IMG_0042.jpg", false), out / "IMG_0042-3.jpg");
    EXPECT_EQ(contents(out / "IMG_0042.jpg"), std::vector<std::uint8_t>{'a'});
    // The two forms count apart: the -2 and -3 files do not matter here, and the first numbered
    // candidate is "IMG_0042 2.jpg".
    EXPECT_EQ(processor.export_(photo, recipe, ExportSettings(), {}, out / "IMG_0042.jpg", false),
              out / "IMG_0042 2.jpg");
    EXPECT_EQ(exportJob(folder / "new" / "deeper" / "IMG_0042.jpg", false), folder / "new" / "deeper" / "IMG_0042.jpg");
    EXPECT_EQ(namesIn(out), (std::set<std::string>{"IMG_0042.jpg", "IMG_0042-2.jpg", "IMG_0042-3.jpg", "IMG_0042 2.jpg"}));
}

TEST_F(Outputs, ThePhotoItselfIsNeverReplaced) {
    const auto original = contents(photo);
    std::filesystem::create_symlink(photo, folder / "link.png");
    // A hard link is the same file under a second name, with no link to resolve, so comparing
    // paths would miss it, and writing into it would change the photo.
    std::filesystem::create_hard_link(photo, folder / "hard.png");
    struct Case {
        std::filesystem::path destination;
        std::filesystem::path written;
    };
    for (const Case& c : {Case{photo, folder / "photo-2.png"}, Case{folder / "link.png", folder / "link-2.png"},
                          Case{folder / "hard.png", folder / "hard-2.png"}}) {
        SCOPED_TRACE(c.destination.filename());
        // Replacing is asked for, yet the destination is the photo under some name, so the export
        // is numbered as though replacing were off. For photo.png the two forms give photo-2.png
        // and "photo 2.png".
        EXPECT_EQ(exportJob(c.destination, true), c.written);
        EXPECT_EQ(processor.export_(photo, recipe, ExportSettings(), {}, c.destination, true),
                  c.destination.parent_path() / (c.destination.stem().string() + " 2.png"));
        EXPECT_EQ(contents(photo), original);
        EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.png"));
    }
}

TEST_F(Outputs, ACancelledJobTouchesNothing) {
    tessaly::CancellationToken token;
    token.cancel();
    EXPECT_THROW(exportJob(folder / "never" / "IMG_0042.jpg", false, token), platform::dispatch::CancellationError);
    EXPECT_THROW(processor.export_(photo, recipe, ExportSettings(), {}, out / "IMG_0042.jpg", false, token),
                 platform::dispatch::CancellationError);
    // The absent folder shows that cancellation is noticed before the Job form makes folders, not
    // merely before the file is written.
    EXPECT_FALSE(std::filesystem::exists(folder / "never"));
    EXPECT_TRUE(namesIn(out).empty());
}

TEST_F(Outputs, AWriterThatFailsLeavesNothingAndKeepsTheOldFile) {
    exporter->failPartWay = true;
    try {
        exportJob(out / "IMG_0042.jpg", false);
        FAIL() << "no error";
    } catch (const ExportError& error) {
        // The message names the requested file, whatever path the writer was handed.
        EXPECT_STREQ(error.what(), "Could not write \u201cIMG_0042.jpg\u201d.");
    }
    EXPECT_TRUE(namesIn(out).empty());
    fixtures::writeFile(out / "IMG_0042.jpg", {'o', 'l', 'd'});
    // The scripted writer overwrites whatever path it is given before it throws. The old bytes
    // survive because the old file is replaced after a complete write, not during it.
    EXPECT_THROW(exportJob(out / "IMG_0042.jpg", true), ExportError);
    EXPECT_THROW(processor.export_(photo, recipe, ExportSettings(), {}, out / "IMG_0042.jpg", true), ExportError);
    EXPECT_EQ(contents(out / "IMG_0042.jpg"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(namesIn(out), (std::set<std::string>{"IMG_0042.jpg"}));
}

TEST_F(Outputs, AFileThatAppearsMeanwhileIsKept) {
    // The hook takes the name while the export is already under way. Checking for a free name once
    // at the start is therefore not enough: the finished file has to be placed without
    // overwriting, and the next number used if the name is gone.
    exporter->before = [&](const std::filesystem::path&) { fixtures::writeFile(out / "IMG_0042.jpg", {'x'}); };
    EXPECT_EQ(exportJob(out / "IMG_0042.jpg", false), out / "IMG_0042-2.jpg");
    EXPECT_EQ(contents(out / "IMG_0042.jpg"), std::vector<std::uint8_t>{'x'});
    std::filesystem::remove(out / "IMG_0042.jpg");
    EXPECT_EQ(processor.export_(photo, recipe, ExportSettings(), {}, out / "IMG_0042.jpg", false),
              out / "IMG_0042 2.jpg");
    EXPECT_EQ(contents(out / "IMG_0042.jpg"), std::vector<std::uint8_t>{'x'});
}

TEST_F(Outputs, ASingleWriteIntoAMissingFolderFailsForItsDestination) {
    processor.exporter = std::make_shared<tessaly::CoreImageExporter>();
    try {
        // There is no Job here, so the missing folder is not made. The error must be of the
        // creation kind, not a write failure, and must name the destination.
        processor.export_(photo, recipe, ExportSettings(), {}, folder / "missing" / "IMG_0042.jpg", false);
        FAIL() << "no error";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.kind(), ExportError::Kind::destinationCreationFailed);
        EXPECT_STREQ(error.what(), "Could not create \u201cIMG_0042.jpg\u201d.");
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

struct OutputRenders : ::testing::Test {
    fixtures::TemporaryFolder folder;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<ScriptedExporter> exporter = std::make_shared<ScriptedExporter>();
    tessaly::PhotoProcessor processor = makeProcessor(engine);
    std::filesystem::path photo = folder / "photo.png"; // the engine draws its own picture

    OutputRenders() {
        processor.exporter = exporter;
        fixtures::writeBitmap(photo, fixtures::patchScene(40, 30), fixtures::BitmapFormat::png8, {});
    }

    // Returns the extent of the picture handed to the exporter, that is after scaling and trimming
    // but before encoding. Replacing is on so that repeated calls reuse o.jpg instead of
    // collecting numbered files.
    platform::image::Rect written(const ExportSettings& settings, const veldra::EditRecipe& recipe = {}) {
        processor.export_(photo, recipe, settings, {}, Job(photo, folder / "o.jpg", true));
        return exporter->extents.back();
    }
};

TEST_F(OutputRenders, TheScaleRuleChoosesTheDecodeQuality) {
    ExportSettings settings;
    // The default settings ask for full quality; 99.8 percent is scale 0.998, and even that small
    // reduction falls to preview.
    written(settings);
    EXPECT_EQ(engine->lastQuality(), tessaly::RenderQuality::full);
    settings.size = ExportSize::percentage(99.8);
    written(settings);
    EXPECT_EQ(engine->lastQuality(), tessaly::RenderQuality::preview);
    EXPECT_DOUBLE_EQ(engine->lastScale(), 0.998);
    // As shot, a bitmap is decoded at interactive quality, a RAW file by the scale rule.
    processor.exportOriginal(photo, ExportSettings(), Job(photo, folder / "s.jpg", false));
    EXPECT_EQ(engine->lastQuality(), tessaly::RenderQuality::interactive);
    engine->kind = tessaly::SourceKind::raw;
    std::filesystem::copy_file(photo, folder / "shot.dng"); // not the cached decode of the photo
    processor.exportOriginal(folder / "shot.dng", ExportSettings(), Job(folder / "shot.dng", folder / "r.jpg", false));
    EXPECT_EQ(engine->lastQuality(), tessaly::RenderQuality::full);
}

TEST_F(OutputRenders, RendersUpToTwoPixelsTooLargeAreTrimmed) {
    ExportSettings settings;
    settings.size = ExportSize::longEdge(200); // 400 x 300 -> 200 x 150
    for (const auto& [extra, width, height] : {std::tuple{0, 200.0, 150.0}, std::tuple{1, 200.0, 150.0},
                                               std::tuple{2, 200.0, 150.0}, std::tuple{3, 203.0, 153.0},
                                               std::tuple{-1, 199.0, 149.0}}) {
        SCOPED_TRACE(extra);
        // Makes the fake engine's picture larger than asked by this many pixels each way: 201 x
        // 151 and 202 x 152 are cut to 200 x 150, while 203 x 153 is passed on whole and 199 x 149
        // is not padded.
        engine->extraPixels = extra;
        const auto extent = written(settings, [&] {
            veldra::EditRecipe r;
            // The five renders share one scale, so without a differing decoder setting the first
            // decode would be served again and extraPixels would have no effect.
            r.light.exposure = 0.01 * extra; // a decode of its own
            return r;
        }());
        EXPECT_EQ(extent.width, width);
        EXPECT_EQ(extent.height, height);
    }
}

TEST_F(OutputRenders, EstimatesShareTheirSampleDecodeAndScaleByTheFormat) {
    ExportSettings settings;
    settings.format = tessaly::ExportFormat::tiff;
    settings.size = ExportSize::longEdge(200);
    const auto small = processor.estimatedFileSize(photo, veldra::EditRecipe(), settings, 100);
    settings.size = ExportSize::longEdge(400);
    const auto large = processor.estimatedFileSize(photo, veldra::EditRecipe(), settings, 100);
    EXPECT_EQ(engine->decodes, 1);
    EXPECT_GT(small, 0);
    // The TIFF estimate grows with the pixel count: 400 x 300 against 200 x 150 is a factor of 4,
    // apart from rounding to whole bytes.
    EXPECT_NEAR(double(large) / double(small), 4.0, 1e-4);
    // A sample edge that is not finite, or as large as 3e9, gives 0 bytes, and the unchanged
    // decode count shows that the engine was not asked.
    for (double edge : {std::nan(""), HUGE_VAL, -HUGE_VAL, 3e9})
        EXPECT_EQ(processor.estimatedFileSize(photo, veldra::EditRecipe(), settings, edge), 0);
    EXPECT_EQ(engine->decodes, 1);
    // The scaling up itself.
    EXPECT_EQ(tessaly::FileSizeEstimate::extrapolate(300000, 1024.0 * 683, 6000.0 * 4000, tessaly::ExportFormat::jpeg),
              6057428);
    // The JPEG figure above grows less than the pixel count. The ratio is 24000000 / 699392, about
    // 34.3, which would give some 10.3 million bytes; 6057428 fits that ratio raised to the power
    // 0.85. An empty sample gives 0 whatever the ratio.
    EXPECT_EQ(tessaly::FileSizeEstimate::extrapolate(0, 1024.0 * 683, 6000.0 * 4000, tessaly::ExportFormat::jpeg), 0);
}

TEST_F(Outputs, AnEstimateAtThePhotosOwnSizeIsItsOutputsSize) {
    processor.exporter = std::make_shared<tessaly::CoreImageExporter>();
    // The photo is 120 x 80, so a sample edge of 1024 covers it whole and nothing is extrapolated;
    // the estimate has to match the written file to the byte. A recipe of nullopt estimates the
    // photo as shot, which is what exportOriginal writes.
    const auto estimate = processor.estimatedFileSize(photo, recipe, ExportSettings(), 1024);
    const auto file = processor.export_(photo, recipe, ExportSettings(), {}, Job(photo, out / "whole.jpg", false));
    EXPECT_EQ(estimate, std::int64_t(std::filesystem::file_size(file)));
    EXPECT_EQ(processor.estimatedFileSize(photo, std::nullopt, ExportSettings(), 1024),
              std::int64_t(std::filesystem::file_size(
                  processor.exportOriginal(photo, ExportSettings(), Job(photo, out / "shot.jpg", false)))));
}

TEST(ProcessorNames, UniqueURLNumbersTakenNames) {
    fixtures::TemporaryFolder folder;
    EXPECT_EQ(tessaly::PhotoProcessor::uniqueURL(folder / "IMG_0042.jpg"), folder / "IMG_0042.jpg");
    fixtures::writeFile(folder / "IMG_0042.jpg", {1});
    EXPECT_EQ(tessaly::PhotoProcessor::uniqueURL(folder / "IMG_0042.jpg"), folder / "IMG_0042-2.jpg");
    fixtures::writeFile(folder / "IMG_0042-2.jpg", {1});
    EXPECT_EQ(tessaly::PhotoProcessor::uniqueURL(folder / "IMG_0042.jpg"), folder / "IMG_0042-3.jpg");
    EXPECT_EQ(tessaly::PhotoProcessor::fallbackExportDirectory(), tessaly::picturesDirectory() / "Vodaz Converted");
}

TEST(ProcessorThumbnails, UprightAndNoLargerThanAsked) {
    fixtures::TemporaryFolder folder;
    fixtures::BitmapOptions turned;
    turned.orientation = 6;
    fixtures::writeBitmap(folder / "turned.jpg", fixtures::patchScene(300, 200), fixtures::BitmapFormat::jpeg, turned);
    fixtures::writeBitmap(folder / "small.png", fixtures::patchScene(90, 60), fixtures::BitmapFormat::png8, {});
    fixtures::DNGOptions withPreview;
    // Smaller than the 200 asked for below, so the expected 120 x 80 shows that the embedded
    // preview is used as it is, neither enlarged nor replaced by a rendering of the 240 x 160 raw
    // data.
    withPreview.previewLongEdge = 120;
    fixtures::writeFile(folder / "preview.dng", fixtures::makeDNG(fixtures::patchScene(240, 160), withPreview));
    fixtures::writeFile(folder / "plain.dng", fixtures::makeDNG(fixtures::patchScene(240, 160), {}));
    struct Case {
        std::string name;
        int maxPixelSize;
        std::int64_t width, height;
    };
    // turned.jpg comes back in the landscape shape of its 300 x 200 scene, and small.png is not
    // enlarged. With no preview, plain.dng goes from 240 x 160 to a long edge of 200, and 160 x
    // 200 / 240 = 133.3 gives height 133.
    for (const Case& c : {Case{"turned.jpg", 150, 150, 100}, Case{"small.png", 150, 90, 60},
                          Case{"preview.dng", 200, 120, 80}, Case{"plain.dng", 200, 200, 133}}) {
        SCOPED_TRACE(c.name);
        const auto thumbnail = tessaly::PhotoProcessor::thumbnail(folder / c.name, c.maxPixelSize);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->format, platform::image::PixelFormat::RGBA8);
        EXPECT_EQ(thumbnail->width, c.width);
        EXPECT_EQ(thumbnail->height, c.height);
    }
}

TEST(ProcessorThumbnails, NothingForWhatCannotBeRead) {
    fixtures::TemporaryFolder folder;
    // Opening a pipe for reading normally blocks until something opens it for writing, so a
    // thumbnail that tried would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0600), 0);
    fixtures::writeFile(folder / "garbage.jpg", {1, 2, 3, 4});
    fixtures::writeFile(folder / "empty.dng", {});
    // "." leads to the folder itself, a path that exists but is not a regular file.
    for (const char* name : {"missing.jpg", "pipe.jpg", "garbage.jpg", "empty.dng", "."})
        EXPECT_FALSE(tessaly::PhotoProcessor::thumbnail(folder / name, 100)) << name;
}

TEST(ProcessorThumbnails, HugeFilesAreRefusedUnreadAndHostileOnesGiveNothing) {
    fixtures::TemporaryFolder folder;
    const auto scene = fixtures::patchScene(240, 160);
    fixtures::writeBitmap(folder / "huge.jpg", scene, fixtures::BitmapFormat::jpeg, {});
    fixtures::DNGOptions withPreview;
    withPreview.previewLongEdge = 120;
    fixtures::writeFile(folder / "huge.dng", fixtures::makeDNG(scene, withPreview));
    fixtures::writeFile(folder / "tail.dng", fixtures::makeDNG(scene, withPreview));
    // Sparse: a real photo followed by 3 GiB of nothing, and 3 GiB of nothing at all.
    constexpr std::uintmax_t huge = std::uintmax_t(3) << 30;
    fixtures::writeFile(folder / "zeros.jpg", {});
    fixtures::writeFile(folder / "zeros.dng", {});
    for (const char* name : {"huge.jpg", "huge.dng", "zeros.jpg", "zeros.dng"})
        std::filesystem::resize_file(folder / name, huge);
    // One MiB is far below the size accepted for tail.dng, so here the refusal comes from the
    // content: zeros hold no JPEG.
    fixtures::writeFile(folder / "zeros-small.jpg", std::vector<std::uint8_t>(1 << 20, 0));
    ASSERT_EQ(::mkfifo((folder / "pipe.dng").c_str(), 0600), 0);
    for (const char* name : {"huge.jpg", "huge.dng", "zeros.jpg", "zeros.dng", "zeros-small.jpg", "pipe.dng"})
        EXPECT_FALSE(tessaly::PhotoProcessor::thumbnail(folder / name, 100)) << name;

    // Within the limit a RAW file's preview at its start serves, whatever follows it.
    std::filesystem::resize_file(folder / "tail.dng", std::uintmax_t(512) << 20);
    // At 512 MiB the file is accepted where 3 GiB was refused. Width 120 instead of 200 shows that
    // the picture came from the embedded preview.
    const auto tail = tessaly::PhotoProcessor::thumbnail(folder / "tail.dng", 200);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->width, 120);

    // Damaged photos: every cut of a JPEG and of a DNG gives a picture or nothing, never more.
    std::vector<std::uint8_t> jpeg;
    {
        fixtures::writeBitmap(folder / "whole.jpg", scene, fixtures::BitmapFormat::jpeg, {});
        std::ifstream in(folder / "whole.jpg", std::ios::binary);
        jpeg.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto dng = fixtures::makeDNG(scene, withPreview);
    using Cut = std::pair<const char*, const std::vector<std::uint8_t>*>;
    for (const auto& [name, bytes] : {Cut{"cut.jpg", &jpeg}, Cut{"cut.dng", &dng}})
        for (const double part : {0.02, 0.3, 0.7, 0.99}) {
            const auto cut = folder / name;
            const auto end = bytes->begin() + std::ptrdiff_t(double(bytes->size()) * part);
            fixtures::writeFile(cut, std::vector<std::uint8_t>(bytes->begin(), end));
            const auto thumbnail = tessaly::PhotoProcessor::thumbnail(cut, 100);
            // Either outcome is accepted, as a late cut may leave enough to decode; what is tested
            // is that damage neither crashes the reader nor breaks the size bound.
            if (thumbnail) {
                EXPECT_LE(std::max(thumbnail->width, thumbnail->height), 100) << cut << " " << part;
            }
        }
}

} // namespace
