#include "Tessaly/export/MetadataReader.h"

#include <string>

#include "Tessaly/export/DateText.h"

namespace tessaly {

std::optional<veldra::Date> MetadataReader::parseDate(std::string_view dateText,
                                                      std::optional<std::string_view> offsetText) {
    if (offsetText && !offsetText->empty()) {
        std::string text(dateText);
        text += *offsetText;
        return tessaly::parseDate(text, "yyyy:MM:dd HH:mm:ssXXX", std::nullopt);
    }
    return tessaly::parseDate(dateText, "yyyy:MM:dd HH:mm:ss", currentTimeZone());
}

} // namespace tessaly
