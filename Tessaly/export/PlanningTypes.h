#pragma once

// What the two output planners (exports and Save as JPEG) hand out: a proposal per photo, the
// answer to a name that exists already, and the write jobs. Planners only plan: what they know
// of the file system reaches them as predicates from the caller, called synchronously on the
// caller's thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "recipe/Date.h"
#include "recipe/RawValue.h"

namespace tessaly {

// Files are absolute paths.
using URL = std::filesystem::path;
using URLPredicate = std::function<bool(const URL&)>;
using CaptureDateLookup = std::function<std::optional<veldra::Date>(const URL&)>;

// The name by which planners compare files: the path made absolute, without "." and "..",
// symbolic links resolved (this reads the file system), lower-cased without a locale. So
// IMG_1.JPG and img_1.jpg in one folder are one name.
std::string pathKey(const URL& url);

// The path keys of one batch, each folder resolved once (a batch names thousands of files in a
// few folders). Equal to pathKey for every URL; the folders must not change during the batch.
class PathKeys {
public:
    std::string operator()(const URL& url);

private:
    std::unordered_map<std::string, URL> resolvedFolders_;
};

namespace SaveAsJPEG {

enum class Conflict { replace, keepBoth, skip };

struct Proposal {
    URL source;
    URL destination;
    // A file existed at `destination` when the proposal was made.
    bool conflict = false;
    friend bool operator==(const Proposal&, const Proposal&) = default;
};

struct Job {
    URL source;
    URL destination;
    // Overwrite the file at `destination`. When false the writer must not overwrite anything:
    // a file that appeared there since planning keeps its place and the output takes the next
    // free numbered name (ExportPlan::numberedURL, SaveAsJPEG::keepBothURL).
    bool replacing = false;

    Job(URL source, URL destination, bool replacing)
        : source(std::move(source)), destination(std::move(destination)), replacing(replacing) {}
    friend bool operator==(const Job&, const Job&) = default;
};

} // namespace SaveAsJPEG
} // namespace tessaly

template <>
struct veldra::EnumCases<tessaly::SaveAsJPEG::Conflict> {
    using C = tessaly::SaveAsJPEG::Conflict;
    static constexpr std::array values{
        std::pair{C::replace, std::string_view{"replace"}},
        std::pair{C::keepBoth, std::string_view{"keep_both"}},
        std::pair{C::skip, std::string_view{"skip"}},
    };
};
