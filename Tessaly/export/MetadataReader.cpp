#include "Tessaly/export/MetadataReader.h"

#include <string>

#include "Tessaly/export/DateText.h"

namespace tessaly {
namespace {

// "+HH:MM", "-HH:MM" or "Z", as Exif stores offsets. ICU alone would also take "+2" or "UTC".
bool isOffset(std::string_view text) {
    if (text == "Z") return true;
    const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    return text.size() == 6 && (text[0] == '+' || text[0] == '-') && digit(1) && digit(2) && text[3] == ':' &&
           digit(4) && digit(5);
}

} // namespace

std::optional<veldra::Date> MetadataReader::parseDate(std::string_view dateText,
                                                      std::optional<std::string_view> offsetText) {
    if (offsetText && !offsetText->empty()) {
        if (!isOffset(*offsetText)) return std::nullopt;
        std::string text(dateText);
        text += *offsetText;
        return tessaly::parseDate(text, "yyyy:MM:dd HH:mm:ssXXX", std::nullopt);
    }
    return tessaly::parseDate(dateText, "yyyy:MM:dd HH:mm:ss", currentTimeZone());
}

} // namespace tessaly
