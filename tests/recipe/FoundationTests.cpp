/*
 * Tests the basics that recipes are built on: identifiers, text lookup for the interface, JSON
 * reading, writing and merging, and the colour bands. The JSON tests follow the order in which
 * stored data is handled: text is parsed with a nesting limit, merged over a template, then read
 * as typed values. Each stage has its own refusals, and the tests check which error comes out. The
 * localizer is shared by the whole process, so the test that sets it also has to reset it.
 */
#include <gtest/gtest.h>

#include <set>

#include "HostileJSON.h"
#include "recipe/EditRecipe.h"
#include "recipe/HSLBand.h"
#include "recipe/JSONCoding.h"
#include "recipe/Localization.h"
#include "recipe/UUID.h"

using namespace veldra;
using namespace veldra::testing;

TEST(UUIDTest, RandomIdentifiersAreVersion4AndUpperCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto text = UUID().uuidString();
        ASSERT_EQ(text.size(), 36u);
        // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version digit.
        // Index 19 opens the fourth, where the standard variant allows 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
        seen.insert(text);
    }
    // A set drops duplicates, so a repeated identifier would leave fewer than 100.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UUIDTest, ParsesEitherCaseAndRefusesMalformedText) {
    const auto upper = UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    const auto lower = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // Must hold before the results are dereferenced below.
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Besides empty text, these have no hyphens, one digit too few, a G that is not hexadecimal, a
    // hyphen moved by one place, and one digit too many. The moved hyphen keeps the length at 36,
    // so checking the length alone is not enough.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A-93FC0-C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF"})
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
}

TEST(LocalizationTest, IdentityUntilBound) {
    EXPECT_EQ(localized("Mask", "default mask name"), "Mask");
    setLocalizer([](const std::string& text, const std::string&) { return "<" + text + ">"; });
    EXPECT_EQ(localized("Mask"), "<Mask>");
    // An empty function restores the unchanged text. Without this, later tests in the same process
    // would see the angle brackets.
    setLocalizer({});
    EXPECT_EQ(localized("Mask"), "Mask");
}

TEST(JSONCodingTest, DeepMergeMergesObjectsAndReplacesEverythingElse) {
    struct Case {
        const char* templateText;
        const char* stored;
        const char* expected;
    };
    // In the first case b stays 1, c becomes 3 and d is added. Anything that is not an object on
    // both sides is taken from the stored value, null included, so a stored null is not hidden by
    // the default.
    const Case cases[] = {
        {R"({"a": {"b": 1, "c": 2}})", R"({"a": {"c": 3}, "d": [1]})", R"({"a": {"b": 1, "c": 3}, "d": [1]})"},
        {R"({"a": {"b": 1}})", R"({"a": 5})", R"({"a": 5})"},
        {R"({"a": [1, 2]})", R"({"a": [3]})", R"({"a": [3]})"},
        {R"({"a": 1})", R"([1, 2])", R"([1, 2])"},
        {R"({"a": 1})", R"({"a": null})", R"({"a": null})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deepMerge(JSON::parse(c.templateText), JSON::parse(c.stored)), JSON::parse(c.expected)) << c.stored;
}

TEST(JSONCodingTest, NumbersWriteInPlainFormAndNonFiniteRefuses) {
    // A whole number is written as an integer, without a trailing ".0".
    EXPECT_EQ(coding::encodeDouble(5500).dump(), "5500");
    EXPECT_EQ(coding::encodeDouble(0.25).dump(), "0.25");
    EXPECT_EQ(coding::encodeDouble(-1).dump(), "-1");
    EXPECT_THROW(coding::encodeDouble(std::nan("")), EncodingError);
    EXPECT_THROW(coding::encodeDouble(INFINITY), EncodingError);
    // One infinite element makes the whole list fail.
    EXPECT_THROW(coding::encode(std::vector<double>{1, -INFINITY}), EncodingError);
}

TEST(JSONCodingTest, StrictAndTolerantReads) {
    const auto object = JSON::parse(R"({"n": 2.0, "f": 2.5, "s": "x", "z": null, "band": "aqua", "bad": "Aqua"})");
    // 2.0 has no fraction, so it is accepted as an integer; 2.5 is refused further down.
    EXPECT_EQ(coding::required<int>(object, "n"), 2);
    EXPECT_DOUBLE_EQ(coding::required<double>(object, "f"), 2.5);

    struct Failure {
        const char* key;
        DecodingError::Kind kind;
    };
    // All four are read as int from the same object, so the kind depends only on what is stored
    // under the key.
    const Failure failures[] = {
        {"missing", DecodingError::Kind::keyNotFound},  {"z", DecodingError::Kind::valueNotFound},
        {"s", DecodingError::Kind::typeMismatch},       {"f", DecodingError::Kind::dataCorrupted},
    };
    for (const auto& f : failures) {
        try {
            coding::required<int>(object, f.key);
            ADD_FAILURE() << f.key;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), f.kind) << f.key;
            EXPECT_EQ(error.key(), f.key);
        }
    }
    // An optional read treats null and a missing key as absent, but a value of the wrong type
    // still throws.
    EXPECT_EQ(coding::optional<double>(object, "z"), std::nullopt);
    EXPECT_EQ(coding::optional<double>(object, "missing", 7.0), 7.0);
    EXPECT_THROW(coding::optional<double>(object, "s"), DecodingError);
    EXPECT_EQ(coding::required<HSLBand>(object, "band"), HSLBand::aqua);
    EXPECT_THROW(coding::required<HSLBand>(object, "bad"), DecodingError);
}

