#pragma once

// Reading the library's own small files (documents, presets) defensively: only regular files,
// opened without blocking (a FIFO planted at the name cannot hang the caller), and never more
// than a bound, so a damaged or hostile file cannot exhaust memory.

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <system_error>

namespace brenlo::detail {

class StoredFileError : public std::runtime_error {
public:
    enum class Kind {
        unreadable, // opening or reading failed; code() holds errno
        notAFile,   // a folder, FIFO, socket or device
        tooLarge,   // over the bound
    };

    StoredFileError(Kind kind, std::error_code code);

    Kind kind() const noexcept { return kind_; }
    std::error_code code() const noexcept { return code_; }

private:
    Kind kind_;
    std::error_code code_;
};

// The whole file. Throws StoredFileError; a missing file is `unreadable` with ENOENT.
std::string readStoredFile(const std::filesystem::path& file, std::size_t maximumBytes);

// Whether anything, a dangling link included, is at the path. Throws std::system_error for
// errors other than the path's absence (a folder that cannot be searched, for example).
bool somethingAt(const std::filesystem::path& path);

// Replaces each "%@" of a localized text with the next argument.
std::string substituted(std::string text, std::initializer_list<std::string> arguments);

// “text” in typographic quotes.
std::string quoted(const std::string& text);

} // namespace brenlo::detail
