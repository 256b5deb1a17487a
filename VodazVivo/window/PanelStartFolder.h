#pragma once

// Where a folder panel opens: never on a memory card or a read-only volume.

#include <filesystem>
#include <optional>

class QFileDialog;

namespace vodaz {

// The given folder unless none is given or it lies on protected media; the user's pictures
// folder otherwise. Whether the folder exists is not tested.
std::filesystem::path startFolder(const std::optional<std::filesystem::path>& folder);
void setStartFolder(QFileDialog& panel, const std::optional<std::filesystem::path>& folder);

} // namespace vodaz
