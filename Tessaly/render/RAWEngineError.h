#pragma once

#include <stdexcept>
#include <string>

namespace tessaly {

// The two ways decoding a photo fails; each carries the file's name with its extension.
class RAWEngineError : public std::runtime_error {
public:
    enum class Kind { unreadable, unsupportedCamera };

    static RAWEngineError unreadable(const std::string& fileName);
    static RAWEngineError unsupportedCamera(const std::string& fileName);

    Kind kind() const { return kind_; }
    const std::string& fileName() const { return fileName_; }
    // The localised, user-facing message (the same text as what()).
    std::string errorDescription() const { return what(); }

    friend bool operator==(const RAWEngineError& a, const RAWEngineError& b) {
        return a.kind_ == b.kind_ && a.fileName_ == b.fileName_;
    }

private:
    RAWEngineError(Kind kind, const std::string& fileName, const std::string& description)
        : std::runtime_error(description), kind_(kind), fileName_(fileName) {}

    Kind kind_;
    std::string fileName_;
};

} // namespace tessaly
