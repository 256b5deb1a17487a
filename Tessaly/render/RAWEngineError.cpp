#include "Tessaly/render/RAWEngineError.h"

#include "recipe/Localization.h"

namespace tessaly {
namespace {

// The message is looked up as a template and the file name put in place of its "%@".
std::string format(const std::string& localizedTemplate, const std::string& fileName) {
    std::string text = localizedTemplate;
    const auto at = text.find("%@");
    if (at != std::string::npos) {
        text.replace(at, 2, fileName);
    }
    return text;
}

} // namespace

RAWEngineError RAWEngineError::unreadable(const std::string& fileName) {
    return {Kind::unreadable, fileName, format(veldra::localized("\u201c%@\u201d could not be read."), fileName)};
}

RAWEngineError RAWEngineError::unsupportedCamera(const std::string& fileName) {
    return {Kind::unsupportedCamera, fileName,
            format(veldra::localized("The RAW format of \u201c%@\u201d is not supported by the LibRaw engine on this computer."),
                   fileName)};
}

} // namespace tessaly