TEST(JSONCodingTest, ParseRefusesBareValuesAndGarbage) {
    EXPECT_NO_THROW(parseJSON("[]"));
    // Valid JSON such as 42 is refused as well, because the top level must be an object or an
    // array.
    for (const char* bad : {"", "42", "\"text\"", "{", "{\"a\": }"}) EXPECT_THROW(parseJSON(bad), DecodingError) << bad;
}

TEST(JSONCodingTest, NestingDeeperThanTheLimitIsRefusedBeforeAnyCopy) {
    // Brackets inside strings, escaped quotes included, are text and do not count.
    const std::string quoted = R"(["\"[[[[{{{{", "]]]]"])";
    // The limit itself is allowed and one level more is not. The quoted list adds one level, so
    // wrapping it in one less than the maximum lands exactly on the limit; counting the brackets
    // in its strings would exceed it. The last text never closes its brackets, so its depth has to
    // be noticed without a complete document.
    const struct Case {
        std::string text;
        bool reads;
    } cases[] = {
        {nestedArrays(maximumJSONNesting), true},
        {nestedArrays(maximumJSONNesting + 1), false},
        {nestedObjects(maximumJSONNesting), true},
        {nestedObjects(maximumJSONNesting + 1), false},
        {nestedArrays(maximumJSONNesting - 1, quoted), true},
        {nestedArrays(100000), false},
        {nestedObjects(100000), false},
        {std::string(100000, '['), false},
    };
    for (const auto& c : cases) {
        if (c.reads) {
            // Whatever the parser accepts at the limit must also get through the merge.
            EXPECT_NO_THROW(deepMerge(JSON::object(), parseJSON(c.text)));
            continue;
        }
        expectTooDeep([&] { parseJSON(c.text); });
    }

    // A value built in memory is refused by the merge before it copies anything.
    JSON stored = JSON::object();
    JSON* innermost = &stored["light"];
    // Each step turns the innermost null into an object and moves into its new member. Building in
    // a loop avoids both recursion and the parser, whose own limit would stop such a value
    // earlier.
    for (int level = 0; level < 100000; ++level) innermost = &(*innermost)["a"];
    expectTooDeep([&] { deepMerge(JSON::object(), stored); });
    // The same value given directly to the recipe reader must be refused too, since it has not
    // passed through parseJSON.
    expectTooDeep([&] { EditRecipe::decodeWithDefaults(stored); });
}

TEST(HSLBandTest, BandsTextsAndCentres) {
    EXPECT_EQ(fromRawValue<HSLBand>("red"), HSLBand::red);
    EXPECT_EQ(fromRawValue<HSLBand>("Red"), std::nullopt);
    constexpr auto bands = allCases<HSLBand>();
    ASSERT_EQ(bands.size(), 8u);
    EXPECT_EQ(bands.front(), HSLBand::red);
    EXPECT_EQ(bands.back(), HSLBand::magenta);
    // The centres are not evenly spaced: red to orange is 30, green to aqua is 60. They cannot be
    // worked out from a band's position in the list.
    const double expected[] = {0, 30, 60, 120, 180, 225, 270, 315};
    for (std::size_t i = 0; i < bands.size(); ++i) {
        EXPECT_EQ(centerHue(bands[i]), expected[i]);
        EXPECT_EQ(fromRawValue<HSLBand>(rawValue(bands[i])), bands[i]);
        EXPECT_EQ(id(bands[i]), rawValue(bands[i]));
    }
    EXPECT_EQ(id(HSLBand::aqua), "aqua");
}
