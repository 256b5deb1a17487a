#pragma once

// JSON coding of the edit model's values. Include this only from .cpp files: value headers
// declare their to_json/from_json with <nlohmann/json_fwd.hpp> and stay light.
//
// Rules shared by every reader and writer here:
// - A strict read (`required`) needs the key, with a non-null value of the right JSON type.
// - A tolerant read (`optional`) treats a missing key and null alike; a value of the wrong
//   type still fails.
// - Reals read from any JSON number; integers from integral numbers only.
// - Writing a NaN or an infinity throws EncodingError: JSON cannot hold them, and nlohmann
//   would silently write null.
// - Failures are DecodingError / EncodingError; nlohmann's own exceptions never escape.

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "recipe/RawValue.h"
#include "recipe/UUID.h"

namespace veldra {

using JSON = nlohmann::json;

class DecodingError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    // `path` is where the value sits from the outermost value read ("light.exposure",
    // "masks[0].name"); empty means the key alone.
    DecodingError(Kind kind, std::string key, const std::string& description, std::string path = {});

    Kind kind() const noexcept { return kind_; }
    // The innermost key being read when the failure happened; empty for a bare value.
    const std::string& key() const noexcept { return key_; }
    // The keys and array indices leading to the failing value; empty for a bare value.
    const std::string& path() const noexcept { return path_.empty() ? key_ : path_; }
    // The failure without its place.
    const std::string& description() const noexcept { return description_; }
    // The same failure one level further out, under `key` or at array index `index`.
    DecodingError within(std::string_view key) const;
    DecodingError atIndex(std::size_t index) const;

private:
    Kind kind_;
    std::string key_;
    std::string description_;
    std::string path_;
};

class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace coding {

double decodeDouble(const JSON& value);
std::int64_t decodeInt(const JSON& value);
bool decodeBool(const JSON& value);
std::string decodeString(const JSON& value);
UUID decodeUUID(const JSON& value);
// Fails with typeMismatch unless the value is an object.
const JSON& requireObject(const JSON& value);
const JSON& requireArray(const JSON& value);

[[noreturn]] void throwTypeMismatch(const JSON& value, const char* expected);

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// Reads one JSON value as a T: numbers, bools, text, UUIDs, text enumerations, lists of any
// of these, and every type with a from_json(const JSON&, T&) found by argument lookup.
template <typename T>
T decode(const JSON& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return decodeBool(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(decodeDouble(value));
    } else if constexpr (std::is_integral_v<T>) {
        const auto number = decodeInt(value);
        if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (number > 0 &&
             static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "Number does not fit");
        return static_cast<T>(number);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return decodeString(value);
    } else if constexpr (std::is_same_v<T, UUID>) {
        return decodeUUID(value);
    } else if constexpr (RawRepresentable<T>) {
        const auto text = decodeString(value);
        if (auto item = fromRawValue<T>(text)) return *item;
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "Cannot initialize from invalid value " + text);
    } else if constexpr (IsVector<T>::value) {
        T items;
        std::size_t index = 0;
        for (const auto& element : requireArray(value)) {
            try {
                items.push_back(decode<typename T::value_type>(element));
            } catch (const DecodingError& error) {
                throw error.atIndex(index);
            }
            ++index;
        }
        return items;
    } else {
        T item{};
        from_json(value, item);
        return item;
    }
}

// The value under `key`, which must be present and not null.
const JSON& requiredValue(const JSON& object, std::string_view key);
// The value under `key`, or nothing when the key is missing or null.
const JSON* optionalValue(const JSON& object, std::string_view key);

// Adds the key to the place of a failure raised while reading its value.
template <typename F>
auto withKey(std::string_view key, F&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const DecodingError& error) {
        throw error.within(key);
    }
}

template <typename T>
T required(const JSON& object, std::string_view key) {
    const JSON& value = requiredValue(object, key);
    return withKey(key, [&] { return decode<T>(value); });
}

template <typename T>
std::optional<T> optional(const JSON& object, std::string_view key) {
    const JSON* value = optionalValue(object, key);
    if (!value) return std::nullopt;
    return withKey(key, [&] { return decode<T>(*value); });
}

template <typename T>
T optional(const JSON& object, std::string_view key, T fallback) {
    auto value = optional<T>(object, key);
    return value ? std::move(*value) : std::move(fallback);
}

// A real as JSON; whole values within 2^53 are written without a fraction (5500, not 5500.0).
JSON encodeDouble(double value);

// Writes one C++ value as JSON; the counterpart of decode.
template <typename T>
JSON encode(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return JSON(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return encodeDouble(static_cast<double>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return JSON(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return JSON(value);
    } else if constexpr (std::is_same_v<T, UUID>) {
        return JSON(value.uuidString());
    } else if constexpr (RawRepresentable<T>) {
        return JSON(rawValue(value));
    } else if constexpr (IsVector<T>::value) {
        JSON items = JSON::array();
        for (const auto& item : value) items.push_back(encode(item));
        return items;
    } else {
        JSON json;
        to_json(json, value);
        return json;
    }
}

// Leaves the key out when the value is absent.
template <typename T>
void putOptional(JSON& object, const std::string& key, const std::optional<T>& value) {
    if (value) object[key] = encode(*value);
}

} // namespace coding

// Deepest nesting of arrays and objects that any reader here accepts. Copying, comparing and
// writing a JSON value recurse once per level, so a deeper value from outside could overflow the
// stack; it is refused before anything copies it.
inline constexpr int maximumJSONNesting = 512;

// Throws a dataCorrupted DecodingError when the value nests arrays or objects deeper than
// maximumJSONNesting (a bare [] is one level). Walks the value without recursion.
void requireNestingWithinLimit(const JSON& value);

// Merges a stored JSON value over a template: objects key by key and recursively; any other
// stored value (arrays included) replaces the template's value whole. Both values must be
// within maximumJSONNesting (else a dataCorrupted DecodingError).
JSON deepMerge(const JSON& templateValue, const JSON& stored);

// Parses bytes as JSON (an object or array at the top); a parse failure, and text nested deeper
// than maximumJSONNesting, are dataCorrupted DecodingErrors. The depth is checked on the text
// before parsing, so hostile nesting costs one pass over the bytes.
JSON parseJSON(std::string_view bytes);

// The text of stored files: UTF-8, keys sorted at every level, indented by two spaces. Throws
// EncodingError when a string is not valid UTF-8.
std::string prettyJSONText(const JSON& value);

} // namespace veldra
