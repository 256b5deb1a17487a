#pragma once

// One list of a value type's fields (JSON key and member) drives its writer, its strict reader
// and its hash, so the three cannot drift apart. Include from .cpp files only.
//
//   template <> struct FieldList<Sharpening> {
//       static constexpr auto fields = std::make_tuple(Field{"amount", &Sharpening::amount}, ...);
//   };
//
// Optional members are left out when absent and read as absent when missing or null; every
// other member is required.

#include <cstddef>
#include <optional>
#include <tuple>

#include "recipe/Hashing.h"
#include "recipe/JSONCoding.h"

namespace veldra {

template <typename T>
struct FieldList;

template <typename Owner, typename Member>
struct Field {
    const char* key;
    Member Owner::*member;
};
// Spelled out for compilers without deduction for aggregates (clang before 17, which builds the
// fuzz targets).
template <typename Owner, typename Member>
Field(const char*, Member Owner::*) -> Field<Owner, Member>;

namespace fields {

template <typename T>
void write(JSON& object, const char* key, const T& value) {
    object[key] = coding::encode(value);
}

template <typename T>
void write(JSON& object, const char* key, const std::optional<T>& value) {
    coding::putOptional(object, key, value);
}

template <typename T>
void read(const JSON& object, const char* key, T& value) {
    value = coding::required<T>(object, key);
}

template <typename T>
void read(const JSON& object, const char* key, std::optional<T>& value) {
    value = coding::optional<T>(object, key);
}

} // namespace fields

template <typename T>
JSON encodeFields(const T& value) {
    JSON object = JSON::object();
    std::apply([&](const auto&... field) { (fields::write(object, field.key, value.*(field.member)), ...); },
               FieldList<T>::fields);
    return object;
}

template <typename T>
T decodeFields(const JSON& object) {
    coding::requireObject(object);
    T value{};
    std::apply([&](const auto&... field) { (fields::read(object, field.key, value.*(field.member)), ...); },
               FieldList<T>::fields);
    return value;
}

template <typename T>
std::size_t hashFields(const T& value) {
    std::size_t seed = 0;
    std::apply([&](const auto&... field) { (hashInto(seed, value.*(field.member)), ...); }, FieldList<T>::fields);
    return seed;
}

} // namespace veldra
