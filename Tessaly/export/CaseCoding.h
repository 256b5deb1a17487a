#pragma once

// Stored enumerations that carry data are objects with exactly one key, the case name, holding
// an object of the case's fields ("_0" for a single unlabelled field): {"longEdge": {"_0": 2048}}.
// Include from .cpp files only.

#include <initializer_list>
#include <string>
#include <string_view>

#include "recipe/JSONCoding.h"

namespace tessaly::coding {

using veldra::JSON;

// The one case key of the object among `cases`; keys naming no case are not counted. Throws a
// typeMismatch DecodingError "Invalid number of keys found, expected one." for none or several.
std::string singleCaseKey(const JSON& object, std::initializer_list<std::string_view> cases);

// The case object under `key`, which must be an object.
const JSON& caseFields(const JSON& object, std::string_view key);

// {"<name>": fields}
JSON caseObject(std::string_view name, JSON fields = JSON::object());

} // namespace tessaly::coding
