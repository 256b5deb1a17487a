/*
 * Drives the edit_mask tool end to end and checks the reply text, the recipe, the history and the
 * selection it leaves behind. A test hands arguments to mask() or maskFailure(), which add the
 * photo's path and the action and run the call through the toolbox; the result is then read back
 * from the session of that photo. The model is rebuilt on a fake segmentation object that the
 * fixture also holds, so a test can decide what a sky or subject search answers, and when. Set-up
 * order matters: base fixture, rebuilt model, new toolbox, and only then prepare(), which puts the
 * photo in the editor or in the background.
 */
#include <cmath>
#include <future>
#include <regex>

#include "Tessaly/processing/PhotoProcessor.h"
#include "Tessaly/render/ColorSpaces.h"
#include "VodazVivo/agent-tools/MaskArguments.h"
#include "VodazVivo/app/AppModel.h"
#include "platform/undo/UndoManager.h"
#include "recipe/EditRecipe.h"
#include "tests/agentedits/EditToolSupport.h"
#include "tests/session/SessionTestSupport.h"

namespace toolbox_tests {
namespace {

using veldra::LocalMask;
using veldra::MaskComponent;
using veldra::MaskShape;

// Upper-case hex only, so a reply that printed an id in lower case would fail to match. The
// pattern has no group of its own; callers wrap it in parentheses to capture the id.
const std::string uuidPattern = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";

// The session tests' stand-in, whose answers can also be held back until the test lets them go.
class GatedSegmentation : public session_tests::FakeSegmentation {
public:
    // Empty means answers come at once. A shared future can be waited on repeatedly and by both
    // matte methods, and once its promise is set further waits return immediately. Set it before
    // the call starts and clear it only after the call has finished, because the call reads it
    // while running.
    std::optional<std::shared_future<void>> gate;

    // The wait comes before the base class is asked, so the search stays unfinished, without a
    // result or a failure, until the gate opens.
    std::optional<platform::image::Image> skyMatte(const platform::image::BitmapImage& image) const override {
        if (gate) gate->wait();
        return FakeSegmentation::skyMatte(image);
    }
    std::optional<platform::image::Image> subjectMatte(const platform::image::BitmapImage& image) const override {
        if (gate) gate->wait();
        return FakeSegmentation::subjectMatte(image);
    }
};

class MaskToolFixture : public EditToolFixture {
protected:
    // The base set-up has already built a model and a toolbox on it. Both are replaced here, so a
    // test must not hold on to anything taken from the first model.
    void SetUp() override {
        EditToolFixture::SetUp();
        // The same model, with the stand-in in place of the real segmentation.
        toolbox.reset();
        // The toolbox was built on a reference to the model, so it has to go first; the other way
        // round it would outlive what it refers to.
        model.reset();
        vodaz::AppModel::Services services;
        services.clock = clock;
        // The lambda holds a copy of the shared pointer, not a copy of the fake. Changing
        // segmentation->sky or the gate in a test therefore reaches the object the model was
        // given.
        services.makeSegmentation =
            [segmentation = segmentation]() -> std::shared_ptr<const tessaly::SegmentationProviding> {
            return segmentation;
        };
        model = makeModel(std::move(services));
        toolbox = std::make_unique<AgentToolbox>(*model);
    }

    // Path and action are written last, so they win over entries of the same name in extra. A call
    // without an action can't be made through here; it has to use failure() directly.
    Object arguments(const std::string& action, Object extra = {}) {
        extra["path"] = photo.string();
        extra["action"] = action;
        return extra;
    }
    std::string mask(const std::string& action, Object extra = {}) {
        return call("edit_mask", arguments(action, std::move(extra)));
    }
    std::string maskFailure(const std::string& action, Object extra = {}) {
        return failure("edit_mask", arguments(action, std::move(extra)));
    }
    // Adds a mask of the shape and returns its id.
    std::string addMask(Object shape, Object extra = {}) {
        // The shape is put into extra under its own key, which leaves extra for the settings of
        // the mask itself, such as name, amount or adjustments.
        extra["shape"] = std::move(shape);
        const auto reply = mask("add", std::move(extra));
        std::smatch match;
        // The spaces around the group pick out the mask's id: the component's id in the same reply
        // stands between "(component " and ")" and can't match. EXPECT is used because a gtest
        // ASSERT can't return from a function with a result. On a mismatch the id is empty and a
        // later maskWithID() throws.
        EXPECT_TRUE(std::regex_search(reply, match, std::regex(" id (" + uuidPattern + ") "))) << reply;
        return match.empty() ? "" : match[1].str();
    }
    std::string addComponent(const std::string& maskID, Object shape, Object extra = {}) {
        extra["mask_id"] = maskID;
        extra["shape"] = std::move(shape);
        const auto reply = mask("add_component", std::move(extra));
        std::smatch match;
        // The whole reply must match here, unlike in addMask(), so extra text after the id would
        // be a failure too. The leading ".*" takes in the photo's path.
        EXPECT_TRUE(std::regex_match(reply, match, std::regex(".*: Added component (" + uuidPattern + ")\\.")))
            << reply;
        return match.empty() ? "" : match[1].str();
    }
    // Gives a reference, not a copy, so look the mask up again after an edit instead of keeping
    // the result. An unknown id throws, which gtest reports as a failure of the running test.
    const LocalMask& maskWithID(const std::string& id) {
        for (const auto& mask : session()->recipe().masks)
            if (mask.id.uuidString() == id) return mask;
        throw std::runtime_error("no mask " + id);
    }
    // Compared before and after a call to show that it left no undo step; the absolute number
    // means nothing to the tests.
    std::size_t steps() { return session()->history().entries().size(); }
    // Needs at least one history entry, since back() on an empty list is undefined.
    std::string lastLabel() { return session()->history().entries().back().label; }

