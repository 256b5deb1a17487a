/*
 * Exercises the tool that measures a batch of photos for sharpness, exposure, faces and
 * duplicates. Tests write photos to disk, send their paths through the toolbox and compare the
 * parsed JSON, covering the limit on photos, the choice of measurements, the thresholds reported,
 * grouping, and the rounding of numbers. One test goes to the tool catalog instead, whose
 * validation is a separate step from running the tool.
 */
#include <cmath>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "Olvani/AgentToolCatalog.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/agenttoolbox/AgentToolboxSupport.h"

namespace toolbox_tests {
namespace {

using nlohmann::json;

// Keeps the order given, which the tests rely on when they look up photos in the reply by index.
JSONValue::Array pathList(const std::vector<Path>& paths) {
    JSONValue::Array list;
    for (const auto& path : paths) list.emplace_back(path.string());
    return list;
}

JSONValue::Array names(std::initializer_list<const char*> texts) { return JSONValue::Array(texts.begin(), texts.end()); }

// A set, so a comparison ignores key order but fails on a missing key as well as on an extra one.
std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

class AssessmentToolTest : public ToolboxTest {
protected:
    // `count` distinct photos: copies of one small JPEG under their own names.
    std::vector<Path> copies(std::size_t count) {
        // The photos differ in path but not in content. The result holds p0.jpg even for a count
        // of 0, and copy_file throws if a target exists, so call this once per test.
        const auto first = jpeg("p0.jpg");
        std::vector<Path> paths{first};
        for (std::size_t index = 1; index < count; ++index) {
            paths.push_back(photos() / ("p" + std::to_string(index) + ".jpg"));
            std::filesystem::copy_file(first, paths.back());
        }
        return paths;
    }
    // For calls that should succeed: the reply must be JSON, or parse throws and the test fails.
    json assess(Object arguments) { return json::parse(call("assess_photos", std::move(arguments))); }
};

TEST_F(AssessmentToolTest, TheLimitCountsDistinctPhotosAfterEveryPathIsResolved) {
    // One photo more than the limit of 500.
    auto paths = copies(501);
    EXPECT_EQ(failure("assess_photos", {{"paths", pathList(paths)}, {"include", names({"exposure"})}}),
              "At most 500 photos per call (got 501).");

    // A bad path anywhere is reported before the count.
    auto withMissing = paths;
    // These 502 paths break both rules, so the message shows which check comes first.
    withMissing.push_back(photos() / "gone.jpg");
    EXPECT_EQ(failure("assess_photos", {{"paths", pathList(withMissing)}}),
              "No photo at " + (photos() / "gone.jpg").string() + ".");

    // 600 paths naming 500 photos: repeats (also spelled through "..") are one photo each.
    paths.pop_back();
    auto repeated = paths;
    // Even indexes take the detour and odd ones the plain path: 2 becomes photos/../photos/p2.jpg,
    // while 3 repeats p3.jpg as first given. Comparing the strings alone would miss the 50 detours
    // and count 550 photos.
    for (std::size_t index = 0; index < 100; ++index)
        repeated.push_back(index % 2 ? paths[index] : photos() / ".." / "photos" / paths[index].filename());
    ASSERT_EQ(repeated.size(), 600u);
    const auto reply = assess({{"paths", pathList(repeated)}, {"include", names({"exposure"})}});
    ASSERT_EQ(reply["photos"].size(), 500u);
    // Each photo keeps the place and spelling of its first mention, since the plain paths lead the
    // list.
    for (std::size_t index = 0; index < 500; ++index) EXPECT_EQ(reply["photos"][index]["path"], paths[index].string());
    EXPECT_FALSE(reply.contains("failures"));
}

TEST_F(AssessmentToolTest, IncludeChoosesTheMeasurementsAndTheKeys) {
    const auto photo = jpeg("a.jpg");
    struct Case {
        std::optional<JSONValue> include;
        std::set<std::string> photoKeys;
        // Whether the reply as a whole has duplicate_groups, which comes and goes with the
        // duplicate_group key of a photo.
        bool groups;
    };
    // A missing include means all measurements, and so does one that is not a list, such as the
    // bare string "faces". In a list, repeats and unknown names are passed over as long as one
    // known name remains.
    const std::vector<Case> cases{
        {std::nullopt, {"path", "measured_on", "sharpness", "exposure", "faces", "duplicate_group"}, true},
        {JSONValue("faces"), {"path", "measured_on", "sharpness", "exposure", "faces", "duplicate_group"}, true},
        {JSONValue(names({"faces"})), {"path", "measured_on", "faces"}, false},
        {JSONValue(names({"sharpness", "sharpness", "other"})), {"path", "measured_on", "sharpness"}, false},
        {JSONValue(names({"duplicates"})), {"path", "measured_on", "duplicate_group"}, true},
    };
    for (const auto& c : cases) {
        Object arguments{{"paths", pathList({photo})}};
        if (c.include) arguments.emplace("include", *c.include);
        SCOPED_TRACE(JSONValue(arguments).jsonString());
        const auto reply = assess(arguments);
        ASSERT_EQ(reply["photos"].size(), 1u);
        EXPECT_EQ(keysOf(reply["photos"][0]), c.photoKeys);
        EXPECT_EQ(reply.contains("duplicate_groups"), c.groups);
        EXPECT_EQ(reply["photos"][0]["measured_on"],
                  (json{{"source", "image"}, {"width", 24}, {"height", 16}}));
    }

    // Unlike a missing include, a list without a known name is an error. "Faces" does not count as
    // "faces", so names are matched by case.
    for (const auto& include : {names({}), names({"Faces", "blur"})})
        EXPECT_EQ(failure("assess_photos", {{"paths", pathList({photo})}, {"include", include}}),
                  "\u201cinclude\u201d must name at least one measurement.");
}

TEST_F(AssessmentToolTest, ValidationRefusesAnUnknownMeasurementBeforeTheToolRuns) {
    const auto* tool = olvani::AgentToolCatalog::tool("assess_photos");
    ASSERT_NE(tool, nullptr);
    // Nothing is run here, so /a.jpg need not exist. The index in the message counts from 0:
    // "blur" is the second name, hence include[1].
    const auto message = olvani::AgentToolCatalog::validate(
        JSONValue(Object{{"paths", names({"/a.jpg"})}, {"include", names({"faces", "blur"})}}), *tool);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("include[1]"), std::string::npos) << *message;
}

TEST_F(AssessmentToolTest, ThresholdsAreTheFixedTenWithTheDistanceUsed) {
    const auto photo = jpeg("a.jpg");
    // The whole object is compared, so adding, dropping or changing a threshold fails the test.
    // Whole numbers and decimals compare by value, so 15 also matches 15.0.
    const auto thresholds = [](double distance) {
        return json{{"analysis_long_edge", 1024},       {"blurry_below_local", 15},
                    {"softer_than_group_below", 0.5},   {"overexposed_above_ev", 1},
                    {"overexposed_clip_percent", 5},    {"underexposed_below_ev", -2.5},
                    {"underexposed_clip_percent", 20},  {"eye_closed_below", 0.18},
                    {"min_face_width_for_eyes_px", 48}, {"duplicate_distance", distance}};
    };
    // Just a JSON number changes the distance; the text "0.25" and null fall back to 0.6 without
    // an error.
    const std::vector<std::pair<std::optional<JSONValue>, double>> cases{
        {std::nullopt, 0.6}, {JSONValue(0.25), 0.25}, {JSONValue("0.25"), 0.6}, {JSONValue(nullptr), 0.6}};
    for (const auto& [given, used] : cases) {
        Object arguments{{"paths", pathList({photo})}, {"include", names({"exposure"})}};
        if (given) arguments.emplace("duplicate_threshold", *given);
        SCOPED_TRACE(JSONValue(arguments).jsonString());
        EXPECT_EQ(assess(arguments)["thresholds"], thresholds(used));
    }
}

TEST_F(AssessmentToolTest, CopiesGroupAndPointAtEachOtherWhileADamagedFileIsAFailure) {
    const auto a = jpeg("a.jpg");
    const auto copy = photos() / "a copy.jpg";
    std::filesystem::copy_file(a, copy);
    // A different scene, in another format.
    const auto other = photos() / "b.png";
    fixtures::writeBitmap(other, fixtures::seascape(48, 32, 3), fixtures::BitmapFormat::png8, {});
    const auto damaged = photos() / "damaged.jpg";
    // The first bytes are those of a JPEG, so neither the name nor the signature gives the damage
    // away; it shows once the image is decoded.
    std::ofstream(damaged, std::ios::binary) << "\xff\xd8\xff\xe0 not really a JPEG";

    const auto text = call("assess_photos", {{"paths", pathList({a, damaged, copy, other})}});
    // JSON allows a slash to be written with a backslash, and parsing would hide it, so the raw
    // text is searched.
    EXPECT_EQ(text.find("\\/"), std::string::npos) << text;
    const auto reply = json::parse(text);
    EXPECT_EQ(reply["failures"], (json::array({{{"error", "Couldn\u2019t read the image."}, {"path", damaged.string()}}})));

    // The damaged file leaves no gap: the copy was third in the request but is at index 1 here,
    // and the PNG is at index 2.
    ASSERT_EQ(reply["photos"].size(), 3u);
    const auto& first = reply["photos"][0];
    const auto& second = reply["photos"][1];
    EXPECT_EQ(second["path"], copy.string());
    EXPECT_EQ(first["nearest"], (json{{"path", copy.string()}, {"distance", 0}}));
    EXPECT_EQ(second["nearest"], (json{{"path", a.string()}, {"distance", 0}}));

    ASSERT_EQ(reply["duplicate_groups"].size(), 1u) << reply.dump();
    const auto& group = reply["duplicate_groups"][0];
    EXPECT_EQ(group["group"], 1);
    EXPECT_EQ(group["paths"], (json::array({a.string(), copy.string()})));
    // Identical files score the same, so either one may be suggested.
    EXPECT_TRUE(group["suggested_keep"] == a.string() || group["suggested_keep"] == copy.string());
    EXPECT_EQ(first["duplicate_group"], 1);
    EXPECT_EQ(second["duplicate_group"], 1);
    // A photo without a group has the key with null, not a missing key.
    EXPECT_TRUE(reply["photos"][2]["duplicate_group"].is_null());

    // Grouped photos carry their sharpness relative to the group's best, rounded to 2 places.
    EXPECT_EQ(first["sharpness"]["relative_to_group_best"], 1);
    EXPECT_EQ(first["sharpness"]["softer_than_group"], false);
    EXPECT_FALSE(reply["photos"][2]["sharpness"].contains("relative_to_group_best"));

    // No faces in a patch scene: a count of 0 and no eye verdict.
    EXPECT_EQ(first["faces"], (json{{"count", 0}, {"any_eyes_closed", nullptr}, {"faces", json::array()}}));
}

// Whether the number has no more than `places` decimals.
bool roundedTo(const json& number, int places) {
    // For 2 places, 0.13 scales to 13 and passes, while 0.125 scales to 12.5, half a unit from a
    // whole number, and fails. The tolerance absorbs the error of binary fractions.
    const double scaled = number.get<double>() * std::pow(10.0, places);
    return std::abs(scaled - std::round(scaled)) < 1e-6;
}

TEST_F(AssessmentToolTest, APortraitsFacesAndMeasuresComeRounded) {
    // Read from the system's OpenCV documentation, not written by the fixture, so the test needs
    // that file installed.
    const Path portrait = "/usr/share/doc/opencv-doc/opencv4/html/example.jpg";
    const auto reply = assess({{"paths", pathList({portrait})}, {"include", names({"sharpness", "exposure", "faces"})}});
    ASSERT_EQ(reply["photos"].size(), 1u) << reply.dump();
    const auto& photo = reply["photos"][0];

    const auto& faces = photo["faces"];
    ASSERT_GE(faces["count"].get<int>(), 1) << faces.dump();
    ASSERT_EQ(faces["faces"].size(), faces["count"].get<std::size_t>());
    bool judged = false;
    for (const auto& face : faces["faces"]) {
        EXPECT_EQ(keysOf(face), (std::set<std::string>{"box", "capture_quality", "eyes_closed", "left_eye_openness",
                                                       "right_eye_openness"}));
        EXPECT_EQ(keysOf(face["box"]), (std::set<std::string>{"height", "width", "x", "y"}));
        for (const auto& [key, value] : face["box"].items()) EXPECT_TRUE(roundedTo(value, 3)) << key << " " << value;
        // Null stands for a value that could not be measured, so it is accepted beside a rounded
        // number.
        for (const auto* key : {"capture_quality", "left_eye_openness", "right_eye_openness"})
            EXPECT_TRUE(face[key].is_null() || roundedTo(face[key], 2)) << key << " " << face[key];
        EXPECT_TRUE(face["eyes_closed"].is_null() || face["eyes_closed"].is_boolean());
        // Set once any face has a real verdict; faces with null leave it as it was.
        judged = judged || face["eyes_closed"].is_boolean();
    }
    // Open eyes on this portrait: the verdict is false, not null, once one face is judged.
    EXPECT_EQ(faces["any_eyes_closed"], judged ? json(false) : json(nullptr));

    for (const auto* key : {"local", "global"}) EXPECT_TRUE(roundedTo(photo["sharpness"][key], 1)) << key;
    for (const auto* key : {"highlight_clip_percent", "shadow_clip_percent", "ev_offset"})
        EXPECT_TRUE(roundedTo(photo["exposure"][key], 2)) << key;
    // The score is a whole number in the JSON itself, not a decimal that happens to end in .0.
    EXPECT_TRUE(photo["sharpness"]["score"].is_number_integer());
}

} // namespace
} // namespace toolbox_tests
