/*
 * Covers the JSON value in both directions: writing, reading, and the rule that what was read can
 * be written and read back equal. Numbers are doubles, objects come out with sorted keys, and
 * reading fails with DecodingError where writing fails with EncodingError. Later tests build on
 * this with member lookup, merging and the passage of a typed record through its JSON form.
 * Several inputs exist to show that bad text ends in an exception rather than a crash.
 */
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "Olvani/AgentRequest.h"
#include "Olvani/JSONValue.h"

using olvani::DecodingError;
using olvani::EncodingError;
using olvani::JSONValue;

namespace {

JSONValue parse(const std::string& text) {
    return JSONValue::parse(text);
}

}  // namespace

TEST(JSONValue, WritesWithTheSharedSettings) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Whole numbers are written without a point or exponent, here up to 1e15, while 1e20 takes an
    // exponent. Keys are given out of order on purpose to show the sorting.
    const struct {
        JSONValue value;
        std::string text;
    } cases[] = {
        {JSONValue::Object{{"b", 1}, {"a", "x/y"}}, R"({"a":"x/y","b":1})"},
        {2.0, "2"},
        {-3.0, "-3"},
        {0.0, "0"},
        {100000.0, "100000"},
        {1e15, "1000000000000000"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {-1.25e-7, "-1.25e-07"},
        {1e20, "1e+20"},
        {JSONValue::Array{1, nan}, "null"},
        {JSONValue::Object{{"x", std::numeric_limits<double>::infinity()}}, "null"},
        {JSONValue::Array{true, false, nullptr, JSONValue::Array{}, JSONValue::Object{}}, "[true,false,null,[],{}]"},
        // Keys in UTF-8 byte order: upper case, lower case, then anything beyond ASCII.
        {JSONValue::Object{{"\xC3\xA9", 1}, {"z", 2}, {"A", 3}}, "{\"A\":3,\"z\":2,\"\xC3\xA9\":1}"},
        {"quote\" back\\ line\n tab\t cr\r bell\x07 slash/ \xE2\x80\x9Cok\xE2\x80\x9D",
         "\"quote\\\" back\\\\ line\\n tab\\t cr\\r bell\\u0007 slash/ \xE2\x80\x9Cok\xE2\x80\x9D\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.jsonString(), c.text) << c.text;
    // The two ways of writing differ on a number JSON cannot hold: jsonString() turns the whole
    // value into null, as in the [1, nan] row, while the encoder throws.
    EXPECT_THROW(olvani::makeJSONEncoder().encode(JSONValue::Array{nan}), EncodingError);
}

TEST(JSONValue, NumbersReadBackAsTheSameDouble) {
    // Takes in the smallest and largest positive doubles. 9007199254740993 is 2^53 + 1, which no
    // double holds, so the literal is already 9007199254740992 before it is written.
    for (const double number : {0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, -1152921504606846976.0, 9007199254740992.0,
                                9007199254740993.0, 123456.789, -0.0}) {
        const auto text = JSONValue(number).jsonString();
        EXPECT_EQ(*parse(text).numberValue(), number) << text;
    }
}

TEST(JSONValue, BytesThatAreNotUTF8AreWrittenAsReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    // Each maximal valid beginning of a sequence becomes one replacement character. E2 80 could
    // have started a three-byte character, so it gives one. After ED the byte A0 is not allowed,
    // so ED A0 80 gives three.
    const struct {
        std::string bytes;
        std::string written;
    } cases[] = {
        {"a\xFF" "b", "a" + replacement + "b"},
        {"cut \xE2\x80", "cut " + replacement},                            // one maximal part
        {"\xED\xA0\x80", replacement + replacement + replacement},         // a surrogate
        {"\xC0\xAF", replacement + replacement},                           // overlong "/"
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // above U+10FFFF
        {"ok \xF0\x9F\x98\x80", "ok \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        const auto text = JSONValue(c.bytes).jsonString();
        EXPECT_EQ(text, "\"" + c.written + "\"");
        // The original bytes are lost: reading back gives the replaced text.
        EXPECT_EQ(*parse(text).stringValue(), c.written);
    }
}

TEST(JSONValue, PrettyLayout) {
    auto encoder = olvani::makeJSONEncoder();
    encoder.prettyPrinted = true;
    const JSONValue value = JSONValue::Object{{"b", JSONValue::Array{1, JSONValue::Object{{"c", nullptr}}}},
                                              {"a", JSONValue::Object{}},
                                              {"d", JSONValue::Array{}}};
    // Two spaces per level, sorted keys, empty containers closed on the same line, and no newline
    // at the end.
    EXPECT_EQ(encoder.encode(value), "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"c\": null\n    }\n  ],\n  \"d\": []\n}");
    EXPECT_EQ(olvani::makeJSONEncoder().encode(value), R"({"a":{},"b":[1,{"c":null}],"d":[]})");
}

TEST(JSONValue, ReadsEachKind) {
    EXPECT_EQ(parse("\"1\""), JSONValue("1"));
    EXPECT_EQ(parse("1"), JSONValue(1));
    EXPECT_EQ(parse(" true "), JSONValue(true));
    EXPECT_EQ(parse("null"), JSONValue());
    EXPECT_EQ(parse("[]"), JSONValue(JSONValue::Array{}));
    EXPECT_EQ(parse("{}"), JSONValue(JSONValue::Object{}));
    // This is 2^64, beyond any 64-bit integer, and is read as a double instead of failing.
    EXPECT_EQ(parse("18446744073709551616"), JSONValue(18446744073709551616.0));
    // When a key is repeated, the last value wins and the earlier one is dropped whole, not
    // merged.
    EXPECT_EQ(parse(R"({"a":[1,"x",{"b":false}],"a":2})"), JSONValue(JSONValue::Object{{"a", 2}}));
    // Booleans and numbers are separate kinds, so true never equals 1.
    EXPECT_NE(JSONValue(true), JSONValue(1));
    EXPECT_NE(JSONValue(0), JSONValue(false));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(JSONValue(nan), JSONValue(nan));
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
}

TEST(JSONValue, RefusesWhatIsNotOneJSONValue) {
    // A number too large for a double is refused rather than read as infinity. Bytes that are not
    // UTF-8 are refused on reading, although writing replaces them.
    for (const std::string text : {"", "tru", "1 2", "[1,]", "{\"a\"}", "'x'", "1e999", "-1e400", "\"\xFF\"",
                                   "\"a\nb\"", "{\"a\":1", "NaN"}) {
        EXPECT_THROW(parse(text), DecodingError) << text;
    }
}

TEST(JSONValue, RefusesNestingBeyondTheLimit) {
    const auto nested = [](int depth, char open, char close, const std::string& inner) {
        return std::string(static_cast<std::size_t>(depth), open) + inner + std::string(static_cast<std::size_t>(depth), close);
    };
    // The limit itself is still allowed; one level more is refused.
    EXPECT_NO_THROW(parse(nested(JSONValue::maximumDepth, '[', ']', "")));
    EXPECT_THROW(parse(nested(JSONValue::maximumDepth + 1, '[', ']', "")), DecodingError);
    // The depth has to be checked on the way down: a parser that recursed freely could exhaust the
    // stack before it noticed the missing brackets.
    EXPECT_THROW(parse(std::string(100000, '[')), DecodingError);
    // Here the brackets balance, so depth is the one reason left for refusing.
    EXPECT_THROW(parse(nested(100000, '[', ']', "1")), DecodingError);
    std::string objects;
    for (int level = 0; level < 100000; ++level) objects += "{\"a\":";
    EXPECT_THROW(parse(objects), DecodingError);
}

TEST(JSONValue, RandomDamageIsRefusedOrReadNeverCrashes) {
    const std::string original =
        R"({"arguments":{"changes":{"exposure":{"ev":0.5},"list":[1,2.5,-3e-2,"s\"\\\u00e9",null,true]}},"id":17,"token":"ab","tool":"update_recipe"})";
    // The fixed seed repeats the same damage on each run of a build, so a failure can be
    // reproduced.
    std::mt19937 random(23);
    int read = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = original;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int edit = 0; edit < edits; ++edit) {
            const auto at = random() % damaged.size();
            switch (random() % 3) {
            case 0: damaged[at] = static_cast<char>(random() % 256); break;
            case 1: damaged.erase(at, 1 + random() % 8); break;
            default: damaged.insert(at, std::string(1 + random() % 3, "[{\"\\:,"[random() % 6])); break;
            }
            // The next edit takes a remainder by the size, which must not be zero. At most four
            // edits remove up to 8 bytes each, so this matters for originals of 32 bytes or fewer.
            if (damaged.empty()) damaged = "x";
        }
        // Only DecodingError is tolerated; any other exception leaves the loop and fails the test.
        try {
            olvani::decodeJSON<olvani::AgentRequest>(damaged);
        } catch (const DecodingError&) {
        }
        try {
            const auto value = parse(damaged);
            // Whatever reads must write and read back as itself.
            EXPECT_EQ(parse(value.jsonString()), value) << damaged;
            ++read;
        } catch (const DecodingError&) {
        }
    }
    // If no damaged text could be read, the round trip above would never have been checked.
    EXPECT_GT(read, 0);
}

