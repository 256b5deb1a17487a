// Pictures of the Light panel on photos read by the application's own processor, for a person
// to look at; the inspector's first run and loading pictures come from the inspector tests.

#include "PanelTestSupport.h"
#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "VodazVivo/panels/CollapsibleSection.h"
#include "VodazVivo/panels/InspectorView.h"
#include "VodazVivo/panels/LightSection.h"
#include "VodazVivo/session/EditorSession.h"

namespace panels_tests {
namespace {

class ScreenshotTest : public PanelTest {};

TEST_F(ScreenshotTest, TheLightPanelOnAJPEGAndADNG) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    fixtures::TemporaryFolder files;
    const auto picture = fixtures::patchScene(360, 240);
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "DNG" : "JPEG");
        const auto path = files.path() / (raw ? "shot.dng" : "shot.jpg");
        if (raw)
            fixtures::writeFile(path, fixtures::makeDNG(picture, {}));
        else
            fixtures::writeBitmap(path, picture, fixtures::BitmapFormat::jpeg, {});
        vodaz::EditorSession::Services services;
        services.clock = clock;
        auto session = vodaz::EditorSession::make(
            path, std::make_shared<tessaly::PhotoProcessor>(tessaly::makeApplicationPhotoProcessor()), store(),
            std::make_shared<session_tests::NoSegmentation>(), std::nullopt, nullptr, services);
        load(*session);
        settle(*session);
        ASSERT_TRUE(session->capabilities().has_value());
        ASSERT_EQ(session->capabilities()->kind, raw ? tessaly::SourceKind::raw : tessaly::SourceKind::bitmap);

        vodaz::InspectorView view(session, nullptr);
        show(view, {320, 760});
        auto* section = view.section(vodaz::InspectorPanel::light);
        auto* light = static_cast<vodaz::LightSection*>(section->body());
        if (raw) {
            // The as-shot balance is the photo's own: the Temperature row shows it.
            EXPECT_EQ(light->sliderRows()[0]->slider().defaultValue,
                      std::round(session->capabilities()->asShotTemperature));
        } else {
            type(*light->sliderRows()[2], "0.65");
            type(*light->sliderRows()[3], "-18");
        }
        saveScreenshot(*section, raw ? "light-dng" : "light-jpeg");
        clock->discardPending();
        finishRenders(*session);
    }
}

} // namespace
} // namespace panels_tests
