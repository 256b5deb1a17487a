/*
 * Reads JSON-RPC messages line by line, validates each one and answers it, keeping one reading
 * thread free while tool calls run on detached threads. Request ids travel through the code as
 * ready JSON text, so they can be spliced into a reply unchanged. A message over the length limit
 * takes another path: its bytes are scanned as they pass, only to recover the id for an error
 * reply. All replies meet at one locked write, so answers from different threads may come in any
 * order but do not mix.
 */
#include "vodaz-mcp/MCPServer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Olvani/AgentToolCatalog.h"
#include "vodaz-mcp/VodazMCP.h"

namespace vodaz {

using olvani::JSONValue;

namespace {

constexpr int parseError = -32700;
constexpr int invalidRequest = -32600;
constexpr int methodNotFound = -32601;
constexpr int invalidParams = -32602;

// JSON text rather than an empty string, because ids are pasted into replies as they are.
const std::string nullID = "null";

// The number text of the message's top-level "id", as the line spells it.
class IDNumberText final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::string text;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t value) override { return number(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return number(std::to_string(value)); }
    bool number_float(number_float_t, const string_t& raw) override { return number(raw); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t& key) override {
        // Depth 1 is the message object itself, so an "id" inside params does not count.
        atID_ = depth_ == 1 && key == "id";
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool scalar() {
        atID_ = false;
        return true;
    }
    bool number(std::string spelled) {
        // The flag is dropped after one value, so only the number directly following the key is
        // taken.
        if (atID_) text = std::move(spelled);
        atID_ = false;
        return true;
    }
    bool open() {
        // Clearing the flag here keeps {"id":[5]} from yielding 5.
        atID_ = false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    int depth_ = 0;
    bool atID_ = false;
};

// The id as it came, as JSON text. Strings and integers below 2^53 are exact in a JSONValue;
// other numbers are spelled as the line spells them.
std::string idText(const JSONValue& id, std::string_view line) {
    if (const auto* number = id.numberValue()) {
        // 9007199254740993 has no exact double and would come back as 9007199254740992, so the
        // line is parsed a second time for its own digits. A fraction such as 1.50 keeps its
        // trailing zero the same way. Other ids skip that second parse.
        if (std::trunc(*number) != *number || std::fabs(*number) >= 9007199254740992.0) {
            IDNumberText finder;
            if (nlohmann::json::sax_parse(line.begin(), line.end(), &finder) && !finder.text.empty()) return finder.text;
        }
    }
    return id.jsonString();
}

// The top-level "id" of a message too long to keep, found in its bytes as they pass: follows
// nesting, strings and escapes, and keeps only the id's own text.
class PassingID {
public:
    // All state lives in the members, so a message may be split anywhere, even inside a key or
    // between a backslash and the character it escapes.
    void feed(std::string_view bytes) {
        for (const char byte : bytes) step(byte);
    }

    // The id as JSON text when the message is an object whose id is a string or a number
    // (numbers spelled as they came), else null.
    std::string text() const {
        if (!found_) return nullID;
        try {
            // The captured bytes are raw and may be malformed, so they are parsed before being
            // echoed. Anything that fails to parse, or is not a string or number, becomes null.
            const auto id = JSONValue::parse(*found_);
            if (id.stringValue()) return id.jsonString();
            if (id.numberValue()) {
                // Capture starts right after the colon, so "id": 7 , is held with blanks on both
                // sides and trimmed to 7. The parse has already shown there is a digit to find.
                const auto first = found_->find_first_not_of(" \t\r\n");
                return found_->substr(first, found_->find_last_not_of(" \t\r\n") - first + 1);
            }
        } catch (const olvani::DecodingError&) {
        }
        return nullID;
    }

private:
    // Longest key or id kept; longer ones are not ids the server answers to.
    static constexpr std::size_t keptBytes = 4096;

    void step(char byte) {
        if (notObject_) return;
        // Capture must see the byte before the state changes: both quotes of a string id are then
        // kept, and a comma inside it is still known to be in a string. The colon that switches
        // capturing on is not captured itself.
        if (capturing_) capture(byte);
        if (inString_) {
            if (escaped_) {
                escaped_ = false;
            } else if (byte == '\\') {
                escaped_ = true;
            } else if (byte == '"') {
                inString_ = false;
                if (inKey_) endKey();
                return;
            }
            if (inKey_ && key_.size() <= keptBytes) key_.push_back(byte);
            return;
        }
        switch (byte) {
        case '"':
            if (depth_ == 0) notObject_ = true;
            inString_ = true;
            // A string at depth 1 may be a key or a value; expectingKey_ tells them apart. It is
            // set by the opening brace and by each comma at that depth, and cleared when a key
            // ends.
            inKey_ = depth_ == 1 && expectingKey_;
            key_.clear();
            break;
        case '{':
        case '[':
            if (depth_ == 0 && byte == '[') notObject_ = true;
            ++depth_;
            expectingKey_ = depth_ == 1;
            break;
        case '}':
        case ']':
            if (depth_ == 0) notObject_ = true;
            // The last member has no comma after it, so the closing brace ends its value. This
            // must happen before depth_ drops.
            if (depth_ == 1) endValue();
            --depth_;
            break;
        case ',':
            if (depth_ == 1) {
                endValue();
                expectingKey_ = true;
            }
            break;
        case ':':
            if (depth_ == 1 && keyIsID_) {
                capturing_ = true;
                value_.clear();
            }
            keyIsID_ = false;
            break;
        case ' ': case '\t': case '\r': case '\n':
            break;
        default:
            if (depth_ == 0) notObject_ = true;
            break;
        }
    }

    void capture(char byte) {
        // The buffer may grow to one byte over the limit, 4097, and then stops. That extra byte is
        // how endValue tells an id that is too long from one that just fits.
        if (value_.size() > keptBytes) return;
        if (!inString_ && depth_ == 1 && (byte == ',' || byte == '}')) return;  // the id's end
        value_.push_back(byte);
    }

    void endKey() {
        inKey_ = false;
        expectingKey_ = false;
        std::string key = "\"" + key_ + "\"";
        if (key_.find('\\') != std::string::npos) {
            try {
                const auto decoded = JSONValue::parse(key);
                key = decoded.stringValue() ? "\"" + *decoded.stringValue() + "\"" : key;
            } catch (const olvani::DecodingError&) {
            }
        }
        keyIsID_ = key == "\"id\"";
    }

    void endValue() {
        if (!capturing_) return;
        capturing_ = false;
        // A later id member replaces an earlier one, unless it is over the limit, in which case
        // the earlier one stands.
        if (value_.size() <= keptBytes) found_ = value_;
    }

    int depth_ = 0;
    bool notObject_ = false;
    bool inString_ = false;
    bool escaped_ = false;
    bool inKey_ = false;
    bool expectingKey_ = false;
    bool keyIsID_ = false;
    bool capturing_ = false;
    std::string key_;
    std::string value_;
    std::optional<std::string> found_;
};

// A pipe may take only part of the bytes, so the loop resumes after what was accepted and retries
// when a signal interrupts. Any other failure drops the rest without telling the caller.
void writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) return;  // the client is gone; its input ends next
        written += static_cast<std::size_t>(step);
    }
}

}  // namespace

