/*
 * Runs the agent tools edit_point_color and targeted_adjust and checks each outcome by the reply
 * text, the stored recipe and the undo history. A call gets its photo's path, is validated against
 * the tool catalogue and then runs in the toolbox; an error comes back out of the coroutine as an
 * AgentToolError. One photo is open in an editor whose colour sampling is faked, so tests choose
 * the colour under a point. The other photo stays unopened and is judged by its sidecar. The fake
 * goes in after the editor exists, and the toolbox is released before the model it was built on.
 */
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Olvani/AgentToolCatalog.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/session/EditorSession.h"
#include "tests/app/AppModelSupport.h"
#include "tests/pointcolor/FakeSampler.h"

namespace {

using app_tests::Path;
using olvani::JSONValue;
using veldra::ColorVector;
using veldra::PointColor;
using vodaz::AgentToolError;
using vodaz::EditorSession;
using Object = JSONValue::Object;

// Close to #FF8000 in linear light, which is about 1, 0.216 and 0.
const ColorVector orange{1.0, 0.25, 0.02};
// Equal channels carry no hue, which is what the Color Mixer refuses.
const ColorVector grey{0.2, 0.2, 0.2};

// A flat picture of one sRGB colour.
fixtures::Picture flat(float r, float g, float b) {
    // The pixels start empty and are appended below, three floats for each: 32 x 24 makes 768
    // pixels and 2304 floats.
    fixtures::Picture picture{32, 24, {}};
    for (int i = 0; i < picture.width * picture.height; ++i) picture.rgb.insert(picture.rgb.end(), {r, g, b});
    return picture;
}

// Coordinates are fractions of the picture, so 0.5 and 0.5 is its centre. Nothing is limited here,
// which lets tests pass points outside 0 to 1.
JSONValue point(double x, double y) { return Object{{"x", x}, {"y", y}}; }

// The task's outcome: QCoro::waitFor never returns from a task that throws.
using Contents = std::vector<olvani::AgentContent>;
// Turns a thrown error into a value, so the awaited task itself ends normally. The pair holds
// either the contents with a null exception_ptr, or empty contents with the error.
QCoro::Task<std::pair<Contents, std::exception_ptr>> outcome(QCoro::Task<Contents> task) {
    try {
        co_return std::pair{co_await task, std::exception_ptr()};
    } catch (...) {
        // Has to be taken inside the handler. The exception_ptr keeps the error alive after the
        // coroutine has ended.
        co_return std::pair{Contents(), std::current_exception()};
    }
}
Contents wait(QCoro::Task<Contents> task) {
    auto [contents, error] = QCoro::waitFor(outcome(std::move(task)));
    // Rethrown outside the coroutine with its original type, so callers can catch AgentToolError
    // as if the call were an ordinary function.
    if (error) std::rethrow_exception(error);
    return contents;
}

// Sets up a model, a toolbox and two flat photos: a grey one open in the editor and an orange one
// that no test opens there. Its helpers run a call, expect its failure, or cut the fixed opening
// off a reply.
class AgentPointColorTest : public app_tests::AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        model = makeModel();
        toolbox = std::make_unique<vodaz::AgentToolbox>(*model);
        openPhoto = photos() / "open.png";
        otherPhoto = photos() / "other.png";
        fixtures::writeBitmap(openPhoto, flat(0.5f, 0.5f, 0.5f), fixtures::BitmapFormat::png8, {});
        fixtures::writeBitmap(otherPhoto, flat(1.0f, 0.5f, 0.0f), fixtures::BitmapFormat::png8, {});
        editor = app_tests::openEditor(*model, openPhoto, true, clock);
        // The fake answers orange unless a test changes color. It is installed on this editor
        // alone, so a call on the other photo samples the real picture.
        sampler.color = orange;
        sampler.install(*editor);
    }
    void TearDown() override {
        // Released in the reverse order of SetUp: the toolbox was built on a reference to the
        // model, and the base class cleans up last.
        toolbox.reset();
        editor.reset();
        model.reset();
        AppModelTest::TearDown();
    }

    // The call as an agent makes it: checked against the catalogue, then run.
    std::string call(const std::string& name, Object arguments, const Path& photo) {
        // Goes in before the check, which would otherwise see a call without a path. It replaces a
        // path the test may have put there.
        arguments["path"] = photo.string();
        // A name the catalogue does not know skips the check and reaches the toolbox, which has to
        // refuse it itself.
        if (const auto* tool = olvani::AgentToolCatalog::tool(name))
            if (auto problem = olvani::AgentToolCatalog::validate(arguments, *tool)) throw AgentToolError(*problem);
        const auto contents = wait(toolbox->call(name, std::move(arguments)));
        EXPECT_EQ(contents.size(), 1u);
        // With no contents at all, at(0) throws instead of reading past the end.
        return *contents.at(0).textValue();
    }
    std::string call(const std::string& name, Object arguments) { return call(name, std::move(arguments), openPhoto); }
    // The message of the call's failure; the call must fail.
    std::string failure(const std::string& name, Object arguments, const Path& photo) {
        // Catches only AgentToolError; another exception passes through and fails the test. A call
        // that replies is recorded as a failure, and the empty text returned then matches no
        // expected message.
        try {
            const auto reply = call(name, std::move(arguments), photo);
            ADD_FAILURE() << "replied " << reply;
        } catch (const AgentToolError& error) {
            return error.what();
        }
        return {};
    }
    std::string failure(const std::string& name, Object arguments) {
        return failure(name, std::move(arguments), openPhoto);
    }
    // The text after "<photo>: <lead>"; empty (and a failure) when the reply does not start so.
    std::string after(const std::string& reply, const std::string& lead, const Path& photo) {
        const auto prefix = photo.string() + ": " + lead;
        // rfind with position 0 matches only at the start, so the lead appearing later in the
        // reply does not count.
        if (reply.rfind(prefix, 0) != 0) {
            ADD_FAILURE() << reply;
            return {};
        }
        return reply.substr(prefix.size());
    }
    std::string after(const std::string& reply, const std::string& lead) { return after(reply, lead, openPhoto); }

    // Adds a point colour of the hex colour to the open photo; its id.
    std::string add(const std::string& hex = "#FF8000") {
        const auto reply = call("edit_point_color", {{"action", "add"}, {"color", Object{{"hex", hex}}}});
        // A UUID as text has 36 characters, 32 digits and 4 hyphens. After a reply that starts
        // otherwise, the result is empty and the test is already marked as failed.
        return after(reply, "Added point color id ").substr(0, 36);
    }

    std::string lastLabel() const { return editor->history().entries().back().label; }
    // The history's starting entry counts too, so a photo without edits has 1 step.
    std::size_t steps() const { return editor->history().entries().size(); }

    std::unique_ptr<vodaz::AppModel> model;
    std::unique_ptr<vodaz::AgentToolbox> toolbox;
    std::shared_ptr<EditorSession> editor;
    pointcolor_tests::FakeSampler sampler;
    Path openPhoto;
    Path otherPhoto;
};

