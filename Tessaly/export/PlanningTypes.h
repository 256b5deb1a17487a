#pragma once

// What the two output planners (exports and Save as JPEG) hand out: a proposal per photo, the
// answer to a name that exists already, and the write jobs. Planners only plan: what they know
// of the file system reaches them as predicates from the caller, called synchronously on the
// caller's thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// The names one batch has handed out, shared by both planners, which differ only in how they
// choose a name and number it. The sources' names are reserved from the start, so no output
// takes a source's name; no two outputs share a path key.
class NameReservations {
public:
    // `separator` goes between a name and its number ("-" gives IMG_1-2.jpg, " " gives "IMG_1 2.jpg").
    NameReservations(const std::vector<URL>& sources, std::string separator, URLPredicate fileExists,
                     URLPredicate isVodazOutput);

    bool isReserved(const URL& url) { return reserved_.count(keys_(url)) != 0; }
    bool fileExists(const URL& url) const { return fileExists_(url); }
    bool isVodazOutput(const URL& url) const { return isVodazOutput_(url); }

    // Reserves `candidate`, or its first free numbered name when the batch has it already; a
    // file there on disk makes the proposal a conflict.
    Proposal propose(const URL& source, URL candidate);
    // A job, or nothing when skipped. Only an earlier output of this system that is not a source
    // is replaced; anything else is kept and the output takes the next free numbered name.
    std::optional<Job> resolve(const Proposal& proposal, Conflict answer);

    const std::unordered_set<std::string>& reserved() const { return reserved_; }

private:
    // The first numbered name neither reserved nor on disk.
    URL freeNumberedURL(const URL& url);

    std::string separator_;
    URLPredicate fileExists_;
    URLPredicate isVodazOutput_;
    std::unordered_set<std::string> sources_;
    std::unordered_set<std::string> reserved_;
    PathKeys keys_;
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
