/*
 * Converts a tool call request to a JSON object and back, both directions using the same keys.
 * Decoding stops at the first member that is missing or of the wrong type, by an exception from
 * the reading helpers.
 */
#include "Olvani/AgentRequest.h"

#include "Olvani/JSONReading.h"

namespace olvani {

JSONValue JSONCoding<AgentRequest>::encode(const AgentRequest& request) {
    JSONValue::Object object{
        {"id", JSONValue(request.id)},
        {"token", JSONValue(request.token)},
        {"tool", JSONValue(request.tool)},
        {"arguments", request.arguments},
    };
    if (request.client) object.emplace("client", JSONValue(*request.client));
    return object;
}

AgentRequest JSONCoding<AgentRequest>::decode(const JSONValue& value) {
    using namespace reading;
    const auto& object = requireObject(value);
    AgentRequest request;
    request.id = readInt64(required(object, "id"));
    request.token = readString(required(object, "token"));
    request.tool = readString(required(object, "tool"));
    const auto arguments = object.find("arguments");
    // find only asks whether the key is there, so a null value is taken as it stands. required is
    // called just for its exception, which keeps the end iterator from being dereferenced below.
    if (arguments == object.end()) required(object, "arguments");  // throws keyNotFound
    request.arguments = arguments->second;
    if (const auto* client = optional(object, "client")) request.client = readString(*client);
    return request;
}

}  // namespace olvani
