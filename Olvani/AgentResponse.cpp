/*
 * Converts replies and their items to JSON and back. An item is wrapped in an object whose single
 * key, "text" or "image", tells which kind it is, and decoding picks the kind by that key. The
 * response's coding delegates each item to the item's coding and keeps their order.
 */
#include "Olvani/AgentResponse.h"

#include "Olvani/JSONReading.h"

namespace olvani {

AgentResponse AgentResponse::error(std::int64_t id, std::string message) {
    return AgentResponse{id, {AgentContent::text(std::move(message))}, true};
}

JSONValue JSONCoding<AgentContent>::encode(const AgentContent& content) {
    // The payload is either a text or an image, so once textValue is null the image pointer below
    // can be dereferenced.
    if (const auto* text = content.textValue()) {
        return JSONValue::Object{{"text", JSONValue::Object{{"_0", JSONValue(*text)}}}};
    }
    const auto& image = *content.imageValue();
    return JSONValue::Object{
        {"image", JSONValue::Object{{"base64", JSONValue(image.base64)}, {"mimeType", JSONValue(image.mimeType)}}}};
}

AgentContent JSONCoding<AgentContent>::decode(const JSONValue& value) {
    using namespace reading;
    const auto& object = requireObject(value);
    const auto text = object.find("text");
    const auto image = object.find("image");
    // The two tests are equal when both keys are there or neither is, and both cases are refused.
    // Past this point a missing "text" therefore proves that the image iterator is valid.
    if ((text != object.end()) == (image != object.end())) {
        throw DecodingError(DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
    }
    if (text != object.end()) {
        return AgentContent::text(readString(required(requireObject(text->second), "_0")));
    }
    const auto& payload = requireObject(image->second);
    return AgentContent::image(readString(required(payload, "base64")), readString(required(payload, "mimeType")));
}

JSONValue JSONCoding<AgentResponse>::encode(const AgentResponse& response) {
    JSONValue::Array content;
    content.reserve(response.content.size());
    for (const auto& item : response.content) content.push_back(JSONCoding<AgentContent>::encode(item));
    return JSONValue::Object{
        {"content", std::move(content)},
        {"id", JSONValue(response.id)},
        {"isError", JSONValue(response.isError)},
    };
}

AgentResponse JSONCoding<AgentResponse>::decode(const JSONValue& value) {
    using namespace reading;
    const auto& object = requireObject(value);
    AgentResponse response;
    // One item that cannot be decoded throws and gives up the whole response; no partial reply is
    // returned.
    for (const auto& item : requireArray(required(object, "content"))) {
        response.content.push_back(JSONCoding<AgentContent>::decode(item));
    }
    response.id = readInt64(required(object, "id"));
    response.isError = readBool(required(object, "isError"));
    return response;
}

}  // namespace olvani
