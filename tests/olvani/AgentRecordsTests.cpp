/*
 * Checks the JSON form of the records exchanged with the agent. encodeJSON writes them without
 * spaces and with sorted keys, so whole strings can be compared. decodeJSON ignores unknown keys
 * but throws DecodingError when a required one is missing or has the wrong type.
 */
#include <string>

#include <gtest/gtest.h>

#include "Olvani/AgentRequest.h"
#include "Olvani/AgentResponse.h"

using namespace olvani;

// A line break inside a text is written as the two characters \n, so a record never spreads over
// several lines. The expected text is a raw string and holds those two characters.
TEST(AgentRecords, WrittenAsOneCompactLine) {
    EXPECT_EQ(encodeJSON(AgentResponse::error(3, "Invalid session token.")),
              R"({"content":[{"text":{"_0":"Invalid session token."}}],"id":3,"isError":true})");
    AgentRequest hello{1, "t", AgentRequest::helloTool, JSONValue::Object{}, "Codex"};
    EXPECT_EQ(encodeJSON(hello), R"({"arguments":{},"client":"Codex","id":1,"token":"t","tool":"vodaz.hello"})");
    // An absent client is left out entirely, not written as null.
    hello.client.reset();
    EXPECT_EQ(encodeJSON(hello), R"({"arguments":{},"id":1,"token":"t","tool":"vodaz.hello"})");
    EXPECT_EQ(encodeJSON(AgentResponse{1, {}, false}), R"({"content":[],"id":1,"isError":false})");
    EXPECT_EQ(encodeJSON(AgentResponse{2, {AgentContent::image("/9j/", "image/jpeg"), AgentContent::text("a\nb")}, false}),
              R"({"content":[{"image":{"base64":"/9j/","mimeType":"image/jpeg"}},{"text":{"_0":"a\nb"}}],"id":2,"isError":false})");
}

TEST(AgentRecords, RequestReading) {
    const auto request = decodeJSON<AgentRequest>(
        R"({"id":7,"token":"abc","tool":"export","arguments":{"paths":["/a"]},"client":"Claude Code","foo":1})");
    EXPECT_EQ(request, (AgentRequest{7, "abc", "export", JSONValue::Object{{"paths", JSONValue::Array{"/a"}}}, "Claude Code"}));
    // A null for arguments is kept as a null value, whereas leaving the key out is an error, as
    // the first line below shows. For client, null means the same as absent.
    EXPECT_EQ(decodeJSON<AgentRequest>(R"({"id":1,"token":"t","tool":"x","arguments":null,"client":null})"),
              (AgentRequest{1, "t", "x", nullptr, std::nullopt}));
    // An id must be a whole number in integer range: 1.5, "1" and 1e30 are all refused and not
    // rounded or converted.
    for (const char* line : {
             R"({"id":1,"token":"t","tool":"x"})",
             R"({"id":1.5,"token":"t","tool":"x","arguments":{}})",
             R"({"id":"1","token":"t","tool":"x","arguments":{}})",
             R"({"id":1e30,"token":"t","tool":"x","arguments":{}})",
             R"({"id":1,"token":null,"tool":"x","arguments":{}})",
             R"({"id":1,"token":"t","tool":"x","arguments":{},"client":3})",
             R"([1])",
             "",
         }) {
        EXPECT_THROW(decodeJSON<AgentRequest>(line), DecodingError) << line;
    }
}

// Only the known keys text and image are counted. Two of them or none is an error, and "note" does
// not count, so it neither spoils a valid object nor rescues an empty one.
TEST(AgentRecords, ContentNeedsExactlyOneCase) {
    EXPECT_EQ(decodeJSON<AgentContent>(R"({"text":{"_0":"a"},"note":1})"), AgentContent::text("a"));
    EXPECT_EQ(decodeJSON<AgentContent>(R"({"image":{"mimeType":"image/jpeg","base64":"AA==","x":0}})"),
              AgentContent::image("AA==", "image/jpeg"));
    for (const char* text : {"{}", R"({"text":{"_0":"a"},"image":{"base64":"","mimeType":""}})", R"({"note":1})"}) {
        try {
            decodeJSON<AgentContent>(text);
            ADD_FAILURE() << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
        }
    }
    // The case key alone is not enough: text needs an object with "_0", and image needs both of
    // its fields.
    EXPECT_THROW(decodeJSON<AgentContent>(R"({"text":"a"})"), DecodingError);
    EXPECT_THROW(decodeJSON<AgentContent>(R"({"image":{"base64":"AA=="}})"), DecodingError);
}

TEST(AgentRecords, ResponseReadsBackAsWritten) {
    const AgentResponse response{9, {AgentContent::text("“quoted”\t\u00e9"), AgentContent::image("AA==", "image/jpeg")}, true};
    EXPECT_EQ(decodeJSON<AgentResponse>(encodeJSON(response)), response);
    EXPECT_EQ(decodeJSON<AgentResponse>(R"({"content":[],"id":0,"isError":false,"extra":[1]})"), (AgentResponse{0, {}, false}));
    // Both content and isError are required with their exact types, so 0 does not pass for false.
    // An empty object in the list fails the one-case rule and with it the whole response.
    for (const char* line : {R"({"content":[],"id":0})", R"({"content":{},"id":0,"isError":false})",
                             R"({"content":[],"id":0,"isError":0})", R"({"content":[{}],"id":0,"isError":false})"}) {
        EXPECT_THROW(decodeJSON<AgentResponse>(line), DecodingError) << line;
    }
}