TEST_F(AgentPointColorTest, AddingByHexRepliesWithTheNewPointColorAndIsOneStep) {
    const auto reply = call("edit_point_color", {{"action", "add"}, {"color", Object{{"hex", "#FF8000"}}}});
    const auto rest = after(reply, "Added point color id ");
    ASSERT_EQ(editor->recipe().pointColors.size(), 1u);
    const auto& added = editor->recipe().pointColors[0];
    const auto id = added.id.uuidString();
    // 36 characters of id and the two of ": " make 38; the JSON begins right after them.
    ASSERT_EQ(rest.substr(0, 38), id + ": ");
    const auto json = JSONValue::parse(rest.substr(38));
    EXPECT_EQ(*json["id"], JSONValue(id)) << "upper case, in the reply's text and JSON";
    EXPECT_EQ(*json["isEnabled"], JSONValue(true));
    for (const char* key : {"hueShift", "saturation", "luminance"}) EXPECT_EQ(*json[key], JSONValue(0)) << key;
    for (const char* key : {"range", "hueRange", "saturationRange", "luminanceRange"})
        EXPECT_EQ(*json[key], JSONValue(50)) << key;
    // #FF8000 through the sRGB transfer function.
    const PointColor expected(added.id, {1.0, std::pow((128 / 255.0 + 0.055) / 1.055, 2.4), 0.0});
    // 0x80 is 128, and 128 / 255 = 0.502 becomes about 0.216 in linear light. The expected value
    // borrows the new id, so the comparison is about everything else.
    EXPECT_EQ(added, expected);
    EXPECT_EQ(lastLabel(), "Add Point Color");
    EXPECT_EQ(editor->selectedPointColorID(), added.id);
    EXPECT_TRUE(sampler.stages.empty()) << "a given colour is not sampled";
}

