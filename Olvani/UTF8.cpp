/*
 * Checks UTF-8 by letting the lead byte fix the length and the second byte's range, then testing
 * the bytes that follow; isValidUTF8 hops from sequence to sequence until one comes back negative.
 */
#include "Olvani/UTF8.h"

namespace olvani {

int utf8SequenceLength(const unsigned char* bytes, std::size_t available) noexcept {
    const unsigned char lead = bytes[0];
    if (lead < 0x80) return 1;
    int length;
    // Lead bytes E0, ED, F0 and F4 narrow this range for the second byte: E0 80 fails as overlong
    // and returns -1.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (int index = 1; index < length; ++index) {
        if (static_cast<std::size_t>(index) >= available) return -index;
        const unsigned char byte = bytes[index];
        if (byte < (index == 1 ? low : 0x80) || byte > (index == 1 ? high : 0xBF)) return -index;
    }
    return length;
}

bool isValidUTF8(std::string_view text) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t index = 0;
    // Empty text skips the loop and is valid.
    while (index < text.size()) {
        const int length = utf8SequenceLength(bytes + index, text.size() - index);
        if (length < 0) return false;
        index += static_cast<std::size_t>(length);
    }
    return true;
}

}  // namespace olvani
