/*
 * Runs the recipe, preset and tone curve tools by name and compares the reply, the recipe and the
 * history they leave behind. Tests on EditToolTest take a Where value and reach the photo through
 * session(), which gives the open editor or a background session. Their values come from the
 * INSTANTIATE_TEST_SUITE_P in TransformAndAutoToolTests.cpp, so both files must be linked into one
 * program for them to run. What was saved may be read only after settle(), since the editor saves
 * on a delay.
 */
#include <cmath>
#include <filesystem>

#include "Tessaly/processing/PhotoProcessor.h"
#include "Tessaly/render/ColorSpaces.h"
#include "VodazVivo/app/AppModel.h"
#include "platform/undo/UndoManager.h"
#include "recipe/EditRecipe.h"
#include "tests/agentedits/EditToolSupport.h"

namespace toolbox_tests {
namespace {

TEST_P(EditToolTest, UpdateRecipeChangesOnlyWhatItNamesAndIsSaved) {
    const auto before = session()->recipe();
    const auto reply = call("update_recipe", {{"path", photo.string()},
                                              {"changes", Object{{"light", Object{{"exposure", 0.3}}}}}});
    EXPECT_EQ(reply, photo.string() + ": Applied “Agent Edit”. Changed: {\"light\":{\"exposure\":0.3}}");
    // Starting from a copy of the old recipe makes the comparison cover every field, so a stray
    // change elsewhere fails too.
    auto expected = before;
    expected.light.exposure = 0.3;
    EXPECT_EQ(session()->recipe(), expected);
    EXPECT_EQ(session()->history().entries().back().label, "Agent Edit");
    settle();
    EXPECT_EQ(storedExposure(photo), 0.3);
    EXPECT_TRUE(std::filesystem::exists(photo.string() + ".vodaz.json"));

    // The same values again add no step.
    const auto steps = session()->history().entries().size();
    // The reply repeats the changes as they were passed, so it is the same text even when nothing
    // moved; only the step count tells the two apart.
    EXPECT_EQ(call("update_recipe", {{"path", photo.string()},
                                     {"changes", Object{{"light", Object{{"exposure", 0.3}}}}}}),
              reply);
    // Keys the recipe does not know are ignored: no step either.
    EXPECT_EQ(call("update_recipe", {{"path", photo.string()}, {"changes", Object{{"sparkle", 1.0}}}}),
              photo.string() + ": Applied “Agent Edit”. Changed: {\"sparkle\":1}");
    EXPECT_EQ(session()->history().entries().size(), steps);
}

TEST_P(EditToolTest, UpdateRecipeReplacesArraysWholeAndTakesAnyLabel) {
    const JSONValue::Array points{Object{{"x", 0.0}, {"y", 0.1}}, Object{{"x", 1.0}, {"y", 0.9}}};
    const auto reply = call("update_recipe", {{"path", photo.string()},
                                              {"label", ""},
                                              {"changes", Object{{"toneCurve", Object{{"rgb", points}}}}}});
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(reply.rfind(photo.string() + ": Applied “”. Changed: ", 0), 0u) << reply;
    const auto& rgb = session()->recipe().toneCurve.rgb;
    // Two points means the array took the place of the old one instead of being added to it.
    // ASSERT, because the next lines index into it.
    ASSERT_EQ(rgb.size(), 2u);
    EXPECT_EQ(rgb[0].y, 0.1);
    EXPECT_EQ(rgb[1].y, 0.9);
    // An empty label is kept as given; “Agent Edit” is used only when the label is left out.
    EXPECT_EQ(session()->history().entries().back().label, "");
}

TEST_P(EditToolTest, UpdateRecipeRefusesBadChangesBeforeThePhotoAndKeepsTheRecipe) {
    // The path does not exist, so getting the message about `changes` shows that the argument is
    // checked before the photo is looked up.
    EXPECT_EQ(failure("update_recipe", {{"path", "/nowhere.jpg"}, {"changes", 3.0}}), "`changes` must be an object");
    EXPECT_EQ(failure("update_recipe", {{"path", "/nowhere.jpg"}}), "`changes` must be an object");
    const auto before = session()->recipe();
    const auto steps = session()->history().entries().size();
    const auto message = failure("update_recipe", {{"path", photo.string()},
                                                   {"changes", Object{{"light", Object{{"exposure", "bright"}}}}}});
    EXPECT_EQ(message.rfind("The changes don't match the EditRecipe schema (see get_recipe): ", 0), 0u) << message;
    // The place of the failing value and the type wanted.
    EXPECT_NE(message.find("light.exposure"), std::string::npos) << message;
    EXPECT_NE(message.find("number"), std::string::npos) << message;
    EXPECT_EQ(session()->recipe(), before);
    EXPECT_EQ(session()->history().entries().size(), steps);
}

TEST_P(EditToolTest, OutOfRangeValuesStillRenderOrFailAsARender) {
    // Crops with no width and with a negative one, more quarter turns than a full circle has, and
    // an exposure that is finite as a double but far beyond the range of a float (about 3.4e38).
    const Object cases[] = {
        {{"geometry", Object{{"crop", Object{{"x", 0.0}, {"y", 0.0}, {"width", 0.0}, {"height", 1.0}}}}}},
        {{"geometry", Object{{"crop", Object{{"x", 0.0}, {"y", 0.0}, {"width", -0.5}, {"height", 1.0}}}}}},
        {{"geometry", Object{{"quarterTurns", 7.0}}}},
        {{"light", Object{{"exposure", 1e308}}}},
    };
    for (const auto& changes : cases) {
        const auto label = JSONValue(changes).jsonString();
        call("update_recipe", {{"path", photo.string()}, {"changes", changes}});
        const tessaly::PreviewRequest request(
            0.5, std::nullopt, tessaly::RenderQuality::preview,
            tessaly::PipelineOptions(true, true, tessaly::OutputTransform::none()),
            tessaly::AnalysisOverlay(tessaly::AnalysisOverlay::Kind::none(), 1.0, 0.0),
            tessaly::ColorSpaces::working(), true, false, false);
        // Two outcomes pass: a picture with finite values or a RenderError. An exception of
        // another type is not caught here and fails the test.
        try {
            const auto result = model->processor()->renderPreview(photo, session()->recipe(), request,
                                                                  tessaly::SegmentationMattes());
            EXPECT_GT(result.image.width, 0) << label;
            EXPECT_TRUE(std::isfinite(result.outputSize.width) && std::isfinite(result.outputSize.height)) << label;
            // ASSERT leaves the test at the first bad component, so a broken render does not print
            // one failure per pixel.
            for (std::int64_t y = 0; y < result.image.height; ++y)
                for (std::int64_t x = 0; x < result.image.width; ++x)
                    for (int c = 0; c < 3; ++c) ASSERT_TRUE(std::isfinite(result.image.component(x, y, c))) << label;
        } catch (const tessaly::RenderError&) {
            // A render error is an answer too.
        }
        // Takes geometry and exposure back to neutral so that one case does not carry over into
        // the next.
        call("transform", {{"path", photo.string()}, {"reset", true}});
        call("update_recipe", {{"path", photo.string()}, {"changes", Object{{"light", Object{{"exposure", 0.0}}}}}});
    }
}

TEST_F(EditorEditToolTest, OneWindowUndoTakesAnEditBack) {
    platform::undo::UndoManager undo;
    model->setUndoManager(&undo);
    editor->setUndoManager(&undo);
    const auto before = editor->recipe();
    call("update_recipe", {{"path", photo.string()}, {"changes", Object{{"light", Object{{"exposure", 0.7}}}}}});
    EXPECT_EQ(editor->recipe().light.exposure, 0.7);
    ASSERT_TRUE(undo.canUndo());
    undo.undo();
    EXPECT_EQ(editor->recipe(), before);
    // The manager is a local of this test, while the model and the editor live on until TearDown;
    // they must let go of it before it is destroyed.
    model->setUndoManager(nullptr);
    editor->setUndoManager(nullptr);
}

TEST_P(EditToolTest, ApplyPresetFindsItByAnyCaseOnceAndNamesTheStoredName) {
    const auto steps = session()->history().entries().size();
    EXPECT_EQ(call("apply_preset", {{"path", photo.string()}, {"name", "NATURAL"}}),
              photo.string() + ": Applied preset “Natural”.");
    EXPECT_EQ(session()->history().entries().back().label, "Preset: Natural");
    call("apply_preset", {{"path", photo.string()}, {"name", "natural"}});
    // Two calls, one step: applying the preset that is already in effect adds nothing to the
    // history.
    EXPECT_EQ(session()->history().entries().size(), steps + 1);
}

TEST_P(EditToolTest, UnknownPresetIsReportedBeforeABadPath) {
    std::string names;
    for (const auto& preset : model->presets()) names += (names.empty() ? "" : ", ") + preset.name;
    // Guards the expected text itself: an empty preset list would otherwise give a message that
    // matches without naming a preset.
    ASSERT_EQ(names.rfind("Natural", 0), 0u) << names;
    EXPECT_EQ(failure("apply_preset", {{"path", "/nowhere.jpg"}, {"name", "Nope"}}),
              "Unknown preset. Available: " + names);
    // A missing name is answered like an unknown one.
    EXPECT_EQ(failure("apply_preset", {{"path", "/nowhere.jpg"}}), "Unknown preset. Available: " + names);
}

TEST_P(EditToolTest, ToneCurvePresetSetsTheChannel) {
    // Without a channel the tool sets rgb. The argument is written strong_contrast, while the
    // reply spells the same preset strongContrast.
    EXPECT_EQ(call("apply_tone_curve_preset", {{"path", photo.string()}, {"preset", "strong_contrast"}}),
              photo.string() + ": Tone curve rgb: strongContrast.");
    EXPECT_EQ(session()->recipe().toneCurve.rgb,
              veldra::points(veldra::ToneCurve::Preset::strongContrast));
    EXPECT_EQ(call("apply_tone_curve_preset",
                   {{"path", photo.string()}, {"preset", "medium_contrast"}, {"channel", "blue"}}),
              photo.string() + ": Tone curve blue: mediumContrast.");
    EXPECT_EQ(session()->history().entries().back().label, "Tone Curve: Medium Contrast");
    // A bad path comes first here.
    EXPECT_NE(failure("apply_tone_curve_preset", {{"path", "/nowhere.jpg"}, {"preset", "linear"}}), "");
}

} // namespace
} // namespace toolbox_tests