TEST_F(AgentPointColorTest, AddingReadsColorsAndLimitsValues) {
    // One call of the add action, without its action entry, and a check of the point colour it
    // stored.
    struct Case {
        const char* name;
        Object arguments;
        std::function<void(const PointColor&)> check;
    };
    const Case cases[] = {
        {"every # at either end goes", {{"color", Object{{"hex", "##ff8000#"}}}},
         [](const PointColor& p) { EXPECT_NEAR(p.lightness, PointColor(p.id, {1.0, 0.21586, 0.0}).lightness, 1e-5); }},
        {"a hue below 0 wraps", {{"color", Object{{"lightness", 0.6}, {"chroma", 0.1}, {"hue", -30}}}},
         [](const PointColor& p) {
             // -30 + 360 = 330: the hue goes round the circle instead of stopping at 0.
             EXPECT_EQ(p.hue, 330);
             EXPECT_EQ(p.lightness, 0.6);
         }},
        {"a hue above 360 wraps, lightness below 0 is 0",
         {{"color", Object{{"lightness", -0.2}, {"chroma", 0.1}, {"hue", 370}}}},
         [](const PointColor& p) {
             // 370 - 360 = 10. Lightness is no angle, so -0.2 stops at 0 instead of wrapping.
             EXPECT_EQ(p.hue, 10);
             EXPECT_EQ(p.lightness, 0);
         }},
        {"chroma beyond the OKLab cube stops at 0.5",
         {{"color", Object{{"lightness", 2}, {"chroma", 1e300}, {"hue", 1e300}}}},
         [](const PointColor& p) {
             EXPECT_EQ(p.chroma, 0.5);
             EXPECT_EQ(p.lightness, 1);
             // At 1e300 neighbouring doubles lie far more than 360 apart, so no particular angle
             // is expected, only one inside the circle.
             EXPECT_TRUE(p.hue >= 0 && p.hue < 360);
         }},
        {"values are limited to their ranges",
         {{"color", Object{{"hex", "#FF8000"}}}, {"hue_shift", 150}, {"range", -5}, {"enabled", false}},
         [](const PointColor& p) {
             // A shift of 150 stops at 100 and a range of -5 at 0. Values out of range are limited
             // and stored, not refused.
             EXPECT_EQ(p.hueShift, 100);
             EXPECT_EQ(p.range, 0);
             EXPECT_FALSE(p.isEnabled);
         }},
    };
    // The cases share one photo, so its point colours add up to five, below the limit of 16, and
    // the newest is the last.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto arguments = c.arguments;
        arguments["action"] = "add";
        const auto reply = call("edit_point_color", arguments);
        const auto& added = editor->recipe().pointColors.back();
        c.check(added);
        // Both sides are parsed, so spacing in the text does not matter. The lead contains the
        // stored id, so a reply naming another id fails as well.
        EXPECT_EQ(JSONValue::parse(after(reply, "Added point color id " + added.id.uuidString() + ": ")),
                  JSONValue::parse(nlohmann::json(added).dump()))
            << "the reply shows what was stored";
    }
}

