#pragma once

// The user's folders as the XDG base-directory rules name them. Every part of the system that
// keeps files of its own (sidecars, presets, the denoise model, the agent's runtime files) asks
// here, so they all agree. A variable that is unset, empty or relative is ignored, as the rules
// say.

#include <filesystem>
#include <optional>

namespace platform::folders {

// $HOME, else the password database's entry for this user, else "/".
std::filesystem::path homeFolder();

// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path dataFolder();

// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configFolder();

// $XDG_RUNTIME_DIR; else the folder the login manager keeps for this user, <loginFolders>/<uid>,
// when it is a folder (not a link) of the user's own that nobody else may enter. A program
// started with a pared environment (MCP clients pass only a few variables) thus finds the same
// folder as one started from the desktop. None when neither is usable.
std::optional<std::filesystem::path> runtimeFolder(const std::filesystem::path& loginFolders = "/run/user");

} // namespace platform::folders
