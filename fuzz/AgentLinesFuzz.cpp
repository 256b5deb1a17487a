// The agent socket's reader and records from hostile bytes: the line reader splits the stream
// (overlong lines included) so that every byte comes back once and in order; every line that
// reads as a JSON value writes out and reads back the same; request and response records read
// back as they were written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "Olvani/AgentRequest.h"
#include "Olvani/AgentResponse.h"
#include "Olvani/JSONValue.h"
#include "Olvani/LineSocket.h"

namespace {

template <typename Record>
void roundTrip(std::string_view line) {
    try {
        const auto record = olvani::decodeJSON<Record>(line);
        if (olvani::decodeJSON<Record>(olvani::encodeJSON(record)) != record) __builtin_trap();
    } catch (const olvani::DecodingError&) {
    }
}

void readRecords(std::string_view line) {
    try {
        const auto value = olvani::JSONValue::parse(line);
        if (olvani::JSONValue::parse(value.jsonString()) != value) __builtin_trap();
    } catch (const olvani::DecodingError&) {
    }
    roundTrip<olvani::AgentRequest>(line);
    roundTrip<olvani::AgentResponse>(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the longest line kept, up to the reader's chunk of 64 KiB.
    const std::size_t maximum = 1 + std::size_t{data[0]} * 257;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    const int fd = ::memfd_create("agent-lines", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (::write(fd, stream.data(), stream.size()) != static_cast<ssize_t>(stream.size()) || ::lseek(fd, 0, SEEK_SET) != 0) {
        std::abort();
    }
    std::string rebuilt;
    olvani::LineReader reader(fd, maximum, [&](std::string_view piece, bool last) {
        rebuilt.append(piece);
        if (last) rebuilt.push_back('\n');
    });
    while (const auto line = reader.readLine()) {
        if (line->size() > maximum) __builtin_trap();
        rebuilt.append(*line).push_back('\n');
        readRecords(*line);
    }
    ::close(fd);
    const bool endsWithNewline = stream.empty() || stream.back() == '\n';
    if (rebuilt != (endsWithNewline ? std::string(stream) : std::string(stream) + "\n")) __builtin_trap();
    return 0;
}
