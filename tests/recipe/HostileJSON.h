#pragma once

// Deeply nested JSON text, and the check that a reader refuses it with the nesting error.

#include <gtest/gtest.h>

#include <string>

#include "recipe/JSONCoding.h"

namespace veldra::testing {

// `levels` arrays around `inner` (nothing when empty).
inline std::string nestedArrays(int levels, const std::string& inner = {}) {
    return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
}

// `levels` objects, each the only value of the key "a" of the one around it; 0 at the centre.
inline std::string nestedObjects(int levels) {
    std::string text;
    for (int level = 0; level < levels; ++level) text += R"({"a":)";
    return text + "0" + std::string(static_cast<std::size_t>(levels), '}');
}

template <typename F>
void expectTooDeep(F&& read) {
    try {
        read();
        ADD_FAILURE() << "read a value nested too deeply";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_NE(std::string(error.what()).find("deeper than 512 levels"), std::string::npos) << error.what();
    }
}

} // namespace veldra::testing
