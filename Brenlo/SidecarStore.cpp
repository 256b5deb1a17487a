/*
 * Finds, reads and writes the edit document of a photo in one of two places, beside the photo or
 * under the store's root. Both locations are computed from the standardized photo path, so loading
 * and saving agree without any index. Loading goes through storedURL to choose a copy and
 * readDocument to decode it. Saving, even of a single document, runs as a batch: each request
 * first picks its place and checks the document already there, then all files are committed
 * together, and only afterwards are superseded copies removed. Failures are collected per request.
 */
#include "Brenlo/SidecarStore.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "Brenlo/StoredFile.h"
#include "platform/files/AtomicFile.h"
#include "platform/folders/UserFolders.h"
#include "recipe/JSONCoding.h"
#include "recipe/Localization.h"

namespace brenlo {

namespace fs = std::filesystem;
using detail::quoted;
using detail::substituted;
using veldra::localized;

namespace {

// Works on the text of the path and does not resolve symbolic links, so a photo reached through
// two different links has two different names under the root. A relative path is taken from the
// current directory.
fs::path standardized(const fs::path& path) {
    fs::path result = fs::absolute(path).lexically_normal();
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path()) result = result.parent_path();
    return result;
}

// FNV-1a, 64 bits: the same on every machine and in every version, unlike std::hash.
std::uint64_t stableHash(const std::string& bytes) {
    // These constants and the order of the two steps below decide the file names under the root.
    // Changing either would leave documents already stored there unfound. The multiplication wraps
    // modulo 2^64, as unsigned arithmetic does.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// A file name cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cutName(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    // name[end] is the first byte dropped. If it continues a character, the cut moves back to that
    // character's first byte: with a three-byte character at bytes 159 to 161 and a limit of 160,
    // the result is 159 bytes long.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

std::optional<veldra::Date> modificationDate(const struct stat& status) {
    using namespace std::chrono;
    // Both parts are cut to microseconds, so 1999 ns past the second is kept as 1 µs.
    return veldra::Date(duration_cast<microseconds>(seconds(status.st_mtim.tv_sec)) +
                        duration_cast<microseconds>(nanoseconds(status.st_mtim.tv_nsec)));
}

// Modification time in nanoseconds; nothing when the file cannot be examined.
std::optional<std::int64_t> modificationTime(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    // Whole nanoseconds let two copies saved within the same second still be ordered: 2 s and 5 ns
    // gives 2000000005.
    return std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

SidecarStoreError readError(const fs::path& file, const detail::StoredFileError& error) {
    using Kind = SidecarStoreError::Kind;
    switch (error.kind()) {
    case detail::StoredFileError::Kind::notAFile:
        return {Kind::notAFile, file, {},
                substituted(localized("The edits file %@ can\u2019t be read: it is not a regular file.",
                                      "Error: a photo's edits file is a folder or special file"),
                            {quoted(file.string())})};
    case detail::StoredFileError::Kind::tooLarge:
        return {Kind::tooLarge, file, {},
                substituted(localized("The edits file %@ can\u2019t be read: it is larger than 64 MB.",
                                      "Error: a photo's edits file is too large"),
                            {quoted(file.string())})};
    case detail::StoredFileError::Kind::unreadable:
        // Leaves the switch for the general message below, the only one that carries a system
        // error code.
        break;
    }
    return {Kind::unreadable, file, error.code(),
            substituted(localized("The edits file %@ can\u2019t be read: %@.", "Error: a photo's edits file can't be read; the cause follows"),
                        {quoted(file.string()), error.code().message()})};
}

SidecarStoreError writeError(const fs::path& file, std::error_code code) {
    return {SidecarStoreError::Kind::writeFailed, file, code,
            substituted(localized("The edits couldn\u2019t be saved to %@: %@.",
                                  "Error: saving a photo's edits file failed; the cause follows"),
                        {quoted(file.string()), code.message()})};
}

} // namespace

SidecarStoreError::SidecarStoreError(Kind kind, fs::path file, std::error_code code, const std::string& description)
    : std::runtime_error(description), kind_(kind), file_(std::move(file)), code_(code) {}

SidecarStore::SidecarStore(fs::path rootURL, ProtectedMediaTest isOnProtectedMedia)
    : rootURL_(standardized(rootURL)), isOnProtectedMedia_(std::move(isOnProtectedMedia)) {
    // Fails at construction, since an empty function would otherwise throw only at the first save
    // beside a photo.
    if (!isOnProtectedMedia_) throw std::invalid_argument("SidecarStore needs a protected-media test");
}

fs::path SidecarStore::defaultRootURL() { return platform::folders::dataFolder() / "Vodaz" / "Sidecars"; }

fs::path SidecarStore::besidePhotoURL(const fs::path& photo) {
    const fs::path standard = standardized(photo);
    // The suffix follows the whole name, extension included, so IMG_1.CR2 and IMG_1.JPG in one
    // folder have separate documents.
    return standard.parent_path() / (standard.filename().string() + std::string(fileSuffix));
}

// The hash covers the full path and keeps photos of the same name in different folders apart; the
// readable name is only appended. The longest result is 16 + 1 + 160 + 11 = 188 bytes.
fs::path SidecarStore::applicationStorageURL(const fs::path& photo) const {
    const fs::path standard = standardized(photo);
    char hash[17];
    const std::uint64_t value = stableHash(standard.string());
    // Takes four bits at a time from the top, shifting by 60, 56 and so on down to 0. Leading
    // zeros are kept, so the hash is always 16 digits.
    for (int i = 0; i < 16; ++i) hash[i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
    hash[16] = '\0';
    // Room is left below the 255-byte name limit for the hidden temporary name a save uses.
    return rootURL_ / (std::string(hash) + "-" + cutName(standard.filename().string(), 160) + std::string(fileSuffix));
}

bool SidecarStore::isSidecar(const fs::path& file) {
    const std::string name = file.filename().string();
    // The name must be longer than the suffix: "a.jpg.vodaz.json" counts, but a file called just
    // ".vodaz.json" belongs to no photo.
    return name.size() > fileSuffix.size() && name.compare(name.size() - fileSuffix.size(), fileSuffix.size(), fileSuffix) == 0;
}

std::optional<fs::path> SidecarStore::storedURL(const fs::path& photo) const {
    const fs::path beside = besidePhotoURL(photo), stored = applicationStorageURL(photo);
    // A folder that cannot be searched hides nothing we could read: treat it as empty.
    auto present = [](const fs::path& path) {
        try {
            return detail::somethingAt(path);
        } catch (const std::system_error&) {
            return false;
        }
    };
    const bool hasBeside = present(beside), hasStored = present(stored);
    if (hasBeside && hasStored) {
        const auto besideTime = modificationTime(beside), storedTime = modificationTime(stored);
        // The copy under the root wins only when it is strictly newer, or when the time of the one
        // beside the photo is unknown. Equal times, or an unknown time under the root, favour the
        // copy beside the photo.
        if (storedTime && (!besideTime || *storedTime > *besideTime)) return stored;
        return beside;
    }
    if (hasBeside) return beside;
    if (hasStored) return stored;
    return std::nullopt;
}

namespace {

// Shared by loading and by the checks made before a file is replaced or removed, so all of them
// mean the same thing by a readable document: it can be read within the size limit and fully
// decoded.
veldra::RecipeDocument readDocument(const fs::path& file) {
    std::string bytes;
    try {
        bytes = detail::readStoredFile(file, SidecarStore::maximumDocumentBytes);
    } catch (const detail::StoredFileError& error) {
        throw readError(file, error);
    }
    const auto damaged = [&file](const char* cause) {
        return SidecarStoreError(SidecarStoreError::Kind::damaged, file, {},
                                 substituted(localized("The edits file %@ is damaged: %@.",
                                                       "Error: a photo's edits file is damaged; the cause follows"),
                                             {quoted(file.string()), cause}));
    };
    try {
        return veldra::RecipeDocument::decode(bytes);
    } catch (const veldra::RecipeDocumentError& error) {
        // Only a too new version gets its own kind, because such a file is intact and the user
        // needs other advice than for a damaged one.
        if (error.kind() != veldra::RecipeDocumentError::Kind::unsupportedFutureVersion) throw damaged(error.what());
        throw SidecarStoreError(
            SidecarStoreError::Kind::newerVersion, file, {},
            substituted(localized("The edits file %@ was saved by a newer version of Vodaz+ (document version %@) "
                                  "and can\u2019t be read by this one.",
                                  "Error: a photo's edits file comes from a newer version of the application"),
                        {quoted(file.string()), std::to_string(error.version())}));
    } catch (const veldra::DecodingError& error) {
        throw damaged(error.what());
    }
}

// A document that cannot be read may hold the user's work (or a newer version's): it is
// never replaced. Throws its read error.
void refuseToReplaceUnreadable(const fs::path& file) {
    bool present = false;
    try {
        present = detail::somethingAt(file);
    } catch (const std::system_error&) {
        return; // a folder we cannot search: the write fails there too
    }
    // The decoded document is thrown away; what matters is whether this throws. A save over an
    // existing document therefore also costs a full read of the old one.
    if (present) readDocument(file);
}

// The copy beside the photo is the one that counts after a save there; an older one under the
// root would only mislead. One that cannot be read is kept, and failing to remove one is
// harmless: it is older.
void removeOlderCopy(const fs::path& file) {
    // Any failure to look at or decode the file ends the function before the unlink, so only a
    // copy that was just read successfully is removed.
    try {
        if (!detail::somethingAt(file)) return;
        readDocument(file);
    } catch (const std::exception&) {
        return;
    }
    ::unlink(file.c_str());
}

} // namespace

// Reads only the copy that storedURL picks. If that one is damaged, its error is thrown and the
// other copy is not used in its place, since that could silently show older edits.
std::optional<veldra::RecipeDocument> SidecarStore::load(const fs::path& photo) const {
    const auto file = storedURL(photo);
    if (!file) return std::nullopt;
    try {
        return readDocument(*file);
    } catch (const SidecarStoreError& error) {
        // Gone between the look and the read: the photo has no document now.
        if (error.kind() == SidecarStoreError::Kind::unreadable && error.code().value() == ENOENT &&
            !detail::somethingAt(*file))
            return std::nullopt;
        throw;
    }
}

fs::path SidecarStore::save(const veldra::RecipeDocument& document, const fs::path& photo, bool besidePhoto) const {
    // The request points to the caller's document, which outlives this call. Going through the
    // batch form gives one save the same rules as many, and one request gives exactly one outcome,
    // so front() is valid.
    const SaveRequest request{&document, photo, besidePhoto};
    auto outcome = save(std::span(&request, 1)).front();
    if (outcome.error) std::rethrow_exception(outcome.error);
    return outcome.file;
}

std::vector<SidecarStore::SaveOutcome> SidecarStore::save(std::span<const SaveRequest> requests) const {
    platform::files::AtomicBatch batch;
    platform::files::WriteOptions options;
    options.placement = platform::files::Placement::replace;
    // A batch usually covers one folder or a few: each is examined once.
    std::map<fs::path, bool> protectedFolders;
    const auto isProtected = [&](const fs::path& standard) {
        const auto [found, isNew] = protectedFolders.try_emplace(standard.parent_path(), false);
        if (isNew) found->second = isOnProtectedMedia_(standard);
        return found->second;
    };

    struct Added {
        std::size_t request;
        std::size_t entry;
        fs::path file;
        fs::path olderCopy;  // removed once the new file is in place
    };
    // Links each batch entry to its request. The two numbers can differ, because a request that
    // fails early adds no entry: if request 0 fails, request 1 may be the batch's first entry.
    std::vector<Added> added;
    std::vector<SaveOutcome> outcomes(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        try {
            // Encoded inside the try block, so a recipe that cannot be written fails only its own
            // request, before any file is touched.
            const std::string bytes = request.document->encoded();
            // Refers to bytes, which lives only for this round of the loop, so the writer has to
            // be done when batch.add returns.
            const auto writeBytes = [&bytes](int fd) { platform::files::writeAll(fd, bytes.data(), bytes.size()); };
            const fs::path standard = standardized(request.photo);
            if (request.besidePhoto && !isProtected(standard)) {
                const fs::path beside = besidePhotoURL(standard);
                // Outside the inner try block on purpose: an unreadable document beside the photo
                // ends this request and does not send the new one to the root.
                refuseToReplaceUnreadable(beside);
                // The folder counts as writable once the temporary file exists in it: permissions
                // alone would mislead (read-only mounts; the superuser ignores them).
                try {
                    // A TemporaryFileError means the folder takes no new file, and control falls
                    // through to the root below. Any other system error ends the request as a
                    // failed write. The last field names the copy under the root that this save
                    // makes obsolete.
                    added.push_back({i, batch.add(beside, writeBytes, options), beside, applicationStorageURL(standard)});
                    continue;
                } catch (const platform::files::TemporaryFileError&) {
                } catch (const std::system_error& error) {
                    throw writeError(beside, error.code());
                }
            }
            // Reached when the caller did not want the file beside the photo, the photo is on
            // protected media, or its folder took no temporary file.
            const fs::path stored = applicationStorageURL(standard);
            refuseToReplaceUnreadable(stored);
            std::error_code code;
            fs::create_directories(rootURL_, code);
            if (code) throw writeError(stored, code);
            try {
                // The empty last field means nothing is removed afterwards. A document already
                // beside the photo stays, and storedURL then chooses between the two by time.
                added.push_back({i, batch.add(stored, writeBytes, options), stored, {}});
            } catch (const std::system_error& error) {
                throw writeError(stored, error.code());
            }
        } catch (...) {
            // Keeps the error for this request and lets the loop go on; entries added for other
            // requests are still committed.
            outcomes[i].error = std::current_exception();
        }
    }

    const auto& written = batch.commit();
    for (const auto& file : added) {
        auto& outcome = outcomes[file.request];
        const auto& result = written[file.entry];
        if (!result.error) {
            outcome.file = result.written;
            // Runs only after this entry was committed without error. Removing the old copy
            // earlier could leave the photo with no document if the write failed.
            if (!file.olderCopy.empty()) removeOlderCopy(file.olderCopy);
            continue;
        }
        // Rethrowing is the way to learn the type behind an exception_ptr. System errors become a
        // writeFailed that names the intended file; others are handed on as they are.
        try {
            std::rethrow_exception(result.error);
        } catch (const std::system_error& error) {
            outcome.error = std::make_exception_ptr(writeError(file.file, error.code()));
        } catch (...) {
            outcome.error = std::current_exception();
        }
    }
    return outcomes;
}

SidecarLocation SidecarStore::location(const fs::path& file, const fs::path& photo) const {
    // besidePhotoURL standardizes its own result, so only the given file needs it here. Any path
    // other than that one is reported as application storage, without checking that it lies under
    // the root.
    return standardized(file) == besidePhotoURL(photo) ? SidecarLocation::besidePhoto : SidecarLocation::applicationStorage;
}

veldra::SourceReference SidecarStore::sourceReference(const fs::path& photo) const {
    const fs::path standard = standardized(photo);
    veldra::SourceReference reference(standard.filename().string());
    struct stat status {};
    // stat follows symbolic links, so for a linked photo the size and date are those of the
    // target, while the name above is the link's.
    if (::stat(standard.c_str(), &status) == 0) {
        reference.fileSize = std::int64_t(status.st_size);
        reference.modificationDate = modificationDate(status);
    }
    return reference;
}

} // namespace brenlo
