#pragma once

#include <cstddef>
#include <string_view>

namespace olvani {

// Length of the well-formed UTF-8 sequence that starts `bytes` (no overlong forms, no
// surrogates, nothing above U+10FFFF); when there is none, minus the length of its longest
// valid prefix, at least one byte: the maximal part that stands for one U+FFFD.
int utf8SequenceLength(const unsigned char* bytes, std::size_t available) noexcept;

bool isValidUTF8(std::string_view text) noexcept;

}  // namespace olvani