TEST_F(AgentPointColorTest, AFailedCallChangesNothing) {
    // Gives the update and move cases a real id. As the only point colour it is both first and
    // last, so a move either way has to fail.
    add();
    const auto id = editor->recipe().pointColors[0].id.uuidString();
    struct Case {
        const char* name;
        Object arguments;
        const char* message;
    };
    // "+FFFFF" has six characters, so counting digits would not catch it. A fresh UUID is well
    // formed but belongs to no point colour, while "red" is not even a UUID; both get the same
    // message.
    const Case cases[] = {
        {"a sign the integer parser would take", {{"action", "add"}, {"color", Object{{"hex", "+FFFFF"}}}},
         "hex must look like #RRGGBB."},
        {"five digits", {{"action", "add"}, {"color", Object{{"hex", "#FF800"}}}}, "hex must look like #RRGGBB."},
        {"not hexadecimal", {{"action", "add"}, {"color", Object{{"hex", "#GG0000"}}}}, "hex must look like #RRGGBB."},
        {"a hex that is no text", {{"action", "add"}, {"color", Object{{"hex", 12}}}},
         "color needs lightness, chroma and hue (OKLCh) or hex."},
        {"no colour", {{"action", "add"}}, "add needs sample or color."},
        {"a sample outside", {{"action", "add"}, {"sample", point(1.5, 0.5)}}, "sample needs x and y between 0 and 1."},
        {"nothing to change", {{"action", "update"}, {"point_id", id}}, "Pass at least one value to change."},
        {"an id of no point colour", {{"action", "update"}, {"point_id", veldra::UUID().uuidString()}, {"luminance", 5}},
         "point_id must be the id of a point color of this photo (see get_recipe.pointColors)."},
        {"an id that is no UUID", {{"action", "delete"}, {"point_id", "red"}},
         "point_id must be the id of a point color of this photo (see get_recipe.pointColors)."},
        {"an offset of 2", {{"action", "move"}, {"point_id", id}, {"offset", 2}}, "offset must be -1 or 1."},
        {"the first moved earlier", {{"action", "move"}, {"point_id", id}, {"offset", -1}},
         "The point color is already first."},
        {"the only one moved later", {{"action", "move"}, {"point_id", id}, {"offset", 1}},
         "The point color is already last."},
    };
    // Taken after the setup's own add, which is a step itself. The cases run in a row and the
    // state is compared once at the end, so a change made by one of them shows there.
    const auto recipe = editor->recipe();
    const auto before = steps();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure("edit_point_color", c.arguments), c.message);
    }
    EXPECT_EQ(editor->recipe(), recipe);
    EXPECT_EQ(steps(), before);
}

TEST_F(AgentPointColorTest, UpdatingNamesItsStepByWhatItChanged) {
    const auto id = add();
    // Only the opening brace is checked, to show that JSON follows the lead.
    EXPECT_EQ(after(call("edit_point_color", {{"action", "update"}, {"point_id", id}, {"enabled", false}}),
                    "Updated point color: ")
                  .substr(0, 1),
              "{");
    // With enabled as the only value, the switch names the step. Together with luminance below,
    // the step is named after luminance alone, though both are applied.
    EXPECT_EQ(lastLabel(), "Disable Point Color");
    EXPECT_FALSE(editor->recipe().pointColors[0].isEnabled);

    call("edit_point_color", {{"action", "update"}, {"point_id", id}, {"enabled", true}, {"luminance", 30}});
    EXPECT_EQ(lastLabel(), "Point Color Luminance +30");
    EXPECT_TRUE(editor->recipe().pointColors[0].isEnabled);

    // Two values in one call make one label. It rounds -10.4 to -10, while the recipe keeps the
    // fraction.
    call("edit_point_color", {{"action", "update"}, {"point_id", id}, {"hue_shift", 20}, {"saturation", -10.4}});
    EXPECT_EQ(lastLabel(), "Point Color Hue +20, Saturation -10");
    EXPECT_EQ(editor->recipe().pointColors[0].saturation, -10.4) << "stored at full precision";
}

