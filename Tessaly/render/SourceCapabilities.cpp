/*
 * Lists the RAW features a file lacks by walking a fixed table of flags and names, so table order
 * is the order of the result.
 */
#include "Tessaly/render/SourceCapabilities.h"

#include "recipe/Localization.h"

namespace tessaly {

std::vector<std::string> SourceCapabilities::unsupportedFeatures() const {
    // Bitmaps leave early because their support flags may all hold the default false, which would
    // otherwise list every feature in the table.
    if (kind == SourceKind::bitmap) {
        return {};
    }
    const std::pair<bool, const char*> features[] = {
        {supportsHighlightRecovery, "RAW highlight recovery"},
        {supportsLensCorrection, "Profile lens correction"},
        {supportsLuminanceNoiseReduction, "RAW luminance noise reduction"},
        {supportsColorNoiseReduction, "RAW color noise reduction"},
        {supportsLocalToneMap, "RAW local tone mapping"},
        {supportsMoireReduction, "Moire reduction"},
    };
    std::vector<std::string> names;
    for (const auto& [supported, name] : features) {
        if (!supported) {
            names.push_back(veldra::localized(name, "RAW engine feature that is unavailable for this file"));
        }
    }
    return names;
}

} // namespace tessaly
