/*
 * Reads and writes enumeration cases stored as one-key objects: singleCaseKey finds the case,
 * caseFields fetches its fields, and caseObject builds the same shape for writing.
 */
#include "Tessaly/export/CaseCoding.h"

namespace tessaly::coding {

std::string singleCaseKey(const JSON& object, std::initializer_list<std::string_view> cases) {
    veldra::coding::requireObject(object);
    std::string found;
    int count = 0;
    // Unknown keys pass uncounted, so an object with keys a and x, read with cases a and b, yields
    // a.
    for (const auto name : cases) {
        if (object.contains(name)) {
            found = std::string(name);
            ++count;
        }
    }
    if (count != 1)
        throw veldra::DecodingError(veldra::DecodingError::Kind::typeMismatch, {},
                                    "Invalid number of keys found, expected one.");
    return found;
}

// The result refers into object, which has to outlive it.
const JSON& caseFields(const JSON& object, std::string_view key) {
    const JSON& fields = veldra::coding::requiredValue(object, key);
    return veldra::coding::withKey(key, [&]() -> const JSON& { return veldra::coding::requireObject(fields); });
}

JSON caseObject(std::string_view name, JSON fields) {
    JSON object = JSON::object();
    object[std::string(name)] = std::move(fields);
    return object;
}

} // namespace tessaly::coding
