#pragma once

// What the application answers to one request: reply items in order, or an error message.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "Olvani/JSONValue.h"

namespace olvani {

// One reply item: a text, or an image file's bytes in base64 with its media type.
// JSON: {"text":{"_0":…}} or {"image":{"base64":…,"mimeType":…}}.
class AgentContent {
public:
    struct Image {
        std::string base64;
        std::string mimeType;
        friend bool operator==(const Image&, const Image&) = default;
    };

    static AgentContent text(std::string text) { return AgentContent(std::move(text)); }
    static AgentContent image(std::string base64, std::string mimeType) {
        return AgentContent(Image{std::move(base64), std::move(mimeType)});
    }

    const std::string* textValue() const noexcept { return std::get_if<std::string>(&payload_); }
    const Image* imageValue() const noexcept { return std::get_if<Image>(&payload_); }

    friend bool operator==(const AgentContent&, const AgentContent&) = default;

private:
    explicit AgentContent(std::variant<std::string, Image> payload) : payload_(std::move(payload)) {}

    std::variant<std::string, Image> payload_;
};

struct AgentResponse {
    // 0 when the request could not be read at all.
    std::int64_t id = 0;
    std::vector<AgentContent> content;
    bool isError = false;

    // One text item holding the message, flagged as an error.
    static AgentResponse error(std::int64_t id, std::string message);

    friend bool operator==(const AgentResponse&, const AgentResponse&) = default;
};

template <>
struct JSONCoding<AgentContent> {
    static JSONValue encode(const AgentContent& content);
    // Of the members only "text" and "image" count, and exactly one must be there.
    static AgentContent decode(const JSONValue& value);
};

template <>
struct JSONCoding<AgentResponse> {
    static JSONValue encode(const AgentResponse& response);
    static AgentResponse decode(const JSONValue& value);
};

}  // namespace olvani