    // Created with the fixture, before SetUp() runs, so the model's factory can capture it there.
    std::shared_ptr<GatedSegmentation> segmentation = std::make_shared<GatedSegmentation>();
};

// Each TEST_P of this class runs twice, once with the photo open in the editor and once with a
// background session, and must give the same results in both.
class MaskToolTest : public MaskToolFixture, public ::testing::WithParamInterface<Where> {
protected:
    void SetUp() override {
        MaskToolFixture::SetUp();
        // Has to follow the base set-up, because that is where the model is replaced; a photo
        // prepared earlier would belong to the discarded one.
        prepare(GetParam());
    }
};

// For behaviour that needs the editor itself, such as its tool, its selection or the window's
// undo.
class EditorMaskToolTest : public MaskToolFixture {
protected:
    void SetUp() override {
        MaskToolFixture::SetUp();
        prepare(Where::editor);
    }
};

// For behaviour that differs, or is easiest to time, when the photo isn't the one in the editor.
class BackgroundMaskToolTest : public MaskToolFixture {
protected:
    void SetUp() override {
        MaskToolFixture::SetUp();
        prepare(Where::background);
    }
};

TEST_P(MaskToolTest, AddingALinearGradientSelectsItUnderItsOwnStep) {
    const auto reply = mask("add", {{"shape", Object{{"kind", "linear_gradient"}}}, {"operation", "subtract"}});
    // The path and name are compared as plain text and cut off before the regex runs, since a path
    // may hold characters that a regex would read as syntax.
    const auto prefix = photo.string() + ": Added mask “Linear Gradient” id ";
    ASSERT_EQ(reply.rfind(prefix, 0), 0u) << reply;
    std::smatch match;
    const auto rest = reply.substr(prefix.size());
    const std::regex ids("(" + uuidPattern + ") \\(component (" + uuidPattern + ")\\)\\.");
    ASSERT_TRUE(std::regex_match(rest, match, ids)) << reply;
    ASSERT_EQ(session()->recipe().masks.size(), 1u);
    const auto& added = session()->recipe().masks.front();
    // Both ids in the reply must be the stored ones, as later calls find the mask and the
    // component by them.
    EXPECT_EQ(added.id.uuidString(), match[1].str());
    ASSERT_EQ(added.components.size(), 1u);
    EXPECT_EQ(added.components.front().id.uuidString(), match[2].str());
    // Only a kind was passed, so the points are the defaults: (0.5, 0) and (0.5, 0.5).
    EXPECT_EQ(added.components.front().shape, MaskShape::linearGradient({0.5, 0}, {0.5, 0.5}));
    // "operation" is for the components after the first.
    EXPECT_EQ(added.components.front().operation, veldra::MaskOperation::add);
    EXPECT_FALSE(added.components.front().inverted);
    EXPECT_EQ(added.name, "Linear Gradient");
    EXPECT_EQ(added.amount, 100);
    EXPECT_TRUE(added.isEnabled);
    EXPECT_EQ(added.adjustments, veldra::LocalAdjustments());
    EXPECT_EQ(lastLabel(), "Add Mask: Linear Gradient");
    // Selection and tool change in a background session as well, not only in the editor.
    EXPECT_EQ(session()->selectedMaskID(), added.id);
    EXPECT_EQ(session()->tool(), vodaz::EditorTool::mask);
}

TEST_P(MaskToolTest, AddClampsShapesAndSettings) {
    struct Case {
        Object shape;
        MaskShape expected;
    };
    // A value out of range is pulled to the nearest limit and the call still succeeds: radius_x 0
    // becomes 0.005, a luminance range of -1 to 7 becomes 0 to 1, and a hue_range of 1 becomes 5.
    // The hue is the exception, as 400 is stored unchanged. Fields left out take defaults, for
    // example 0.25 for radius_y and 50 for the radial feather.
    const Case cases[] = {
        {{{"kind", "radial_gradient"}, {"radius_x", 0.0}}, MaskShape::radialGradient({0.5, 0.5}, 0.005, 0.25, 50)},
        {{{"kind", "luminance_range"}, {"lower", -1.0}, {"upper", 7.0}}, MaskShape::luminanceRange(0, 1, 30)},
        {{{"kind", "color_range"}, {"hue", 400.0}, {"hue_range", 1.0}}, MaskShape::colorRange(400, 5, 0.15, 30)},
    };
    // The masks pile up in one recipe, so each is looked up by its own id and not by position.
    for (const auto& c : cases) {
        const auto id = addMask(c.shape);
        EXPECT_EQ(maskWithID(id).components.front().shape, c.expected) << JSONValue(c.shape).jsonString();
    }
    // The new mask's own settings, from the arguments.
    const auto id = addMask(Object{{"kind", "radial_gradient"}}, {{"name", "Face"},
                                                                  {"amount", 250.0},
                                                                  {"enabled", false},
                                                                  {"inverted", true},
                                                                  {"adjustments", Object{{"exposure", 9.0}}}});
    // The arguments land in two places: name, amount, enabled and adjustments on the mask,
    // inverted on its first component. The amount 250 is cut to 100 and the exposure 9 to 4.
    const auto& configured = maskWithID(id);
    EXPECT_EQ(configured.name, "Face");
    EXPECT_EQ(configured.amount, 100);
    EXPECT_FALSE(configured.isEnabled);
    EXPECT_TRUE(configured.components.front().inverted);
    EXPECT_EQ(configured.adjustments.exposure, 4);
    EXPECT_EQ(lastLabel(), "Add Mask: Face");
}

TEST_P(MaskToolTest, AddRefusesBadArgumentsAndAddsNothing) {
    // Unlike numbers out of range, malformed input fails the whole call. A stroke without points,
    // a point with one coordinate and a shape that isn't an object are refused, and one unknown
    // adjustment is enough even beside a valid exposure.
    const std::pair<Object, std::string> cases[] = {
        {{{"shape", JSONValue::parse(R"({"kind":"brush","strokes":[{"points":[]}]})")}}, "Each stroke needs points."},
        {{{"shape", JSONValue::parse(R"({"kind":"brush","strokes":[{"points":[[0.5]]}]})")}},
         "point must be {\"x\": …, \"y\": …} with values 0...1."},
        {{{"shape", Object{{"kind", "linear_gradient"}}}, {"adjustments", Object{{"exposure", 1.0}, {"foo", 1.0}}}},
         "Unknown adjustment “foo”. Known: exposure, contrast, highlights, shadows, whites, blacks, temperature, tint, "
         "saturation, sharpness, clarity, dehaze."},
        {{{"shape", "sky"}}, "shape must be an object with a kind."},
    };
    // The whole recipe is compared, not just the mask count, so a partly applied adjustment would
    // show up as well.
    const auto before = session()->recipe();
    const auto count = steps();
    for (const auto& [extra, message] : cases) EXPECT_EQ(maskFailure("add", extra), message);
    EXPECT_EQ(session()->recipe(), before);
    EXPECT_EQ(steps(), count);
}

TEST_P(MaskToolTest, SkyIsAddedOnlyWhereOneIsFound) {
    // A search that finds nothing ends the call before a mask is made, so neither the recipe nor
    // the history may change.
    segmentation->sky = session_tests::FakeSegmentation::Result::nothing();
    const auto count = steps();
    EXPECT_EQ(maskFailure("add", {{"shape", Object{{"kind", "sky"}}}}), "No sky was found in this photo.");
    EXPECT_TRUE(session()->recipe().masks.empty());
    EXPECT_EQ(steps(), count);

    // The earlier miss must not stick: the same session searches again and now gets a matte.
    segmentation->sky = session_tests::FakeSegmentation::Result::matte();
    const auto id = addMask(Object{{"kind", "sky"}}, {{"name", "Sky fix"}, {"adjustments", Object{{"dehaze", 30.0}}}});
    const auto& sky = maskWithID(id);
    EXPECT_EQ(sky.name, "Sky fix");
    EXPECT_EQ(sky.components.front().shape, MaskShape::sky());
    EXPECT_EQ(sky.adjustments.dehaze, 30);
    // A sky mask has a label of its own even when a name is given; a shape without a search would
    // have read "Add Mask: Sky fix".
    EXPECT_EQ(lastLabel(), "Select Sky");
    EXPECT_EQ(session()->selectedMaskID(), sky.id);
    EXPECT_EQ(session()->tool(), vodaz::EditorTool::mask);
    // The matte found for the check stays with the session.
    EXPECT_TRUE(session()->mattes().sky.has_value());
}

TEST_P(MaskToolTest, SubjectFailuresGiveTheSessionsReason) {
    segmentation->subject = session_tests::FakeSegmentation::Result::nothing();
    EXPECT_EQ(maskFailure("add", {{"shape", Object{{"kind", "subject"}}}}), "No subject was found in this photo.");
    // When the search itself breaks, its own message is passed on in place of the "not found"
    // text.
    segmentation->subject = session_tests::FakeSegmentation::Result::fails("The model is missing.");
    EXPECT_EQ(maskFailure("add", {{"shape", Object{{"kind", "subject"}}}}), "The model is missing.");
    EXPECT_TRUE(session()->recipe().masks.empty());
    // A component is added whether or not a subject is found.
    segmentation->subject = session_tests::FakeSegmentation::Result::nothing();
    // The mask starts from a gradient, which needs no search, so only the component depends on the
    // missing subject.
    const auto maskID = addMask(Object{{"kind", "linear_gradient"}});
    addComponent(maskID, Object{{"kind", "subject"}}, {{"operation", "intersect"}});
    const auto& component = maskWithID(maskID).components.back();
    EXPECT_EQ(component.shape, MaskShape::subject());
    EXPECT_EQ(component.operation, veldra::MaskOperation::intersect);
    // The label of an added component leaves out the word "Mask" that a new mask has in "Add Mask:
    // …".
    EXPECT_EQ(lastLabel(), "Add Subject");
}

TEST_P(MaskToolTest, ComponentsAreAddedUpdatedAndRemovedById) {
    const auto maskID = addMask(Object{{"kind", "linear_gradient"}});
    // Kept as text now, because the component is removed by this id further down, after several
    // edits.
    const auto first = maskWithID(maskID).components.front().id.uuidString();
    const auto radial =
        addComponent(maskID, Object{{"kind", "radial_gradient"}, {"center", Object{{"x", 0.2}, {"y", 0.3}}}},
                     {{"operation", "subtract"}, {"inverted", true}});
    EXPECT_EQ(lastLabel(), "Add Radial Gradient");
    const auto& added = maskWithID(maskID).components.back();
    EXPECT_EQ(added.operation, veldra::MaskOperation::subtract);
    EXPECT_TRUE(added.inverted);

    // Labels name the first of shape, operation and inverted given.
    struct Case {
        Object extra;
        const char* label;
    };
    // The cases build on each other, so their order matters. Inverted goes from true to false,
    // then to true together with the new operation, then back to false together with the new
    // feather. Where two values are passed, both are applied although the label names one.
    const Case cases[] = {
        {{{"inverted", false}}, "Invert Mask"},
        {{{"operation", "intersect"}, {"inverted", true}}, "Mask Operation"},
        {{{"shape", Object{{"feather", 10.0}}}, {"inverted", false}}, "Mask Radial Gradient"},
    };
    for (const auto& c : cases) {
        auto extra = c.extra;
        extra["mask_id"] = maskID;
        extra["component_id"] = radial;
        const auto reply = mask("update_component", extra);
        // Only the start is compared, as the rest of the reply is the component written out as
        // JSON.
        EXPECT_EQ(reply.rfind(photo.string() + ": Updated component: {", 0), 0u) << reply;
        EXPECT_EQ(lastLabel(), c.label);
    }
    const auto& updated = maskWithID(maskID).components.back();
    // A shape without a kind changes just the fields it names. The feather is now 10, while the
    // centre (0.2, 0.3) from the first call and the default radii of 0.25 are kept.
    EXPECT_EQ(updated.shape, MaskShape::radialGradient({0.2, 0.3}, 0.25, 0.25, 10));
    EXPECT_EQ(updated.operation, veldra::MaskOperation::intersect);
    EXPECT_FALSE(updated.inverted);
    // The same values again: the reply, but no step.
    const auto count = steps();
    mask("update_component", {{"mask_id", maskID}, {"component_id", radial}, {"inverted", false}});
    EXPECT_EQ(steps(), count);
    // An operation that isn't known counts as not given. With nothing else passed, the call fails
    // as if it had no change to make.
    EXPECT_EQ(maskFailure("update_component", {{"mask_id", maskID}, {"component_id", radial}, {"operation", "union"}}),
              "Pass shape, operation or inverted.");
    EXPECT_EQ(maskFailure("update_component", {{"mask_id", maskID}, {"component_id", radial},
                                               {"shape", Object{{"center", 3.0}}}}),
              "center must be {\"x\": …, \"y\": …} with values 0...1.");
    // The id is real but belongs to the mask, so a component is looked for among that mask's
    // components only.
    EXPECT_EQ(maskFailure("update_component", {{"mask_id", maskID}, {"component_id", maskID}, {"inverted", true}}),
              "component_id must be a component of that mask.");

    EXPECT_EQ(mask("remove_component", {{"mask_id", maskID}, {"component_id", first}}),
              photo.string() + ": Removed component.");
    EXPECT_EQ(lastLabel(), "Remove Mask Component");
    // Removing the last component leaves an empty mask in the recipe; the mask goes only through
    // "delete".
    mask("remove_component", {{"mask_id", maskID}, {"component_id", radial}});
    EXPECT_TRUE(maskWithID(maskID).components.empty());
    EXPECT_EQ(maskFailure("remove_component", {{"mask_id", maskID}, {"component_id", radial}}),
              "component_id must be a component of that mask.");
}

TEST_P(MaskToolTest, SetCollectsOneLabelAndChangesNothingWhenNothingDiffers) {
    const auto id = addMask(Object{{"kind", "sky"}});
    const auto count = steps();
    // These leave the mask as it is for different reasons. The padded name equals "Sky" once
    // spaces and tabs are trimmed, enabled is already true, an empty name is ignored, and text in
    // place of a number is skipped without an error.
    for (const auto& extra : {Object{{"name", " \tSky  "}}, Object{{"enabled", true}}, Object{{"name", ""}},
                              Object{{"adjustments", Object{{"exposure", "up"}}}}, Object{{"amount", "full"}}}) {
        auto arguments = extra;
        arguments["mask_id"] = id;
        EXPECT_EQ(mask("set", arguments), photo.string() + ": Nothing changed.") << JSONValue(extra).jsonString();
    }
    EXPECT_EQ(steps(), count);

    // The amount always counts as given, even unchanged; the session then adds no step.
    EXPECT_EQ(mask("set", {{"mask_id", id}, {"amount", 100.0}}).rfind(photo.string() + ": Updated mask “Sky”: {", 0),
              0u);
    EXPECT_EQ(steps(), count);
    // The amount stops at 0, and a zero is written without a sign, whereas 80 below appears as
    // "+80".
    mask("set", {{"mask_id", id}, {"amount", -5.0}});
    EXPECT_EQ(maskWithID(id).amount, 0);
    EXPECT_EQ(lastLabel(), "Mask Amount 0");

    // Trimming takes the leading space but not the line break, so the stored name is "Sky\n". That
    // differs from "Sky" and counts as a rename.
    const auto reply = mask("set", {{"mask_id", id}, {"name", " Sky\n"}, {"enabled", false}, {"amount", 80.0},
                                    {"adjustments", Object{{"contrast", 20.0}, {"exposure", 0.3}}}});
    EXPECT_EQ(reply.rfind(photo.string() + ": Updated mask “Sky\n”: {", 0), 0u) << reply;
    EXPECT_NE(reply.find("\"exposure\": 0.3,"), std::string::npos) << reply;
    // Four kinds of change in one call make one step. The label has a fixed order: name, enabled,
    // amount, then adjustments with exposure ahead of contrast, though contrast is listed first in
    // the arguments. Exposure shows two decimals and contrast none.
    EXPECT_EQ(lastLabel(), "Rename Mask, Disable Mask, Mask Amount +80, Exposure +0.30, Contrast +20");
    const auto& set = maskWithID(id);
    EXPECT_FALSE(set.isEnabled);
    EXPECT_EQ(set.amount, 80);
    EXPECT_EQ(set.adjustments.contrast, 20);

    // The valid new name must be dropped too: an unknown adjustment stops the call before the
    // first of its changes is written.
    const auto before = session()->recipe();
    EXPECT_EQ(maskFailure("set", {{"mask_id", id}, {"name", "New"}, {"adjustments", Object{{"fog", 1.0}}}}).rfind(
                  "Unknown adjustment “fog”.", 0),
              0u);
    EXPECT_EQ(session()->recipe(), before);
}

TEST_P(MaskToolTest, MaskIdsAreReadInAnyCaseAndOnlyForThisPhoto) {
    const auto id = addMask(Object{{"kind", "linear_gradient"}});
    auto lower = id;
    // The cast is needed because std::tolower has undefined behaviour for a negative char.
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    mask("set", {{"mask_id", lower}, {"name", "Lower"}});
    EXPECT_EQ(maskWithID(id).name, "Lower");

    const auto message = "mask_id must be the id of a mask of " + photo.string() + " (see get_recipe {path}.masks).";
    // Well formed but not the id of a mask in this photo, so it passes as a UUID and fails only in
    // the lookup.
    const auto other = veldra::UUID().uuidString();
    for (const auto& action : {"add_component", "update_component", "remove_component", "set", "delete"}) {
        // An unknown id, text that isn't an id, a number and a missing key all get the same
        // message.
        for (const JSONValue& bad : {JSONValue(other), JSONValue("mask"), JSONValue(3.0), JSONValue()}) {
            // The shape is valid, so it can't be what is refused. The component id is unknown as
            // well, and since the message is still the one about mask_id, the mask is looked up
            // first.
            Object extra{{"shape", Object{{"kind", "sky"}}}, {"component_id", other}};
            // The null entry stands for leaving the key out altogether.
            if (!bad.isNull()) extra["mask_id"] = bad;
            EXPECT_EQ(maskFailure(action, extra), message) << action << " " << bad;
        }
    }
    EXPECT_EQ(maskFailure("rename", {{"mask_id", id}}), "Unknown action.");
    // A missing action is answered like an unknown one. This goes through failure() because
    // maskFailure() would fill the action in.
    EXPECT_EQ(failure("edit_mask", {{"path", photo.string()}}), "Unknown action.");

    EXPECT_EQ(mask("delete", {{"mask_id", id}}), photo.string() + ": Deleted mask.");
    EXPECT_EQ(lastLabel(), "Delete Mask: Lower");
    EXPECT_TRUE(session()->recipe().masks.empty());
    // The deleted mask was the selected one, so the selection has to be cleared and not left on an
    // id that no longer exists.
    EXPECT_EQ(session()->selectedMaskID(), std::nullopt);
}

TEST_F(BackgroundMaskToolTest, SelectIsOnlyForTheEditorsPhoto) {
    // The id is nonsense on purpose: the message shows that the photo is checked before the id is
    // read.
    EXPECT_EQ(maskFailure("select", {{"mask_id", "nonsense"}}),
              "select only applies to the photo shown in the editor (open_photo shows one).");
}

TEST_F(EditorMaskToolTest, SelectShowsTheMaskWithoutAStep) {
    const auto first = addMask(Object{{"kind", "linear_gradient"}});
    addMask(Object{{"kind", "radial_gradient"}});
    // Adding a mask switched the tool to mask and selected the second one. Resetting the tool
    // makes it visible if select were to switch it again.
    editor->setTool(vodaz::EditorTool::none);
    const auto count = steps();
    EXPECT_EQ(mask("select", {{"mask_id", first}}), photo.string() + ": Selected mask.");
    EXPECT_EQ(editor->selectedMaskID()->uuidString(), first);
    EXPECT_EQ(editor->tool(), vodaz::EditorTool::none);
    EXPECT_EQ(steps(), count);
    EXPECT_EQ(maskFailure("select", {{"mask_id", veldra::UUID().uuidString()}}),
              "mask_id must be the id of a mask of " + photo.string() + " (see get_recipe {path}.masks).");
}

TEST_F(EditorMaskToolTest, OneWindowUndoTakesBackEachCall) {
    platform::undo::UndoManager undo;
    // Both the model and the editor register with the same manager, as they would in one window.
    model->setUndoManager(&undo);
    editor->setUndoManager(&undo);
    std::vector<veldra::EditRecipe> before;
    std::vector<std::string> labels;
    // As the dispatcher runs a call on the editor's photo: one explicit undo group.
    const auto grouped = [&](const std::string& action, Object extra) {
        // The recipe is saved before the call, so before[i] is what undoing call i has to restore.
        before.push_back(editor->recipe());
        // Grouping by event is turned off so that the manager opens no group of its own around the
        // explicit one. What the call registers up to endUndoGrouping() is then undone together.
        undo.setGroupsByEvent(false);
        undo.beginUndoGrouping();
        const auto reply = mask(action, std::move(extra));
        undo.endUndoGrouping();
        undo.setGroupsByEvent(true);
        // Read after the group is closed, when the manager names the step that would be undone
        // next.
        labels.push_back(undo.undoActionName().toStdString());
        return reply;
    };
    segmentation->sky = session_tests::FakeSegmentation::Result::matte();
    grouped("add", {{"shape", Object{{"kind", "radial_gradient"}}}});
    // The radial mask is the only one so far. The sky mask is added behind it, which is why the
    // same mask is reached through front() further down.
    const auto id = editor->recipe().masks.back().id.uuidString();
    grouped("add", {{"shape", Object{{"kind", "sky"}}}});
    grouped("add_component", {{"mask_id", id}, {"shape", Object{{"kind", "sky"}}}});
    const auto component = editor->recipe().masks.front().components.back().id.uuidString();
    grouped("update_component", {{"mask_id", id}, {"component_id", component}, {"inverted", true}});
    // Name, enabled, amount and exposure change in a single call and must come back with a single
    // undo.
    grouped("set", {{"mask_id", id}, {"name", "Glow"}, {"enabled", false}, {"amount", 80.0},
                    {"adjustments", Object{{"exposure", 0.3}}}});
    grouped("remove_component", {{"mask_id", id}, {"component_id", component}});
    grouped("delete", {{"mask_id", id}});
    EXPECT_EQ(labels, (std::vector<std::string>{"Add Mask: Radial Gradient", "Select Sky", "Add Sky", "Invert Mask",
                                                "Rename Mask, Disable Mask, Mask Amount +80, Exposure +0.30",
                                                "Remove Mask Component", "Delete Mask: Glow"}));
    // Undo runs from the newest call to the oldest, so the saved recipes are walked backwards. In
    // the first round rend() - recipe is 7, which gives label index 6, the delete.
    for (auto recipe = before.rbegin(); recipe != before.rend(); ++recipe) {
        ASSERT_TRUE(undo.canUndo());
        undo.undo();
        EXPECT_EQ(editor->recipe(), *recipe) << "after undoing " << labels[std::size_t(before.rend() - recipe - 1)];
    }
    // Seven undos for seven calls must empty the stack; a call that had left a second group would
    // still leave something to undo.
    EXPECT_FALSE(undo.canUndo());
    // The manager is a local and is destroyed before the fixture's model and editor, so both have
    // to let go of it first.
    model->setUndoManager(nullptr);
    editor->setUndoManager(nullptr);
}

TEST_P(MaskToolTest, ATenThousandSegmentBrushStaysWithinTheBoundAndRenders) {
    // 29 dabs a segment unbounded: 290,001 in all. Wide enough to show in a photo 24 pixels wide.
    std::string text = "[[0,0]";
    // Odd points are (1, 1) and even ones (0, 0). The stroke runs back and forth along one
    // diagonal and, as 10,000 is even, ends where it began.
    for (int i = 1; i <= 10'000; ++i) text += i % 2 ? ",[1,1]" : ",[0,0]";
    const auto points = JSONValue::parse(text + "]");
    const auto id = addMask(
        Object{{"kind", "brush"}, {"strokes", JSONValue::Array{Object{{"points", points}, {"size", 0.2}}}}},
        {{"adjustments", Object{{"exposure", 3.0}}}});
    const auto& strokes = maskWithID(id).components.front().shape.as<MaskShape::Brush>()->strokes;
    ASSERT_EQ(strokes.size(), 1u);
    // The spacing has to widen to keep the count down, but the first and last dab must stay on the
    // ends of the stroke, both at (0, 0) here.
    EXPECT_LE(strokes.front().dabs.size(), vodaz::mask_arguments::dabBound);
    EXPECT_EQ(strokes.front().dabs.front(), (veldra::BrushDab{0, 0}));
    EXPECT_EQ(strokes.front().dabs.back(), (veldra::BrushDab{0, 0}));

    const tessaly::PreviewRequest request(1, std::nullopt, tessaly::RenderQuality::preview,
                                          tessaly::PipelineOptions(true, true, tessaly::OutputTransform::none()),
                                          tessaly::AnalysisOverlay(tessaly::AnalysisOverlay::Kind::none(), 1.0, 0.0),
                                          tessaly::ColorSpaces::working(), true, false, false);
    // Both renders share one request and get no mattes, so the masks are the only difference
    // between them. A brush needs no matte.
    const auto render = [&](const veldra::EditRecipe& recipe) {
        return model->processor()->renderPreview(photo, recipe, request, tessaly::SegmentationMattes());
    };
    const auto brushed = render(session()->recipe());
    // A copy, so clearing the masks doesn't touch the session's recipe.
    auto plain = session()->recipe();
    plain.masks.clear();
    const auto unbrushed = render(plain);
    // The same coordinates are read from both images below, which makes sense only when the sizes
    // agree.
    ASSERT_EQ(brushed.image.width, unbrushed.image.width);
    ASSERT_EQ(brushed.image.height, unbrushed.image.height);
    // The diagonal the brush went over is brighter; a far corner is not.
    const auto luma = [](const platform::image::BitmapImage& image, std::int64_t x, std::int64_t y) {
        // A plain sum of the first three channels is enough here, because it is only compared with
        // the same sum at the same pixel.
        return image.component(x, y, 0) + image.component(x, y, 1) + image.component(x, y, 2);
    };
    const auto w = brushed.image.width;
    const auto h = brushed.image.height;
    // The centre lies on the diagonal and is lifted by the exposure of 3. The corner at (w - 1, 0)
    // is as far from it as a pixel can be, so it may differ by rounding only.
    EXPECT_GT(luma(brushed.image, w / 2, h / 2), luma(unbrushed.image, w / 2, h / 2));
    EXPECT_NEAR(luma(brushed.image, w - 1, 0), luma(unbrushed.image, w - 1, 0), 1e-3);
}

TEST_F(BackgroundMaskToolTest, ACallWaitingForAMatteFindsItsMaskAndComponentAgainById) {
    const auto maskID = addMask(Object{{"kind", "linear_gradient"}});
    // The ids are copied out, because the mask and components they come from are removed while a
    // call is waiting.
    const auto first = maskWithID(maskID).components.front().id;
    const auto second = addComponent(maskID, Object{{"kind", "radial_gradient"}});
    const auto background = session();
    const auto maskUUID = maskWithID(maskID).id;
    // Edits the session directly instead of through the tool, as a change by the user would. The
    // inner lambda takes its own copy of the id, and an id that isn't there removes nothing.
    const auto removing = [&](const veldra::UUID& id) {
        background->updateMask(maskUUID, "Remove Mask Component", false, [id](LocalMask& mask) {
            std::erase_if(mask.components, [&](const MaskComponent& component) { return component.id == id; });
        });
    };
    // Runs the call until it waits for the sky, then the change the user makes meanwhile; the
    // recipe right after that change, and the call's failure.
    veldra::EditRecipe after;
    const auto whileWaiting = [&](const std::string& action, Object extra, const std::function<void()>& meanwhile) {
        // The matte of the previous round has to be forgotten; otherwise the next call would find
        // it ready and finish without waiting.
        background->setMattes({});
        background->setSkyState(vodaz::SegmentationState::idle());
        // A promise can be fulfilled once, so every round makes a new one. The gate is in place
        // before the call starts, or the search could slip through.
        std::promise<void> open;
        segmentation->gate = open.get_future().share();
        extra["mask_id"] = maskID;
        extra["shape"] = Object{{"kind", "sky"}};
        const auto running = start("edit_mask", arguments(action, std::move(extra)));
        // Once the sky search is running, the call has read its ids and is held by the gate.
        // Changing the recipe sooner would test an ordinary lookup instead.
        EXPECT_TRUE(app_tests::waitUntil(
            [&] { return background->skyState().kind() == vodaz::SegmentationState::Kind::running; }));
        meanwhile();
        // Taken before the gate opens, so a later difference from it can only come from the call
        // itself.
        after = background->recipe();
        open.set_value();
        // The call must be finished before the gate is cleared, as the fake still reads it until
        // then.
        finish(*running);
        segmentation->gate.reset();
        // Empty when the call succeeded.
        return running->error;
    };
    // The component before it goes: the update still lands on its own component.
    EXPECT_EQ(whileWaiting("update_component", {{"component_id", second}}, [&] { removing(first); }), "");
    // The second component moved from index 1 to index 0 during the wait. A position remembered
    // from the start would have pointed past the end.
    ASSERT_EQ(maskWithID(maskID).components.size(), 1u);
    EXPECT_EQ(maskWithID(maskID).components.front().id.uuidString(), second);
    EXPECT_EQ(maskWithID(maskID).components.front().shape, MaskShape::sky());

    // Its own component goes: nothing is written.
    EXPECT_EQ(whileWaiting("update_component", {{"component_id", second}, {"inverted", true}},
                           [&] { removing(*veldra::UUID::fromString(second)); }),
              "component_id must be a component of that mask.");
    // The inverted flag needed no matte, yet it must not be written either: the call applies its
    // changes together or not at all.
    EXPECT_EQ(background->recipe(), after);

    // The mask goes: nothing is added to it or anywhere else.
    const auto message = "mask_id must be the id of a mask of " + photo.string() + " (see get_recipe {path}.masks).";
    // The mask is looked up again after the wait, so the failure is the same one an unknown id
    // gets at the start.
    EXPECT_EQ(whileWaiting("add_component", {}, [&] { background->deleteMask(maskUUID); }), message);
    EXPECT_EQ(background->recipe(), after);
    EXPECT_TRUE(after.masks.empty());
}

// The generator turns the parameter into a readable test name ending in "Editor" or "Background"
// in place of an index.
INSTANTIATE_TEST_SUITE_P(Sessions, MaskToolTest, ::testing::Values(Where::editor, Where::background),
                         [](const auto& info) { return info.param == Where::editor ? "Editor" : "Background"; });

} // namespace
} // namespace toolbox_tests