// Order matters: the first entry is what initialize offers when the client's version is not in the
// list.
const std::vector<std::string>& MCPServer::supportedProtocolVersions() {
    static const std::vector<std::string> versions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "2024-10-07"};
    return versions;
}

MCPServer::MCPServer(std::string version, CallFunction call, InitializeHook initializeHook, std::size_t maximumMessageLength)
    : version_(std::move(version)),
      call_(std::move(call)),
      initializeHook_(std::move(initializeHook)),
      maximumMessageLength_(maximumMessageLength) {
    // Kept as serialised text, so each tools/list reply only joins strings.
    toolsListResult_ = JSONValue(JSONValue::Object{{"tools", VodazMCP::tools()}}).jsonString();
}

void MCPServer::run(int input, int output) {
    output_ = output;
    // A message too long to keep is answered with an error, and the next one is read.
    constexpr std::size_t mebibyte = 1024 * 1024;
    // A limit of 8388608 reads as "8 MiB", while 1000 reads as "1000 bytes".
    const std::string tooLong = "Invalid Request: the message is longer than " +
                                (maximumMessageLength_ % mebibyte == 0 ? std::to_string(maximumMessageLength_ / mebibyte) + " MiB"
                                                                       : std::to_string(maximumMessageLength_) + " bytes");
    PassingID overlongID;
    olvani::LineReader reader(input, maximumMessageLength_, [&](std::string_view piece, bool last) {
        // The final piece is fed before the reply is made, since the id may be the last member.
        // The scanner is then reset so nothing carries over to the next long message.
        overlongID.feed(piece);
        if (!last) return;
        replyError(overlongID.text(), invalidRequest, tooLong);
        overlongID = {};
    });
    while (auto line = reader.readLine()) handleLine(*line);
}

void MCPServer::holdOutput() {
    // Waits for a write in progress, then never unlocks. Any later write blocks forever, so call
    // this only when the process is about to end.
    outputLock_.lock();
}

void MCPServer::write(const std::string& message) {
    std::lock_guard guard(outputLock_);
    // The newline goes out under the same lock as the message, so no other reply can land between
    // them.
    writeAll(output_, message + "\n");
}

// The id must already be valid JSON text, quotes included for a string, because it is not escaped
// here.
void MCPServer::reply(const std::string& id, const JSONValue& result) {
    write(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result.jsonString() + "}");
}

void MCPServer::replyError(const std::string& id, int code, const std::string& message) {
    write(R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":)" +
          JSONValue(JSONValue::Object{{"code", code}, {"message", message}}).jsonString() + "}");
}

