/*
 * Pins down the JSON text that tools reply with, from single dates through record members to the
 * full layout. Records are built by aggregate initialisation, so the values in each initialiser
 * follow the member order of the struct, while the reply sorts its keys by name. No toolbox, model
 * or files are needed: json(), isoDate() and jsonReply() are called directly.
 */
#include "tests/agenttoolbox/AgentToolboxSupport.h"

namespace toolbox_tests {
namespace {

using namespace std::chrono;

// Gives the member names in the object's own iteration order, so the comparisons below check order
// as well as presence. The value must be an object, as the result of objectValue() is dereferenced
// unchecked.
std::vector<std::string> keys(const JSONValue& value) {
    std::vector<std::string> names;
    for (const auto& [key, member] : *value.objectValue()) names.push_back(key);
    return names;
}

// sys_days turns the calendar date into a UTC time point, to which the time of day is added; no
// time zone is involved.
AgentToolbox::Date utc(int year, unsigned month, unsigned day, int hours, int minutes, int seconds) {
    return sys_days(std::chrono::year(year) / month / day) + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
           std::chrono::seconds(seconds);
}

TEST(ReplyRecords, DatesAreUTCInWholeSeconds) {
    EXPECT_EQ(AgentToolbox::isoDate(utc(2024, 5, 1, 10, 20, 30)), "2024-05-01T10:20:30Z");
    EXPECT_EQ(AgentToolbox::isoDate(utc(2024, 5, 1, 10, 20, 30) + milliseconds(999)), "2024-05-01T10:20:30Z");
    // Half a second before the epoch is -0.5 s. Rounding toward zero would give
    // 1970-01-01T00:00:00Z; rounding down gives -1 s, the second that contains it.
    EXPECT_EQ(AgentToolbox::isoDate(utc(1969, 12, 31, 23, 59, 59) + milliseconds(500)), "1969-12-31T23:59:59Z");
}

TEST(ReplyRecords, OptionalMembersAreLeftOutAndPresentOnesWritten) {
    AgentToolbox::PhotoInfo bare{"a.xyz", "/p/a.xyz", std::nullopt, 0, "none", "none", {}, {}, {}, false};
    // A rating of 0 and the text "none" are values and are written. The type, which is nullopt,
    // and the unset captured, camera and exposure are left out.
    EXPECT_EQ(keys(bare.json()), (std::vector<std::string>{"colorLabel", "edited", "flag", "name", "path", "rating"}));
    auto full = bare;
    full.type = "jpeg";
    full.captured = utc(2024, 5, 1, 10, 20, 30);
    full.camera = "Cam";
    // An empty text is still a present value, so "exposure" appears among the keys.
    full.exposure = "";
    EXPECT_EQ(keys(full.json()), (std::vector<std::string>{"camera", "captured", "colorLabel", "edited", "exposure",
                                                           "flag", "name", "path", "rating", "type"}));
    EXPECT_EQ(*full.json()["captured"], JSONValue("2024-05-01T10:20:30Z"));

    AgentToolbox::DeviceItem item{"IMG_1", {"/card/IMG_1.JPG"}, "JPG", std::nullopt, 1234, true};
    EXPECT_FALSE(item.json()["date"]);
    EXPECT_EQ(*item.json()["files"], JSONValue(JSONValue::Array{"/card/IMG_1.JPG"}));

    // The last member is the optional sources. Left at nullopt it disappears from the reply,
    // whereas the empty failures list is written as [].
    AgentToolbox::BatchResult copied{"Copying", 2, 3, false, {}, {}, 1, std::nullopt};
    EXPECT_FALSE(copied.json()["sources"]);
    EXPECT_EQ(*copied.json()["skipped"], JSONValue(1));
    EXPECT_EQ(*copied.json()["failures"], JSONValue(JSONValue::Array{}));
    auto exported = copied;
    // An engaged but empty list differs from nullopt: the key is now written, with [].
    exported.sources = std::vector<std::string>{};
    EXPECT_EQ(*exported.json()["sources"], JSONValue(JSONValue::Array{}));

    AgentToolbox::SaveJPEGReply saved{{"/o/a.jpg"}, {"/p/a.dng"}, {"/o/b.jpg"}, {}, false};
    EXPECT_EQ(*saved.json()["skipped"], JSONValue(JSONValue::Array{"/o/b.jpg"}));
}

TEST(ReplyRecords, TheReplyIsPrettySortedWithSlashesUnescaped) {
    // The name holds quotes and a backslash, which JSON must escape, and the path holds slashes,
    // which stay as they are.
    const std::vector<AgentToolbox::DeviceInfo> rows{{"Card \"A\" \\ B", "/media/card", "memory card", true}};
    EXPECT_EQ(AgentToolbox::jsonReply(rows), "[\n"
                                             "  {\n"
                                             "    \"kind\": \"memory card\",\n"
                                             "    \"name\": \"Card \\\"A\\\" \\\\ B\",\n"
                                             "    \"path\": \"/media/card\",\n"
                                             "    \"shown\": true\n"
                                             "  }\n"
                                             "]");
    EXPECT_EQ(AgentToolbox::jsonReply(std::vector<AgentToolbox::PhotoInfo>{}), "[]");
    const AgentToolbox::BatchResult result{"Export", 1, 1, false, {}, {"/o/a.jpg"}, 0, std::vector<std::string>{}};
    // "title" comes first in the initialiser but next to last here, because keys are sorted. Empty
    // lists stay on one line while filled ones take a line per element.
    EXPECT_EQ(AgentToolbox::jsonReply(result), "{\n"
                                               "  \"cancelled\": false,\n"
                                               "  \"completed\": 1,\n"
                                               "  \"failures\": [],\n"
                                               "  \"outputs\": [\n"
                                               "    \"/o/a.jpg\"\n"
                                               "  ],\n"
                                               "  \"skipped\": 0,\n"
                                               "  \"sources\": [],\n"
                                               "  \"title\": \"Export\",\n"
                                               "  \"total\": 1\n"
                                               "}");
}

} // namespace
} // namespace toolbox_tests
