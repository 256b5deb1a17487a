#pragma once

// The agent protocol's JSON document: the arguments of every request, every tool's input
// schema, and the bridge between JSON text and the protocol's records.
//
// A plain value. Every number is a double (there is no integer case); objects keep their
// members sorted by the keys' UTF-8 bytes, which is also the order the writer uses. Reading
// refuses nesting deeper than `maximumDepth` so hostile text cannot exhaust the stack.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "Olvani/JSONError.h"

namespace olvani {

class JSONValue;

// A record with a JSON form specialises this with
//   static JSONValue encode(const T&);   and   static T decode(const JSONValue&);
// decode throws DecodingError for any shape the record's reading rules refuse.
template <typename T>
struct JSONCoding;

class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    // std::string compares as unsigned bytes: UTF-8 byte order.
    using Object = std::map<std::string, JSONValue, std::less<>>;

    enum class Kind { boolean, number, string, array, object, null };

    static constexpr int maximumDepth = 512;

    JSONValue() noexcept : storage_(nullptr) {}
    JSONValue(std::nullptr_t) noexcept : storage_(nullptr) {}
    JSONValue(bool value) noexcept : storage_(value) {}
    template <typename Number>
        requires(std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool>)
    JSONValue(Number value) noexcept : storage_(static_cast<double>(value)) {}
    JSONValue(std::string value) noexcept : storage_(std::move(value)) {}
    JSONValue(std::string_view value) : storage_(std::string(value)) {}
    JSONValue(const char* value) : storage_(std::string(value)) {}
    JSONValue(Array value) noexcept : storage_(std::move(value)) {}
    JSONValue(Object value) noexcept : storage_(std::move(value)) {}

    Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    bool isNull() const noexcept { return kind() == Kind::null; }

    // The payload when the value is of that case, else nullptr.
    const bool* boolValue() const noexcept { return std::get_if<bool>(&storage_); }
    const double* numberValue() const noexcept { return std::get_if<double>(&storage_); }
    const std::string* stringValue() const noexcept { return std::get_if<std::string>(&storage_); }
    const Array* arrayValue() const noexcept { return std::get_if<Array>(&storage_); }
    const Object* objectValue() const noexcept { return std::get_if<Object>(&storage_); }
    Array* arrayValue() noexcept { return std::get_if<Array>(&storage_); }
    Object* objectValue() noexcept { return std::get_if<Object>(&storage_); }

    // The member named `key` when this is an object that holds it; nullptr otherwise (an
    // array, a scalar, null, a missing key). A member holding null is present.
    const JSONValue* operator[](std::string_view key) const noexcept;

    // Compact text with the shared settings; "null" when a number is not finite.
    std::string jsonString() const;

    // Objects merge key by key at every depth; anything else in the patch replaces whole.
    JSONValue merging(const JSONValue& patch) const;

    // One JSON text (surrounding white space allowed). Throws DecodingError.
    static JSONValue parse(std::string_view text);

    // A record's JSON form as a value: written with the shared settings and read back, so
    // the result is exactly what goes on the wire. Throws EncodingError or DecodingError.
    template <typename T>
    static JSONValue encoding(const T& record) {
        return parseChecked(JSONCoding<T>::encode(record));
    }

    // This value read as a record by the record's own rules; its error passes unchanged.
    template <typename T>
    T decoded() const {
        return JSONCoding<T>::decode(*this);
    }

    // Same case and equal payloads; numbers compare numerically (a NaN equals nothing).
    friend bool operator==(const JSONValue&, const JSONValue&) = default;

private:
    // Fails as the writer would for a non-finite number; otherwise returns the value.
    static JSONValue parseChecked(JSONValue value);

    std::variant<bool, double, std::string, Array, Object, std::nullptr_t> storage_;
};

// The description of a value is its compact JSON text.
std::ostream& operator<<(std::ostream& stream, const JSONValue& value);

// A record's JSON line, and a record read from JSON text.
template <typename T>
std::string encodeJSON(const T& record);
template <typename T>
T decodeJSON(std::string_view text) {
    return JSONCoding<T>::decode(JSONValue::parse(text));
}

}  // namespace olvani

#include "Olvani/JSONEncoder.h"

namespace olvani {

template <typename T>
std::string encodeJSON(const T& record) {
    return makeJSONEncoder().encode(JSONCoding<T>::encode(record));
}

}  // namespace olvani
