/*
 * Runs a session with the application's own photo processor instead of the test engine, on a DNG
 * and a JPEG generated for the test. Each file is loaded with a canvas too narrow to render, so
 * that metadata, capabilities and the embedded placeholder can be checked first; then the canvas
 * is widened and the first real preview must replace the placeholder.
 */
#include "SessionTestSupport.h"

#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "tests/fixtures/Fixtures.h"

namespace session_tests {
namespace {

using vodaz::EditorSession;

// The application's processor and readers on generated files.
TEST_F(SessionTest, RealPhotosLoadWithTheirEmbeddedPreviewMetadataAndCapabilities) {
    // The kind decides how the file is written and is also the value the loaded capabilities must
    // report.
    struct Case {
        const char* name;
        const char* file;
        tessaly::SourceKind kind;
    };
    const Case cases[] = {{"a DNG with a preview", "shot.dng", tessaly::SourceKind::raw},
                          {"a JPEG", "shot.jpg", tessaly::SourceKind::bitmap}};
    fixtures::TemporaryFolder files;
    const auto picture = fixtures::patchScene(360, 240);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = files.path() / c.file;
        if (c.kind == tessaly::SourceKind::raw) {
            fixtures::DNGOptions options;
            options.model = "Fixture";
            options.iso = 200;
            // Smaller than the 360-pixel picture on purpose, so the placeholder's size shows
            // whether it came from the embedded preview or from the full image.
            options.previewLongEdge = 180;
            fixtures::writeFile(path, fixtures::makeDNG(picture, options));
        } else {
            fixtures::writeBitmap(path, picture, fixtures::BitmapFormat::jpeg, {});
        }
        EditorSession::Services services;
        services.clock = clock;
        auto session = EditorSession::make(
            path, std::make_shared<tessaly::PhotoProcessor>(tessaly::makeApplicationPhotoProcessor()), store(),
            std::make_shared<NoSegmentation>(), std::nullopt, nullptr, services);
        load(*session, 1); // too narrow to render: the embedded preview stays
        finishReads();

        ASSERT_EQ(session->loadError(), std::nullopt);
        ASSERT_TRUE(session->capabilities().has_value());
        EXPECT_EQ(session->capabilities()->kind, c.kind);
        EXPECT_EQ(session->capabilities()->pixelSize, (platform::image::Size{360, 240}));
        EXPECT_EQ(session->recipe(), EditorSession::defaultRecipe(*session->capabilities()));
        ASSERT_TRUE(session->metadata().has_value());
        // Only the DNG is given a model and an ISO value, so only there can they be checked.
        if (c.kind == tessaly::SourceKind::raw) {
            EXPECT_EQ(session->metadata()->cameraModel, "Fixture");
            EXPECT_EQ(session->metadata()->iso, 200);
        }
        ASSERT_NE(session->placeholder(), nullptr);
        // The longer side is 180 for the DNG, from its embedded preview, and 360 for the JPEG, the
        // full width of the picture.
        EXPECT_EQ(std::max(session->placeholder()->width, session->placeholder()->height),
                  c.kind == tessaly::SourceKind::raw ? 180 : 360);

        auto canvas = session->canvas();
        canvas.viewportSize = {400, 300};
        session->setCanvas(canvas);
        // Changing the canvas queues nothing, so the preview has to be requested. A final request
        // also leaves no settle render waiting on the manual clock.
        session->requestPreview(false);
        finishRenders(*session);
        ASSERT_TRUE(session->preview().has_value());
        EXPECT_EQ(session->placeholder(), nullptr);
        EXPECT_TRUE(session->histogram().has_value());
    }
}

} // namespace
} // namespace session_tests
