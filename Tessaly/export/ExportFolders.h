#pragma once

// Where outputs go when their own folder cannot take them.

#include <filesystem>

namespace tessaly {

// The user's pictures folder: XDG_PICTURES_DIR of the XDG user-dirs file
// ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs), else ~/Pictures.
std::filesystem::path picturesDirectory();

// "Vodaz Converted" in the pictures folder: the one fall-back folder of every writer of outputs.
// Reading it creates nothing.
std::filesystem::path fallbackExportDirectory();

} // namespace tessaly