// Checks run from the outside in: parse, object, id, response, envelope, params, then method. The
// id is worked out early so that the later errors can carry it.
void MCPServer::handleLine(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    JSONValue message;
    try {
        message = JSONValue::parse(line);
    } catch (const olvani::DecodingError&) {
        replyError(nullID, parseError, "Parse error");
        return;
    }
    if (!message.objectValue()) {
        replyError(nullID, invalidRequest, "Invalid Request");
        return;
    }
    const auto* idValue = message["id"];
    const bool hasID = idValue != nullptr;
    // An id of another type, such as true, is answered as an invalid request with a null id.
    const bool validID = hasID && (idValue->stringValue() || idValue->numberValue());
    const std::string id = validID ? idText(*idValue, line) : nullID;
    const auto* method = message["method"];
    // Tested before the envelope check, which would otherwise answer a response with an error.
    if (!method && (message["result"] || message["error"])) return;  // a response: we send no requests
    const auto* jsonrpc = message["jsonrpc"];
    if (!jsonrpc || *jsonrpc != JSONValue("2.0") || !method || !method->stringValue() || (hasID && !validID)) {
        replyError(id, invalidRequest, "Invalid Request");
        return;
    }
    // Reached only by well-formed messages; a malformed one without an id has already been
    // answered with a null id.
    if (!hasID) return;  // a notification: never answered

    const auto& name = *method->stringValue();
    static const JSONValue noParams = JSONValue::Object{};
    const auto* paramsValue = message["params"];
    if (paramsValue && !paramsValue->isNull() && !paramsValue->objectValue()) {
        replyError(id, invalidParams, "Invalid params: params must be an object");
        return;
    }
    const JSONValue& params = paramsValue && paramsValue->objectValue() ? *paramsValue : noParams;

    if (name == "initialize") {
        const auto& versions = supportedProtocolVersions();
        // A client asking for "2025-03-26" gets it back; an unlisted or absent version gets the
        // first entry, "2025-11-25".
        std::string protocolVersion = versions.front();
        if (const auto* requested = params["protocolVersion"]; requested && requested->stringValue()) {
            if (std::find(versions.begin(), versions.end(), *requested->stringValue()) != versions.end()) {
                protocolVersion = *requested->stringValue();
            }
        }
        reply(id, JSONValue::Object{
                      {"protocolVersion", protocolVersion},
                      {"capabilities", JSONValue::Object{{"tools", JSONValue::Object{{"listChanged", false}}}}},
                      {"serverInfo", JSONValue::Object{{"name", VodazMCP::serverName}, {"version", version_}}},
                      {"instructions", VodazMCP::instructions()},
                  });
        std::string label;
        if (const auto* client = params["clientInfo"]) {
            if (const auto* title = (*client)["title"]; title && title->stringValue()) {
                label = *title->stringValue();
            } else if (const auto* clientName = (*client)["name"]; clientName && clientName->stringValue()) {
                label = *clientName->stringValue();
            }
        }
        // Runs after the reply is written, so the hook cannot delay the initialize answer.
        if (!label.empty() && initializeHook_) initializeHook_(label);
    } else if (name == "ping") {
        reply(id, JSONValue::Object{});
    } else if (name == "tools/list") {
        write(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + toolsListResult_ + "}");
    } else if (name == "tools/call") {
        callTool(id, params);
    } else {
        replyError(id, methodNotFound, "Method not found: " + name);
    }
}

void MCPServer::callTool(const std::string& id, const JSONValue& params) {
    const auto* nameValue = params["name"];
    if (!nameValue || !nameValue->stringValue()) {
        replyError(id, invalidParams, "Invalid params: name must be a string");
        return;
    }
    const auto* argumentsValue = params["arguments"];
    if (argumentsValue && !argumentsValue->isNull() && !argumentsValue->objectValue()) {
        replyError(id, invalidParams, "Invalid params: arguments must be an object");
        return;
    }
    const std::string name = *nameValue->stringValue();
    // An unknown tool is reported as a tool result, not as a JSON-RPC error, unlike the malformed
    // params above. No thread is started for it.
    if (!olvani::AgentToolCatalog::tool(name)) {
        reply(id, VodazMCP::toolResult(olvani::AgentResponse::error(0, "Unknown tool: " + name)));
        return;
    }
    JSONValue arguments = argumentsValue && argumentsValue->objectValue() ? *argumentsValue : JSONValue::Object{};
    // The thread owns copies of the id, name and arguments, because the parsed message is gone
    // once handleLine returns. It is detached and uses this, so the server must outlive every
    // call. An exception leaving the lambda would end the process, so call_ must not throw.
    std::thread([this, id, name, arguments = std::move(arguments)] {
        reply(id, VodazMCP::toolResult(call_(name, arguments)));
    }).detach();
}

}  // namespace vodaz
