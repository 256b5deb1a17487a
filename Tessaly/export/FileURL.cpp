/*
 * Writes a path as a file URL by escaping bytes, and reads one back by checking prefix and host
 * before decoding the path in a single pass. Both directions handle single bytes and assume no
 * text encoding. They differ at the end of the path: the writer adds a folder's slash and the
 * reader strips it.
 */
#include "Tessaly/export/FileURL.h"

#include <cctype>

namespace tessaly {
namespace {

// '%', '?' and '#' are missing on purpose: an unescaped '%' would turn the name "50%20" into "50 "
// on reading, and the reader refuses the other two.
bool isKeptInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '/':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@':
        return true;
    default:
        return false;
    }
}

// Lower-case digits are accepted too, though fileURLString writes upper-case ones; -1 marks any
// other character.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string fileURLString(const std::filesystem::path& path, bool isDirectory) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "file://";
    const std::string& bytes = path.native();
    for (const char byte : bytes) {
        // Plain char may be signed, and a negative value would index `digits` out of bounds. As
        // unsigned, 0xC3 splits into 12 and 3 and gives "%C3".
        const auto c = static_cast<unsigned char>(byte);
        if (isKeptInPath(c)) {
            text += byte;
        } else {
            text += '%';
            text += digits[c >> 4];
            text += digits[c & 15];
        }
    }
    if (isDirectory && (bytes.empty() || bytes.back() != '/')) text += '/';
    return text;
}

std::optional<std::filesystem::path> pathFromFileURL(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return std::nullopt;
    text.remove_prefix(scheme.size());
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto host = text.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    // The slash stays in the text, so the decoded path is absolute.
    text.remove_prefix(slash);
    // A query or fragment has no place in a folder's URL.
    if (text.find_first_of("?#") != std::string_view::npos) return std::nullopt;

    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" at the end is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            const char decoded = static_cast<char>(high * 16 + low);
            if (decoded == '\0') return std::nullopt;
            bytes += decoded;
            i += 2;
        } else if (c == '\0' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            // Raw spaces and control characters must arrive escaped; bytes from 0x80 up are taken
            // as they are.
            return std::nullopt;
        } else {
            bytes += c;
        }
    }
    // Paths in memory carry no trailing "/", whatever the URL of a folder does.
    while (bytes.size() > 1 && bytes.back() == '/') bytes.pop_back();
    return std::filesystem::path(bytes);
}

} // namespace tessaly
