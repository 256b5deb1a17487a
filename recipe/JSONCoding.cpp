/*
 * Reads JSON text into checked values, writes values back, and records where a read failed.
 * parseJSON measures nesting on the raw text before the parser builds anything; the scalar
 * decoders then check one value each and throw errors that carry no place. On the way out, withKey
 * and the list reader catch such an error and rethrow the copy made by within() or atIndex(), so
 * the path grows at its front. deepMerge checks the depth of both values first, because merge
 * recurses.
 */
#include "recipe/JSONCoding.h"

#include <cmath>

namespace veldra {

namespace {
std::string describe(const std::string& key, const std::string& description) {
    return key.empty() ? description : description + " (key \"" + key + "\")";
}

const char* typeName(const JSON& value) { return value.type_name(); }
} // namespace

// The base class is initialised first, so describe() still reads key and path before they are
// moved into the members.
DecodingError::DecodingError(Kind kind, std::string key, const std::string& description, std::string path)
    : std::runtime_error(describe(path.empty() ? key : path, description)), kind_(kind), key_(std::move(key)),
      description_(description), path_(std::move(path)) {}

// A missing "name" in the first element of "masks" starts with the key "name" alone, becomes
// "[0].name" through atIndex(0) and "masks[0].name" here. The key stays "name" throughout, and no
// dot is put before an index.
DecodingError DecodingError::within(std::string_view key) const {
    const auto& inner = path();
    if (inner.empty()) return DecodingError(kind_, std::string(key), description_);
    const auto separator = inner.front() == '[' ? "" : ".";
    // An element without a key of its own fails under the array's key.
    return DecodingError(kind_, key_.empty() ? std::string(key) : key_, description_,
                         std::string(key) + separator + inner);
}

DecodingError DecodingError::atIndex(std::size_t index) const {
    const auto& inner = path();
    const auto place = "[" + std::to_string(index) + "]";
    const auto separator = inner.empty() || inner.front() == '[' ? "" : ".";
    return DecodingError(kind_, key_, description_, place + separator + inner);
}

namespace coding {

void throwTypeMismatch(const JSON& value, const char* expected) {
    throw DecodingError(DecodingError::Kind::typeMismatch, {},
                        std::string("Expected ") + expected + " but found " + typeName(value));
}

double decodeDouble(const JSON& value) {
    if (!value.is_number()) throwTypeMismatch(value, "a number");
    return value.get<double>();
}

std::int64_t decodeInt(const JSON& value) {
    if (value.is_number_integer()) {
        // nlohmann parses non-negative integers as unsigned, so one above INT64_MAX must be
        // refused before the signed conversion below could turn it negative.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "Number does not fit");
        return value.get<std::int64_t>();
    }
    if (!value.is_number_float()) throwTypeMismatch(value, "an integer");
    // An integral real such as 2.0 reads as an integer; 2.5 and anything beyond 64 bits does not.
    const double number = value.get<double>();
    // The bounds are -2^63, which fits and is accepted, and 2^63, which does not. Casting a double
    // outside them, or a NaN, would be undefined behaviour.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2233720368547758e18 ||
        number >= 9.2233720368547758e18)
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "Number is not an integer");
    return static_cast<std::int64_t>(number);
}

bool decodeBool(const JSON& value) {
    if (!value.is_boolean()) throwTypeMismatch(value, "a bool");
    return value.get<bool>();
}

std::string decodeString(const JSON& value) {
    if (!value.is_string()) throwTypeMismatch(value, "a string");
    return value.get<std::string>();
}

UUID decodeUUID(const JSON& value) {
    const auto text = decodeString(value);
    if (auto id = UUID::fromString(text)) return *id;
    throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "Attempted to decode UUID from invalid UUID string");
}

const JSON& requireObject(const JSON& value) {
    if (!value.is_object()) throwTypeMismatch(value, "an object");
    return value;
}

const JSON& requireArray(const JSON& value) {
    if (!value.is_array()) throwTypeMismatch(value, "an array");
    return value;
}

