#include "Tessaly/export/ExportSettings.h"

#include <fmt/format.h>

namespace tessaly {
namespace {

void replaceAll(std::string& text, std::string_view token, std::string_view replacement) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + replacement.size()))
        text.replace(at, token.size(), replacement);
}

std::string padded(std::int64_t number, int width) { return fmt::format("{:0{}d}", number, width); }

// {seq} and {seq:D} with exactly one decimal digit D; {seq:12}, {seq:} and {Seq} stay.
std::string replaceSequence(const std::string& text, std::int64_t index) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        const auto found = text.find("{seq", at);
        if (found == std::string::npos) break;
        out.append(text, at, found - at);
        const std::size_t after = found + 4;
        if (after < text.size() && text[after] == '}') {
            out += padded(index, 1);
            at = after + 1;
        } else if (after + 2 < text.size() && text[after] == ':' && text[after + 1] >= '0' && text[after + 1] <= '9' &&
                   text[after + 2] == '}') {
            out += padded(index, std::max(1, text[after + 1] - '0'));
            at = after + 3;
        } else {
            out += '{';
            at = found + 1;
        }
    }
    out.append(text, at);
    return out;
}

// Length in bytes of the Unicode space separator (or, with `tabs`, tab) starting at `at`, or 0.
std::size_t spaceAt(std::string_view text, std::size_t at, bool tabs) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    const unsigned char c = byte(at);
    if (c == ' ' || (tabs && c == '\t')) return 1;
    if (c == 0xC2 && byte(at + 1) == 0xA0) return 2;                                     // U+00A0
    if (c == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) return 3;             // U+1680
    if (c == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) <= 0x8A || byte(at + 2) == 0xAF))
        return byte(at + 2) >= 0x80 ? 3 : 0;                                             // U+2000-200A, U+202F
    if (c == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3;             // U+205F
    if (c == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;             // U+3000
    return 0;
}

// The text without Unicode space separators and tabs at both ends.
std::string trimmedSpaces(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto length = spaceAt(text, begin, true);
        if (length == 0) break;
        begin += length;
    }
    std::size_t end = text.size();
    // Walk back over whole separators: find the last position whose separator reaches `end`.
    while (end > begin) {
        bool trimmed = false;
        for (std::size_t length = 1; length <= 3 && length <= end - begin; ++length) {
            if (spaceAt(text, end - length, true) == length) {
                end -= length;
                trimmed = true;
                break;
            }
        }
        if (!trimmed) break;
    }
    return std::string(text.substr(begin, end - begin));
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Characters that would cut, split or hide a path component become "-": "/", ":" and the
// control characters (a NUL would end the path at the system call). Tabs are kept when asked,
// so that trimming can still take them from the ends.
void replaceUnsafe(std::string& text, bool keepTabs) {
    for (char& c : text)
        if (c == '/' || c == ':' || (isControl(c) && !(keepTabs && c == '\t'))) c = '-';
}

std::string baseName(const std::filesystem::path& source) { return source.filename().stem().string(); }

} // namespace

bool ExportSettings::usesCaptureDate() const {
    return subfolder.isCaptureDate() || fileNameTemplate.find("{date}") != std::string::npos;
}

std::string ExportSettings::fileName(const std::filesystem::path& source, std::int64_t index,
                                     std::optional<Date> captureDate, const TimeZone& timeZone) const {
    const std::string base = baseName(source);
    std::string text = fileNameTemplate;
    replaceAll(text, "{index}", padded(index, 3));
    if (text.find("{date}") != std::string::npos)
        replaceAll(text, "{date}", captureDate ? formatDate(*captureDate, "yyyy-MM-dd", timeZone) : std::string());
    if (text.find("{seq") != std::string::npos) text = replaceSequence(text, index);
    replaceAll(text, "{name}", base);
    replaceUnsafe(text, true);
    // A name of nothing but spaces is the source's own base name, as its file is named.
    if (trimmedSpaces(text).empty()) return base + "." + fileExtension(format);
    for (char& c : text)
        if (c == '\t') c = '-';
    return text + "." + fileExtension(format);
}

std::string ExportSettings::template_(const std::string& suffix) {
    std::string text = "{name}";
    for (const char c : suffix)
        if (c != '{' && c != '}') text += c;
    return text;
}

std::optional<std::string> SubfolderRule::path(std::optional<Date> captureDate, const TimeZone& timeZone) const {
    if (!captureDateFormat || !captureDate) return std::nullopt;
    std::string joined;
    std::size_t at = 0;
    const std::string& pattern = *captureDateFormat;
    while (at <= pattern.size()) {
        auto slash = pattern.find('/', at);
        if (slash == std::string::npos) slash = pattern.size();
        const auto segment = std::string_view(pattern).substr(at, slash - at);
        at = slash + 1;
        if (segment.empty()) continue;
        std::string text = formatDate(*captureDate, segment, timeZone);
        for (char& c : text)
            if (c == ':') c = '-';
        text = trimmedSpaces(text);
        replaceUnsafe(text, false);
        if (text.empty() || text == "." || text == "..") continue;
        if (!joined.empty()) joined += '/';
        joined += text;
    }
    if (joined.empty()) return std::nullopt;
    return joined;
}

} // namespace tessaly
