#pragma once

// Copying photos from a memory card or drive into a folder on this computer: where each copy
// goes (optionally one folder per day), what a file already there means, how a copy is named
// when its name is taken, and that the photo's sidecar document travels along. The card is only
// read. Both operations are stateless and may run on any thread.

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "Tessaly/media/Calendar.h"

namespace tessaly {

struct MediaImporter {
    MediaImporter() = delete;

    struct Outcome {
        enum class Kind { copied, skipped };
        Kind kind = Kind::copied;
        // Where the copy now is; for a skipped file, the file that was already there.
        std::filesystem::path url;

        static Outcome copied(std::filesystem::path url) { return {Kind::copied, std::move(url)}; }
        static Outcome skipped(std::filesystem::path url) { return {Kind::skipped, std::move(url)}; }
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // Copies never go onto protected media: a remembered destination may be a card by now.
    struct ProtectedDestination : std::runtime_error {
        explicit ProtectedDestination(const std::filesystem::path& folder);
        std::filesystem::path folder;
    };

    // `base`, or with `byDate` its sub-folder for the date's day in the calendar ("2026-03-05"),
    // "Undated" without a date. Nothing is created.
    static std::filesystem::path destinationFolder(const std::filesystem::path& base, std::optional<Date> date,
                                                   bool byDate, const Calendar& calendar);

    // Copies `source` into `folder` (made with its parents), keeping its name or taking the first
    // "name-N.ext" where neither a file nor a sidecar of that name is there; with `skipExisting`,
    // a file of that name and the same size already there is kept and nothing is copied. The
    // copy is written under a temporary name, flushed and only then given its name, with
    // permissions 0644; the sidecar (".vodaz.json") follows under the copy's name. A copy has its
    // source's edits or none, never a document that was there before. Throws ProtectedDestination, or
    // std::filesystem::filesystem_error when the folder cannot be made or the file cannot be
    // copied (nothing is left behind then).
    static Outcome copy(const std::filesystem::path& source, const std::filesystem::path& folder, bool skipExisting);
};

} // namespace tessaly
