#pragma once

// The error an agent tool throws to answer the agent: `message` is the complete text it
// receives, unchanged.

#include <stdexcept>
#include <string>

namespace vodaz {

class AgentToolError : public std::runtime_error {
public:
    explicit AgentToolError(const std::string& message) : std::runtime_error(message) {}

    std::string message() const { return what(); }
};

} // namespace vodaz
