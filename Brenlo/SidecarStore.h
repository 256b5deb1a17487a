#pragma once

// Where each photo's edit document lives. A document is kept beside its photo as
// "<file name>.vodaz.json" when the photo's folder can be written and the photo is not on
// protected media; otherwise under the store's root, named by a stable hash of the photo's
// path and its file name. Loading looks in both places; when both hold a copy the newer one
// counts. Nothing is ever written beside a photo on protected media, and a document that
// cannot be read is reported and left exactly as it is.
//
// A store is a plain value: copies share nothing but the root folder they name.

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "recipe/RecipeDocument.h"

namespace brenlo {

enum class SidecarLocation { besidePhoto, applicationStorage };

// Why a document could not be read or written. what() is the description for users; it
// names the file and the cause.
class SidecarStoreError : public std::runtime_error {
public:
    enum class Kind {
        unreadable,   // the file could not be opened or read; code() holds errno
        notAFile,     // a folder, FIFO or other special file is at the document's name
        tooLarge,     // over 64 MB
        damaged,      // not a document
        newerVersion, // written by a newer version than this one reads
        writeFailed,  // saving failed; code() holds errno
    };

    SidecarStoreError(Kind kind, std::filesystem::path file, std::error_code code, const std::string& description);

    Kind kind() const noexcept { return kind_; }
    const std::filesystem::path& file() const noexcept { return file_; }
    std::error_code code() const noexcept { return code_; }

private:
    Kind kind_;
    std::filesystem::path file_;
    std::error_code code_;
};

class SidecarStore {
public:
    using ProtectedMediaTest = std::function<bool(const std::filesystem::path&)>;

    static constexpr std::string_view fileSuffix = ".vodaz.json";
    static constexpr std::size_t maximumDocumentBytes = std::size_t(64) << 20;

    // `isOnProtectedMedia` tells whether a photo lies on a memory card or other medium that is
    // never written; it must be set and safe to call from any thread.
    SidecarStore(std::filesystem::path rootURL, ProtectedMediaTest isOnProtectedMedia);

    // "Vodaz/Sidecars" in the user's data folder.
    static std::filesystem::path defaultRootURL();

    const std::filesystem::path& rootURL() const { return rootURL_; }

    // The photo's document, or nothing when it has none. Throws SidecarStoreError when one
    // exists but cannot be read.
    std::optional<veldra::RecipeDocument> load(const std::filesystem::path& photo) const;

    // Writes the document beside the photo when `besidePhoto` is true, the photo is not on
    // protected media and its folder takes a new file; else under the root. Returns the
    // file written. A failure leaves the previous document as it was and throws
    // SidecarStoreError (writeFailed), or EncodingError for a recipe that cannot be written.
    // A document in the chosen place that cannot be read is never replaced: its read error
    // is thrown.
    std::filesystem::path save(const veldra::RecipeDocument& document, const std::filesystem::path& photo,
                               bool besidePhoto) const;

    struct SaveRequest {
        const veldra::RecipeDocument* document = nullptr;
        std::filesystem::path photo;
        bool besidePhoto = true;
    };
    // The file a document went to, or what save would have thrown for it.
    struct SaveOutcome {
        std::filesystem::path file;
        std::exception_ptr error;
    };

    // Saves many documents as save saves each, with the flushes to disk shared by all (see
    // platform::files::AtomicBatch): every file is still whole or as it was after a power cut.
    // One document's failure leaves the others to be saved. Outcomes are in request order.
    std::vector<SaveOutcome> save(std::span<const SaveRequest> requests) const;

    // The file now holding the photo's document, or nothing. Anything at a document's name
    // counts, so that load can report what it cannot read.
    std::optional<std::filesystem::path> storedURL(const std::filesystem::path& photo) const;

    // Where a stored file of the photo lies.
    SidecarLocation location(const std::filesystem::path& file, const std::filesystem::path& photo) const;

    // The photo file's name, size and modification date; size and date are left out when
    // the file cannot be examined.
    veldra::SourceReference sourceReference(const std::filesystem::path& photo) const;

    // Whether a file is an edit document by its name.
    static bool isSidecar(const std::filesystem::path& file);

    // The two places a photo's document can take.
    static std::filesystem::path besidePhotoURL(const std::filesystem::path& photo);
    std::filesystem::path applicationStorageURL(const std::filesystem::path& photo) const;

private:
    std::filesystem::path rootURL_;
    ProtectedMediaTest isOnProtectedMedia_;
};

} // namespace brenlo