TEST_F(AgentPointColorTest, MovingRepliesWithTheNewOrderAndDeletingRemoves) {
    const auto first = add("#FF8000");
    const auto second = add("#0040FF");
    // The order was first, second; an offset of 1 swaps the two, and the reply lists the ids in
    // the new order.
    EXPECT_EQ(after(call("edit_point_color", {{"action", "move"}, {"point_id", first}, {"offset", 1}}), "Order: "),
              second + ", " + first);
    EXPECT_EQ(lastLabel(), "Move Later");
    EXPECT_EQ(call("edit_point_color", {{"action", "delete"}, {"point_id", second}}),
              openPhoto.string() + ": Deleted point color.");
    EXPECT_EQ(lastLabel(), "Delete Point Color");
    ASSERT_EQ(editor->recipe().pointColors.size(), 1u);
    EXPECT_EQ(editor->recipe().pointColors[0].id.uuidString(), first);
}

TEST_F(AgentPointColorTest, AtSixteenPointColorsAddingFails) {
    // The same colour sixteen times: edit_point_color adds duplicates instead of merging them into
    // one.
    for (int i = 0; i < PointColor::maximumCount; ++i) add();
    const auto before = steps();
    EXPECT_EQ(failure("edit_point_color", {{"action", "add"}, {"color", Object{{"hex", "#FF8000"}}}}),
              "This photo already has the maximum of 16 point colors.");
    sampler.color = ColorVector{0.02, 0.1, 0.9}; // no orange point colour covers it
    // targeted_adjust first looks for a point colour that covers the sampled one. The blue has
    // none, so it would need a seventeenth.
    EXPECT_EQ(failure("targeted_adjust", {{"point", point(0.5, 0.5)},
                                          {"target", "point_color"},
                                          {"property", "luminance"},
                                          {"amount", 10}}),
              "The photo already has the maximum number of point colors.");
    EXPECT_EQ(editor->notice(), "This photo already has the maximum number of point colors.")
        << "the editor shows the limit too";
    // Neither refused call may leave a step behind, although the second one did put a notice in
    // the editor.
    EXPECT_EQ(steps(), before);
}

TEST_F(AgentPointColorTest, TargetedAdjustOnTheColorMixer) {
    const Object mixer{{"point", point(0.5, 0.5)}, {"target", "color_mixer"}, {"property", "saturation"}};
    // Copies the shared arguments for each call, since call takes them over and adds the path.
    auto withAmount = [&](JSONValue amount) {
        auto arguments = mixer;
        arguments["amount"] = std::move(amount);
        return arguments;
    };
    sampler.color = grey;
    EXPECT_EQ(failure("targeted_adjust", withAmount(40)),
              "That color is neutral; the Color Mixer doesn't change grays.");
    sampler.color = orange;
    // On the Color Mixer an amount of 0 is an error. On a point colour that covers the sample, it
    // replies with the present value instead.
    EXPECT_EQ(failure("targeted_adjust", withAmount(0)), "Nothing changed.");
    EXPECT_EQ(steps(), 1u);
    // The fake records the stage it is asked for; the mixer has to ask for its own.
    EXPECT_EQ(sampler.stages.back(), tessaly::ColorSampleStage::colorMixer);

    // Each band moves by its share of 200, whatever more is asked; 100 at most.
    const auto weights = veldra::PointColorMath::hslBandWeights(orange);
    // The strongest band is the yardstick: it gets the full amount and the others their weight's
    // fraction of it.
    double strongest = 0;
    for (const auto& [band, weight] : weights) strongest = std::max(strongest, weight);
    const auto reply = call("targeted_adjust", withAmount(300));
    // The 300 is limited to 200 before it is shared out, and each band stops at 100 afterwards.
    // The strongest band gets 200 and ends at 100; one with a quarter of its weight gets 50, where
    // an unlimited 300 would give 75.
    for (const auto& [band, weight] : weights)
        EXPECT_EQ(editor->recipe().hsl[band].saturation, std::min(100.0, std::round(weight / strongest * 200)))
            << veldra::rawValue(band);
    const auto label = lastLabel();
    EXPECT_EQ(after(reply, "Applied \u201C" + label + "\u201D. Color Mixer: ").empty(), false);
    // The reply carries the bands of the whole mixer, not only those that moved.
    EXPECT_EQ(JSONValue::parse(after(reply, "Applied \u201C" + label + "\u201D. Color Mixer: ")),
              JSONValue::parse(nlohmann::json(editor->recipe().hsl).dump()));
}

