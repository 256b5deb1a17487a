#pragma once

#include <functional>
#include <string>

namespace veldra {

// Texts the libraries show to users pass through this hook. The application binds it to its
// translator; until then (and in tests) a text is returned unchanged.
using Localizer = std::function<std::string(const std::string& text, const std::string& comment)>;

std::string localized(const std::string& text, const std::string& comment = {});

// Replaces the hook; an empty function restores the identity. Bind once at start-up,
// before any background work runs.
void setLocalizer(Localizer localizer);

} // namespace veldra
