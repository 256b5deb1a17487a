#pragma once

// Strict reading of record fields from a JSONValue: a required key must be there, not null,
// and of the right JSON type. Failures are DecodingErrors that name the key.

#include <cstdint>
#include <string>
#include <string_view>

#include "Olvani/JSONValue.h"

namespace olvani::reading {

const JSONValue::Object& requireObject(const JSONValue& value);
const JSONValue::Array& requireArray(const JSONValue& value);
std::string readString(const JSONValue& value);
bool readBool(const JSONValue& value);
// An integral number within the 64-bit range.
std::int64_t readInt64(const JSONValue& value);

// The member, present and not null.
const JSONValue& required(const JSONValue::Object& object, std::string_view key);
// The member, or nullptr when missing or null.
const JSONValue* optional(const JSONValue::Object& object, std::string_view key);

[[noreturn]] void throwTypeMismatch(const JSONValue& found, std::string_view expected);

}  // namespace olvani::reading
