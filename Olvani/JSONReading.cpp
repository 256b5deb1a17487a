/*
 * Takes typed values out of a JSONValue and reports a mismatch as a DecodingError. requireObject
 * yields the object that required and optional search, and a member found there can go to one of
 * the read functions. Returned references and pointers lead into the caller's value, which must
 * outlive them; strings, flags and integers are copies.
 */
#include "Olvani/JSONReading.h"

#include <cmath>

namespace olvani::reading {

namespace {

const char* kindName(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::boolean: return "a boolean";
    case JSONValue::Kind::number: return "a number";
    case JSONValue::Kind::string: return "a string";
    case JSONValue::Kind::array: return "an array";
    case JSONValue::Kind::object: return "an object";
    case JSONValue::Kind::null: return "null";
    }
    return "a value";
}

}  // namespace

void throwTypeMismatch(const JSONValue& found, std::string_view expected) {
    throw DecodingError(DecodingError::Kind::typeMismatch, "Expected to decode " + std::string(expected) +
                                                               " but found " + kindName(found) + " instead.");
}

const JSONValue::Object& requireObject(const JSONValue& value) {
    if (const auto* object = value.objectValue()) return *object;
    // The helper is declared noreturn, so control cannot run off the end of this function.
    throwTypeMismatch(value, "Dictionary");
}

const JSONValue::Array& requireArray(const JSONValue& value) {
    if (const auto* array = value.arrayValue()) return *array;
    throwTypeMismatch(value, "Array");
}

std::string readString(const JSONValue& value) {
    if (const auto* text = value.stringValue()) return *text;
    throwTypeMismatch(value, "String");
}

bool readBool(const JSONValue& value) {
    if (const auto* flag = value.boolValue()) return *flag;
    throwTypeMismatch(value, "Bool");
}

// Accepts only whole numbers in range: 3.0 gives 3, 3.5 throws. NaN fails the trunc comparison
// because it equals nothing, and the infinities fail the range tests, so the final cast is always
// defined.
std::int64_t readInt64(const JSONValue& value) {
    const auto* number = value.numberValue();
    if (!number) throwTypeMismatch(value, "Int64");
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (std::trunc(*number) != *number || *number < -9223372036854775808.0 || *number >= 9223372036854775808.0) {
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            "Parsed JSON number <" + value.jsonString() + "> does not fit in Int64.");
    }
    return static_cast<std::int64_t>(*number);
}

// A missing key and a null member throw different error kinds. The end test must come first, since
// found cannot be dereferenced otherwise.
const JSONValue& required(const JSONValue::Object& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw DecodingError(DecodingError::Kind::keyNotFound,
                            "No value associated with key \xE2\x80\x9C" + std::string(key) + "\xE2\x80\x9D.");
    }
    if (found->second.isNull()) {
        throw DecodingError(DecodingError::Kind::valueNotFound,
                            "Expected a value for key \xE2\x80\x9C" + std::string(key) + "\xE2\x80\x9D but found null instead.");
    }
    return found->second;
}

// Treats an explicit null like a missing key, unlike JSONValue's operator[], which returns a
// pointer to the null member.
const JSONValue* optional(const JSONValue::Object& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->second.isNull()) return nullptr;
    return &found->second;
}

}  // namespace olvani::reading