TEST_F(AgentPointColorTest, TargetedAdjustOnPointColors) {
    const Object adjust{{"point", point(0.25, 0.75)}, {"target", "point_color"}, {"property", "luminance"}};
    auto withAmount = [&](double amount) {
        auto arguments = adjust;
        arguments["amount"] = amount;
        return arguments;
    };
    // No point colour covers the orange yet, so this call adds one and sets its luminance in a
    // single step.
    auto reply = call("targeted_adjust", withAmount(10));
    ASSERT_EQ(editor->recipe().pointColors.size(), 1u);
    const auto added = editor->recipe().pointColors[0];
    EXPECT_EQ(added.luminance, 10);
    EXPECT_EQ(JSONValue::parse(after(reply, "Applied \u201CAdd Point Color\u201D. Point color: ")),
              JSONValue::parse(nlohmann::json(added).dump()));
    EXPECT_EQ(lastLabel(), "Add Point Color");

    const auto before = steps();
    // The sampled colour is the same, so the point colour just added is found again. The quoted
    // label states its present value and is no new history entry.
    reply = call("targeted_adjust", withAmount(0));
    EXPECT_EQ(after(reply, "Applied \u201CPoint Color Luminance +10\u201D. Point color: ").substr(0, 1), "{")
        << "the covering colour's unchanged value";
    EXPECT_EQ(steps(), before);

    // An empty colour stands for a point where nothing can be read.
    sampler.color.reset();
    EXPECT_EQ(failure("targeted_adjust", withAmount(10)), "No color could be read at that point.");
    // The sampler still has no colour at this point, yet the message is about the range:
    // coordinates are judged before a missing sample is.
    EXPECT_EQ(failure("targeted_adjust", {{"point", point(0.5, -0.1)}, {"target", "point_color"},
                                          {"property", "luminance"}, {"amount", 1}}),
              "point needs x and y between 0 and 1.");
    EXPECT_EQ(steps(), before);
}

TEST_F(AgentPointColorTest, AnUnopenedPhotoIsEditedInTheBackgroundAndSavedByTheCallsEnd) {
    // Sampled for real: the photo is orange all over.
    const auto reply = call("targeted_adjust",
                            {{"point", point(0.5, 0.5)}, {"target", "point_color"}, {"property", "hue"}, {"amount", 15}},
                            otherPhoto);
    // Called only for its check of the opening; the rest of the reply is not needed.
    after(reply, "Applied \u201CAdd Point Color\u201D. Point color: ", otherPhoto);
    // Read straight after the call, with no wait between, so the save has to be finished when the
    // reply arrives.
    const auto stored = model->sidecars().load(otherPhoto);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->recipe.pointColors.size(), 1u);
    EXPECT_EQ(stored->recipe.pointColors[0].hueShift, 15);
    // The photo's green of 0.5 is about 0.214 in linear light. The hue may be off by one degree,
    // because the PNG stores the colour in 8 bits.
    EXPECT_NEAR(stored->recipe.pointColors[0].hue, PointColor(veldra::UUID(), {1.0, 0.214, 0.0}).hue, 1.0);

    call("edit_point_color", {{"action", "add"}, {"color", Object{{"hex", "#00FF00"}}}}, otherPhoto);
    // Two, because the second call builds on the recipe the first one saved instead of starting
    // afresh.
    EXPECT_EQ(model->sidecars().load(otherPhoto)->recipe.pointColors.size(), 2u);
    EXPECT_TRUE(model->unsavedDocuments().empty());
    EXPECT_TRUE(editor->recipe().pointColors.empty()) << "the editor's photo is another";

    EXPECT_EQ(failure("edit_point_color", {{"action", "add"}, {"color", Object{{"hex", "#FF800"}}}}, otherPhoto),
              "hex must look like #RRGGBB.");
    // A refused call leaves the saved recipe at its two point colours.
    EXPECT_EQ(model->sidecars().load(otherPhoto)->recipe.pointColors.size(), 2u);
}