// These errors name the key themselves because required() calls this outside withKey; inside it,
// the key would appear twice in the path.
const JSON& requiredValue(const JSON& object, std::string_view key) {
    requireObject(object);
    const auto found = object.find(key);
    if (found == object.end())
        throw DecodingError(DecodingError::Kind::keyNotFound, std::string(key), "No value associated with key");
    if (found->is_null())
        throw DecodingError(DecodingError::Kind::valueNotFound, std::string(key), "Expected a value but found null");
    return *found;
}

// The pointer leads into the object itself, so it is good only while the object lives and the
// entry stays in place.
const JSON* optionalValue(const JSON& object, std::string_view key) {
    requireObject(object);
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

JSON encodeDouble(double value) {
    if (!std::isfinite(value)) throw EncodingError("Unable to encode a non-finite number in JSON");
    constexpr double exactLimit = 9007199254740992.0; // 2^53
    // 5500.0 becomes the integer 5500. Negative zero stays a real because an integer would lose
    // its sign, and the magnitude limit also keeps the cast within 64 bits.
    if (std::trunc(value) == value && std::fabs(value) < exactLimit && !(value == 0 && std::signbit(value)))
        return JSON(static_cast<std::int64_t>(value));
    return JSON(value);
}

} // namespace coding

namespace {

[[noreturn]] void throwTooDeep() {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        "The given data nests arrays or objects deeper than " + std::to_string(maximumJSONNesting) +
                            " levels");
}

// Counts brackets outside strings; whether the text is otherwise valid is the parser's business.
void requireTextNestingWithinLimit(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets after it are not counted by mistake.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maximumJSONNesting) throwTooDeep();
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// Merging {"a": {"b": 5}, "d": [3]} over {"a": {"b": 1, "c": 2}} gives {"a": {"b": 5, "c": 2},
// "d": [3]}. A stored null replaces the template's value too. The recursion goes one level deeper
// per nested object, so callers must have checked the depth.
JSON merge(const JSON& templateValue, const JSON& stored) {
    if (!templateValue.is_object() || !stored.is_object()) return stored;
    JSON merged = templateValue;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        auto existing = merged.find(it.key());
        if (existing != merged.end())
            *existing = merge(*existing, it.value());
        else
            merged[it.key()] = it.value();
    }
    return merged;
}

} // namespace

void requireNestingWithinLimit(const JSON& value) {
    // The outermost value counts as level 1, which matches the count taken on the text. The stack
    // holds pointers into the value, so nothing is copied before its depth is known.
    std::vector<std::pair<const JSON*, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        // Taken by value, since pop_back destroys the entry and emplace_back may move the others.
        const auto [item, depth] = pending.back();
        pending.pop_back();
        if (!item->is_structured()) continue;
        if (depth > maximumJSONNesting) throwTooDeep();
        for (const auto& child : *item)
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
}

JSON deepMerge(const JSON& templateValue, const JSON& stored) {
    requireNestingWithinLimit(templateValue);
    requireNestingWithinLimit(stored);
    return merge(templateValue, stored);
}

JSON parseJSON(std::string_view bytes) {
    requireTextNestingWithinLimit(bytes);
    // With exceptions turned off, the parser reports bad text as a discarded value, which is
    // turned into a DecodingError below.
    JSON value = JSON::parse(bytes, nullptr, false);
    if (value.is_discarded())
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "The given data was not valid JSON");
    if (!value.is_object() && !value.is_array())
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            "JSON text did not start with array or object");
    return value;
}

std::string prettyJSONText(const JSON& value) {
    // nlohmann keeps object keys in a sorted map, so dump() already lists them in order.
    try {
        // The false keeps characters outside ASCII as UTF-8 instead of escaping them; the strict
        // handler throws on invalid bytes rather than replacing or dropping them.
        return value.dump(2, ' ', false, JSON::error_handler_t::strict);
    } catch (const JSON::type_error&) {
        // Text that is not UTF-8 (a file name from a foreign file system) cannot be stored.
        throw EncodingError("Unable to encode a string that is not valid UTF-8");
    }
}

} // namespace veldra
