/*
 * Keeps one process-wide translator hook, which localized calls for each text and setLocalizer
 * replaces.
 */
#include "recipe/Localization.h"

namespace veldra {

namespace {
// The function-local static is constructed on first call, even during static initialization.
Localizer& currentLocalizer() {
    static Localizer localizer;
    return localizer;
}
} // namespace

std::string localized(const std::string& text, const std::string& comment) {
    const auto& localizer = currentLocalizer();
    return localizer ? localizer(text, comment) : text;
}

void setLocalizer(Localizer localizer) { currentLocalizer() = std::move(localizer); }

} // namespace veldra