TEST_F(AgentPointColorTest, PathsAndToolsTheToolboxRefuses) {
    // These arguments also lack a colour, which has its own message. Getting the one about the
    // photo shows that the path is judged first.
    EXPECT_EQ(failure("edit_point_color", {{"action", "add"}}, photos() / "missing.png"),
              "No photo at " + (photos() / "missing.png").string() + ".");
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(photos() / "notes.txt") << "text";
    EXPECT_EQ(failure("edit_point_color", {{"action", "add"}}, photos() / "notes.txt"),
              "notes.txt is not a photo Vodaz can open.");
    try {
        // Goes to the toolbox directly, because the fixture's call would add a path and check
        // against the catalogue first.
        wait(toolbox->call("rotate_photo", Object{{"path", openPhoto.string()}}));
        ADD_FAILURE();
    } catch (const AgentToolError& error) {
        EXPECT_STREQ(error.what(), "Unknown tool rotate_photo");
    }
    try {
        wait(toolbox->call("edit_point_color", Object{{"action", "add"}}));
        ADD_FAILURE();
    } catch (const AgentToolError& error) {
        EXPECT_STREQ(error.what(), "Missing path");
    }
    // Another spelling of the editor's photo reaches the editor's session.
    std::filesystem::create_symlink(openPhoto, photos() / "link.png");
    // The path differs from the editor's by a dot and a symbolic link, so comparing the text would
    // miss that it is the same photo. A separate background session would leave the editor's
    // recipe empty.
    call("edit_point_color", {{"action", "add"}, {"color", Object{{"hex", "#FF8000"}}}}, photos() / "." / "link.png");
    EXPECT_EQ(editor->recipe().pointColors.size(), 1u);
}

TEST_F(AgentPointColorTest, OnlyCallsThatEditTheEditorsPhotoGetAnUndoGroup) {
    std::filesystem::create_symlink(openPhoto, photos() / "link.png");
    // The catalogue's answer is dereferenced unchecked, so the names used below have to exist in
    // it.
    const auto touches = [&](const char* tool, Object arguments) {
        return toolbox->touchesEditorPhoto(*olvani::AgentToolCatalog::tool(tool), arguments);
    };
    EXPECT_TRUE(touches("targeted_adjust", {{"path", openPhoto.string()}}));
    EXPECT_TRUE(touches("edit_point_color", {{"path", (photos() / "link.png").string()}}));
    EXPECT_FALSE(touches("edit_point_color", {{"path", otherPhoto.string()}}));
    // The 1 is no path and is passed over. One match anywhere in the list is enough, even behind
    // another photo.
    EXPECT_TRUE(touches("paste_settings", {{"paths", JSONValue::Array{1, otherPhoto.string(), openPhoto.string()}}}));
    EXPECT_FALSE(touches("undo", {{"path", openPhoto.string()}})) << "not undoable";
    // For edit_mask the action decides as well as the path: select gets no undo group.
    EXPECT_FALSE(touches("edit_mask", {{"path", openPhoto.string()}, {"action", "select"}}));
    // The list holds only the other photo, so for set_rating a matching path is not what decides.
    EXPECT_TRUE(touches("set_rating", {{"paths", JSONValue::Array{otherPhoto.string()}}}));
}

} // namespace
