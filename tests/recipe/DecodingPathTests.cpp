/*
 * Checks that a decoding error reports where in the JSON it arose. Valid recipes are damaged in
 * one place and decoded, and the error must carry the full path, with array indexes, together with
 * the nearest key.
 */
#include <string>

#include <gtest/gtest.h>

#include "recipe/EditRecipe.h"
#include "recipe/JSONCoding.h"

namespace veldra {
namespace {

// A failure deep in a recipe names the way to it from the top, and still its innermost key.
TEST(DecodingPathTest, FailuresNameTheKeyPathFromTheTop) {
    struct Case {
        const char* group;
        JSON patch;
        const char* path;
        const char* key;
    };
    const Case cases[] = {
        {"light", {{"light", {{"exposure", "bright"}}}}, "light.exposure", "exposure"},
        {"curve point", {{"toneCurve", {{"rgb", {{{"x", 0}, {"y", 0}}, {{"x", 1}, {"y", "top"}}}}}}},
         "toneCurve.rgb[1].y", "y"},
        {"curve list", {{"toneCurve", {{"rgb", 3}}}}, "toneCurve.rgb", "rgb"},
        {"geometry", {{"geometry", {{"crop", {{"x", 0}, {"y", 0}, {"width", nullptr}, {"height", 1}}}}}},
         "geometry.crop.width", "width"},
    };
    for (const auto& c : cases) {
        JSON json = EditRecipe();
        // A merge patch changes only the members it names but replaces arrays whole. A null
        // removes its member, so the crop case tests a missing width, not one of the wrong type.
        json.merge_patch(c.patch);
        try {
            coding::decode<EditRecipe>(json);
            ADD_FAILURE() << c.group << " was read";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.path(), c.path) << c.group;
            EXPECT_EQ(error.key(), c.key) << c.group;
            // The message must show the path in quotes, so a bare mention of the key is not
            // enough.
            EXPECT_NE(std::string(error.what()).find(std::string("\"") + c.path + "\""), std::string::npos)
                << error.what();
        }
    }
}

TEST(DecodingPathTest, AnElementWithoutAKeyFailsUnderItsArray) {
    // The bad element is at index 1 and has no key of its own, so the key falls back to the
    // array's name while the path keeps the index.
    const JSON object = {{"values", {1.0, "two"}}};
    try {
        coding::required<std::vector<double>>(object, "values");
        ADD_FAILURE() << "read";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.key(), "values");
        EXPECT_EQ(error.path(), "values[1]");
        EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
        EXPECT_NE(std::string(error.what()).find("a number"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace veldra
