#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veldra {

// A 128-bit identifier, written as 8-4-4-4-12 upper-case hex digits.
class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // A random (version 4) identifier from the kernel's random source.
    UUID();
    explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // Parses the 36-character form in either case; nothing for any other text.
    static std::optional<UUID> fromString(std::string_view text);

    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    Bytes bytes_;
};

// Fills a buffer with random bytes from getrandom(); throws std::system_error when the
// kernel cannot supply them.
void fillRandomBytes(void* buffer, std::size_t count);

} // namespace veldra

template <>
struct std::hash<veldra::UUID> {
    std::size_t operator()(const veldra::UUID& id) const noexcept;
};
