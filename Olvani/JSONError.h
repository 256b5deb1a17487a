#pragma once

// Failures of reading and writing agent-protocol JSON. The description is what a caller may
// quote to an agent unchanged.

#include <stdexcept>
#include <string>

namespace olvani {

class DecodingError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    DecodingError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Writing fails only for a number JSON cannot hold (NaN, infinities).
class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace olvani
