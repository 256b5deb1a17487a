#pragma once

// The shared JSON writer of the agent protocol. Every line on the agent socket and every
// tool reply is written by one of these.
//
// Shared settings: members in ascending order of their keys' UTF-8 bytes; "/" written as
// itself; strings as UTF-8 with only the quotation mark, the reverse solidus and control
// characters escaped; an integral number below 2^53 in magnitude as a plain integer ("2",
// "-3", "100000"), any other number in the shortest form that reads back as the same double;
// a non-finite number makes writing fail. Bytes that are not UTF-8 (a Linux file name may
// hold any) are written as U+FFFD, so writing a text never fails and every line stays JSON.
//
// The default layout is compact. `prettyPrinted` puts every member and element on its own
// line, indented two spaces a level, as `"key": value`, with no line break after the end.

#include <string>
#include <string_view>

namespace olvani {

class JSONValue;

class JSONEncoder {
public:
    bool prettyPrinted = false;

    // Throws EncodingError when the value holds a non-finite number.
    std::string encode(const JSONValue& value) const;
    void encode(const JSONValue& value, std::string& output) const;
};

// A fresh writer with the shared settings; the caller may change its own copy.
JSONEncoder makeJSONEncoder();

// `text` as a JSON string literal, quotes included, as the shared writer writes it.
void appendJSONString(std::string_view text, std::string& output);

}  // namespace olvani