TEST(JSONValue, SubscriptFindsMembersOfObjectsOnly) {
    EXPECT_EQ(*parse(R"({"path":"/a.dng"})")["path"], JSONValue("/a.dng"));
    for (const char* text : {R"(["path"])", R"("path")", "{}", R"({"other":1})", "null", "1"}) {
        EXPECT_EQ(parse(text)["path"], nullptr) << text;
    }
    // A member that is present but null gives a pointer to a null value, so callers can tell it
    // from an absent member.
    EXPECT_EQ(*parse(R"({"path":null})")["path"], JSONValue());
}

// Objects merge key by key at every depth, and anything else in the patch replaces the base. In
// the first row a.x stays 1 and a.y becomes 3, while the list [1,2] becomes [3]. A null in the
// patch is stored as null and does not remove the key.
TEST(JSONValue, Merging) {
    const struct {
        const char* base;
        const char* patch;
        const char* merged;
    } cases[] = {
        {R"({"a":{"x":1,"y":2},"b":[1,2],"d":true})", R"({"a":{"y":3},"b":[3],"c":null})",
         R"({"a":{"x":1,"y":3},"b":[3],"c":null,"d":true})"},
        {"[1]", R"({"a":1})", R"({"a":1})"},
        {R"({"a":1})", "[2]", "[2]"},
        {R"({"a":1})", "null", "null"},
        {R"({"a":{"b":1}})", R"({"a":2})", R"({"a":2})"},
        {R"({"a":2})", R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
        {R"({"a":1,"b":{"c":2}})", "{}", R"({"a":1,"b":{"c":2}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.base).merging(parse(c.patch)).jsonString(), c.merged) << c.base << " + " << c.patch;
    }
}

TEST(JSONValue, RecordsGoThroughTheirJSONForm) {
    olvani::AgentRequest request{4, "t", "get_state", JSONValue::Object{{"x", 0.25}}, std::nullopt};
    const auto value = JSONValue::encoding(request);
    // An empty optional is left out of the object, not written as null.
    EXPECT_EQ(value["client"], nullptr);
    EXPECT_EQ(value.jsonString(), R"({"arguments":{"x":0.25},"id":4,"token":"t","tool":"get_state"})");
    EXPECT_EQ(value.decoded<olvani::AgentRequest>(), request);

    request.arguments = JSONValue::Object{{"x", std::numeric_limits<double>::infinity()}};
    // Unlike jsonString(), this conversion reports a number that JSON cannot hold.
    EXPECT_THROW(JSONValue::encoding(request), EncodingError);
    try {
        // client is missing too, but it is optional, so the error names arguments.
        parse(R"({"id":1,"token":"t","tool":"x"})").decoded<olvani::AgentRequest>();
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
        EXPECT_STREQ(error.what(), "No value associated with key \xE2\x80\x9C" "arguments\xE2\x80\x9D.");
    }
}
