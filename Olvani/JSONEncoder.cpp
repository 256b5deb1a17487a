/*
 * Turns a JSONValue tree into JSON text by appending to one output string. Both encode overloads
 * end in appendValue, which walks the tree depth first, passing numbers to appendNumber and
 * strings and keys to appendJSONString. Object members come out in the map's own order, so nothing
 * is sorted here. A non-finite number throws from inside the walk, and text appended before it
 * stays in the output string.
 */
#include "Olvani/JSONEncoder.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "Olvani/JSONValue.h"
#include "Olvani/UTF8.h"

namespace olvani {

namespace {

// Below this limit a whole double fits std::int64_t, so the cast in appendNumber neither rounds
// nor overflows.
constexpr double exactIntegerLimit = 9007199254740992.0;  // 2^53

void appendNumber(double number, std::string& output) {
    if (!std::isfinite(number)) {
        throw EncodingError("Unable to encode " + std::string(std::isnan(number) ? "NaN" : "an infinity") +
                            " directly in JSON.");
    }
    char digits[32];
    std::to_chars_result written;
    // Whole numbers take the integer overload because the shortest form of a double may use an
    // exponent: 100000.0 would come out as 1e+05. The cast also turns -0.0 into 0.
    if (std::trunc(number) == number && std::fabs(number) < exactIntegerLimit) {
        written = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(number));
    } else {
        written = std::to_chars(digits, digits + sizeof digits, number);
    }
    output.append(digits, written.ptr);
}

void appendIndent(int depth, std::string& output) {
    output.push_back('\n');
    output.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void appendValue(const JSONValue& value, bool pretty, int depth, std::string& output) {
    switch (value.kind()) {
    case JSONValue::Kind::boolean:
        output += *value.boolValue() ? "true" : "false";
        return;
    case JSONValue::Kind::number:
        appendNumber(*value.numberValue(), output);
        return;
    case JSONValue::Kind::string:
        appendJSONString(*value.stringValue(), output);
        return;
    case JSONValue::Kind::null:
        output += "null";
        return;
    case JSONValue::Kind::array: {
        const auto& array = *value.arrayValue();
        output.push_back('[');
        bool first = true;
        for (const auto& element : array) {
            if (!first) output.push_back(',');
            first = false;
            if (pretty) appendIndent(depth + 1, output);
            appendValue(element, pretty, depth + 1, output);
        }
        // The closing bracket moves to its own line only after an element was written, so an empty
        // array stays [] in both layouts.
        if (pretty && !array.empty()) appendIndent(depth, output);
        output.push_back(']');
        return;
    }
    case JSONValue::Kind::object: {
        const auto& object = *value.objectValue();
        output.push_back('{');
        bool first = true;
        for (const auto& [key, member] : object) {
            if (!first) output.push_back(',');
            first = false;
            if (pretty) appendIndent(depth + 1, output);
            appendJSONString(key, output);
            output += pretty ? ": " : ":";
            appendValue(member, pretty, depth + 1, output);
        }
        if (pretty && !object.empty()) appendIndent(depth, output);
        output.push_back('}');
        return;
    }
    }
}

}  // namespace

// Copies unescaped stretches in one go: runStart marks the first byte not yet copied, and text is
// appended only when a byte needs replacing or the input ends. For a"b the run a is copied, then
// the escaped quote, runStart becomes 2, and the last append adds b.
void appendJSONString(std::string_view text, std::string& output) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    output.reserve(output.size() + size + 2);
    output.push_back('"');
    std::size_t runStart = 0;
    std::size_t index = 0;
    while (index < size) {
        const unsigned char byte = bytes[index];
        if (byte >= 0x20 && byte != '"' && byte != '\\' && byte < 0x80) {
            ++index;
            continue;
        }
        if (byte >= 0x80) {
            // A positive length is a valid sequence that stays in the run; otherwise its magnitude
            // is the number of bytes one U+FFFD replaces. It must not be zero, or the loop would
            // stop advancing.
            const int length = utf8SequenceLength(bytes + index, size - index);
            if (length > 0) {
                index += static_cast<std::size_t>(length);
                continue;
            }
            output.append(text.data() + runStart, index - runStart);
            output += "\xEF\xBF\xBD";
            index += static_cast<std::size_t>(-length);
            runStart = index;
            continue;
        }
        output.append(text.data() + runStart, index - runStart);
        switch (byte) {
        case '"': output += "\\\""; break;
        case '\\': output += "\\\\"; break;
        case '\n': output += "\\n"; break;
        case '\r': output += "\\r"; break;
        case '\t': output += "\\t"; break;
        case '\b': output += "\\b"; break;
        case '\f': output += "\\f"; break;
        default:
            output += "\\u00";
            output.push_back(hex[byte >> 4]);
            output.push_back(hex[byte & 0xF]);
        }
        ++index;
        runStart = index;
    }
    output.append(text.data() + runStart, size - runStart);
    output.push_back('"');
}

std::string JSONEncoder::encode(const JSONValue& value) const {
    std::string output;
    encode(value, output);
    return output;
}

void JSONEncoder::encode(const JSONValue& value, std::string& output) const {
    appendValue(value, prettyPrinted, 0, output);
}

JSONEncoder makeJSONEncoder() {
    return JSONEncoder{};
}

}  // namespace olvani
