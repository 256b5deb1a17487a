/*
 * Picks a kernel library file for this processor, vets it, maps it into the process and looks up
 * kernels in it. KernelModule::locate only chooses a path. KernelModule::open resolves that path,
 * checks the folder, then checks the open descriptor, loads through it and keeps the kernel table
 * that the library reports. KernelModule::kernel later matches names against both that table and
 * the exported symbols. Two pieces of process-wide state, the folder override and the list of
 * loaded libraries, each sit behind their own mutex.
 */
#include "Tessaly/render/KernelModule.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace tessaly {

namespace {

std::mutex& folderMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::filesystem::path>& folderOverride() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

// Asks the dynamic linker which binary contains this very function. With the library at
// /opt/t/lib/libt.so the result is /opt/t/share/Tessaly. An empty path means the linker could not
// tell.
std::filesystem::path folderBesideThisLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&folderBesideThisLibrary), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    // Links are resolved first, so that ".." is taken from the folder the library really lies in,
    // not from that of a link to it.
    std::filesystem::path library = std::filesystem::canonical(info.dli_fname, error);
    if (error) library = info.dli_fname;
    return (library.parent_path() / ".." / "share" / "Tessaly").lexically_normal();
}

KernelLibraryReadError refusal(const std::filesystem::path& file, const std::string& reason) {
    return KernelLibraryReadError("Refusing the kernel library " + file.string() + ": " + reason);
}

// Fails unless the open file is a regular file that only its owner (root or us) may write.
void checkTrusted(const struct stat& status, const std::filesystem::path& file) {
    if (!S_ISREG(status.st_mode)) throw refusal(file, "it is not a regular file");
    // Mode 0644 passes; 0664 is refused because the group's write bit is set.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) throw refusal(file, "it is writable by group or others");
    if (status.st_uid != 0 && status.st_uid != geteuid()) throw refusal(file, "it is owned by another user");
}

// Whoever may write the folder may swap the library after it was checked.
void checkFolderTrusted(const std::filesystem::path& folder, const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        throw KernelLibraryReadError("Cannot read the kernel library " + file.string() + ": " + std::strerror(errno));
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw refusal(file, "its folder " + folder.string() + " is writable by group or others");
    }
    if (status.st_uid != 0 && status.st_uid != geteuid()) {
        throw refusal(file, "its folder " + folder.string() + " is owned by another user");
    }
}

#if defined(__x86_64__)
constexpr Elf64_Half nativeMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half nativeMachine = EM_AARCH64;
#else
constexpr Elf64_Half nativeMachine = EM_NONE;  // not checked
#endif

// Loops because pread may return fewer bytes than asked for or be interrupted by a signal.
// Reaching the end of the file early counts as failure, so true means the buffer is completely
// filled. The descriptor's own position does not move.
bool readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t got = ::pread(fd, bytes, size, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= std::size_t(got);
        offset += std::uint64_t(got);
    }
    return true;
}

// The loader maps every segment the program headers name; a segment that reaches past the end
// of the file faults (SIGBUS) when touched, so a truncated library must be refused before it.
void checkElf(int fd, std::uint64_t size, const std::filesystem::path& file) {
    Elf64_Ehdr header{};
    if (size < sizeof header || !readAt(fd, &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        throw refusal(file, "it is not a shared object");
    }
    // The identification bytes are single bytes and readable in any byte order. The wider fields,
    // such as e_type, mean something only once class and byte order match, hence the order of the
    // tests below.
    const bool nativeLayout = header.e_ident[EI_CLASS] == ELFCLASS64 &&
                              header.e_ident[EI_DATA] == (std::endian::native == std::endian::little ? ELFDATA2LSB
                                                                                                      : ELFDATA2MSB);
    if (!nativeLayout || header.e_type != ET_DYN || (nativeMachine != EM_NONE && header.e_machine != nativeMachine)) {
        throw refusal(file, "it is not a shared object for this computer");
    }
    // Tests whether count entries of size each fit behind offset. It divides instead of
    // multiplying, so huge numbers from the header cannot wrap around, and offset is compared
    // first so that the subtraction cannot either. With size 1000, offset 64 and entries of 56
    // bytes, 936 / 56 gives 16: 16 entries fit, 17 do not.
    auto within = [size](std::uint64_t offset, std::uint64_t count, std::uint64_t each) {
        return offset <= size && count <= (size - offset) / std::max<std::uint64_t>(each, 1);
    };
    // The entry size must match exactly, since the table is read below straight into an array of
    // Elf64_Phdr.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        !within(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr))) {
        throw refusal(file, "it is truncated or damaged (program headers)");
    }
    // Section headers are optional: a count of 0 passes without looking at their offset or size.
    if (header.e_shnum != 0 && (header.e_shentsize != sizeof(Elf64_Shdr) ||
                                !within(header.e_shoff, header.e_shnum, sizeof(Elf64_Shdr)))) {
        throw refusal(file, "it is truncated or damaged (section headers)");
    }
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!readAt(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff)) {
        throw refusal(file, "it is truncated or damaged (program headers)");
    }
    bool loadable = false;
    for (const Elf64_Phdr& segment : segments) {
        // Compares the size in the file, not the size in memory, which may rightly be larger where
        // a segment ends in zero-filled data.
        if (!within(segment.p_offset, segment.p_filesz, 1)) {
            throw refusal(file, "it is truncated or damaged (a segment reaches past its " + std::to_string(size) +
                                    " bytes)");
        }
        loadable = loadable || segment.p_type == PT_LOAD;
    }
    if (!loadable) throw refusal(file, "it is truncated or damaged (nothing to load)");
}

// Every library loaded, by file identity, with the descriptor it was loaded through. The
// descriptors stay open: the loader names each library "/proc/self/fd/N" and would hand the
// same library back for that name should N ever be reused for another file.
struct LoadedLibrary {
    // Inode numbers are unique only within one device, so both fields together identify a file.
    dev_t device;
    ino_t inode;
    void* handle;
};

std::mutex& loadMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<LoadedLibrary>& loadedLibraries() {
    static std::vector<LoadedLibrary> libraries;
    return libraries;
}

}  // namespace

std::filesystem::path resourceFolder() {
    std::lock_guard lock(folderMutex());
    // The path is copied out while the lock is held, so a concurrent setResourceFolder cannot
    // change it midway.
    if (folderOverride()) return *folderOverride();
    // Worked out once, on the first call made with no override set, and reused from then on.
    static const std::filesystem::path beside = folderBesideThisLibrary();
    return beside;
}

// Passing nullopt removes the override and brings back the folder beside the library.
void setResourceFolder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(folderMutex());
    folderOverride() = std::move(folder);
}

bool processorRunsX86_64v3() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("x86-64-v3");
#else
    return false;
#endif
}

bool processorRunsX86_64v4() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("x86-64-v4");
#else
    return false;
#endif
}

namespace {

// Judges by the file name alone: "extra-x86-64-v3.vzkernels" needs a v3 processor, while a name
// with neither suffix is accepted everywhere.
bool runsHere(const std::filesystem::path& file) {
    const std::string stem = file.stem().string();
    auto endsWith = [&stem](std::string_view suffix) {
        return stem.size() >= suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(x86_64v4Suffix)) return processorRunsX86_64v4();
    if (endsWith(x86_64v3Suffix)) return processorRunsX86_64v3();
    return true;
}

}  // namespace

std::optional<std::filesystem::path> KernelModule::locate(const std::filesystem::path& folder, bool fallBack) {
    std::error_code error;
    const std::string name(defaultKernelLibraryName), extension(kernelLibraryExtension);
    // The build for the highest level this processor runs comes first: its kernels' registers
    // are the widest.
    for (const auto& [suffix, runs] : {std::pair{x86_64v4Suffix, processorRunsX86_64v4()},
                                       std::pair{x86_64v3Suffix, processorRunsX86_64v3()}}) {
        if (!runs) continue;
        std::filesystem::path level = folder / (name + std::string(suffix) + extension);
        // With the error_code overload a missing or unreadable file simply gives false, and the
        // search goes on to the next lower level.
        if (std::filesystem::is_regular_file(level, error)) return level;
    }
    std::filesystem::path preferred = folder / (name + extension);
    if (std::filesystem::is_regular_file(preferred, error)) return preferred;
    if (!fallBack) return std::nullopt;
    std::vector<std::filesystem::path> candidates;
    // Looks at the folder's own entries without descending. A folder that cannot be opened yields
    // no candidates, and so nothing rather than an exception.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == kernelLibraryExtension && it->is_regular_file(error) && runsHere(it->path())) {
            candidates.push_back(it->path());
        }
    }
    if (candidates.empty()) return std::nullopt;
    // Directory order is unspecified; taking the smallest path makes the choice repeatable.
    return *std::min_element(candidates.begin(), candidates.end());
}

KernelModule KernelModule::open(const std::filesystem::path& file) {
    std::error_code error;
    // A bare file name has an empty parent, which canonical would reject, so it is taken as the
    // current directory.
    const std::filesystem::path given = file.parent_path().empty() ? "." : file.parent_path();
    std::filesystem::path folder = std::filesystem::canonical(given, error);
    // Skipped when the folder failed to resolve, because a second call would overwrite the error
    // reported below.
    std::filesystem::path canonical = error ? std::filesystem::path() : std::filesystem::canonical(file, error);
    if (error) {
        throw KernelLibraryReadError("Cannot read the kernel library " + file.string() + ": " + error.message());
    }
    // Both sides are resolved, so a linked folder or a link to a sibling file passes, while a link
    // leading to another folder is refused.
    if (canonical.parent_path() != folder) throw refusal(file, "it links to a file outside its folder");
    checkFolderTrusted(folder, file);

    // The path is already resolved, so a link found here was put in place since, and O_NOFOLLOW
    // makes the open fail. O_CLOEXEC keeps the long-lived descriptor out of programs this process
    // starts.
    int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        throw KernelLibraryReadError("Cannot read the kernel library " + file.string() + ": " + std::strerror(errno));
    }
    // Also records who closes fd: while it is null the catch block must. Once set, the descriptor
    // is either closed already or kept for the loaded library.
    void* handle = nullptr;
    try {
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            throw KernelLibraryReadError("Cannot read the kernel library " + file.string() + ": " +
                                         std::strerror(errno));
        }
        checkTrusted(status, file);
        checkElf(fd, std::uint64_t(status.st_size), file);

        // Held from the lookup through dlopen to the new entry, so two threads opening the same
        // file cannot both load it.
        std::lock_guard lock(loadMutex());
        auto& loaded = loadedLibraries();
        auto known = std::find_if(loaded.begin(), loaded.end(), [&](const LoadedLibrary& library) {
            return library.device == status.st_dev && library.inode == status.st_ino;
        });
        if (known != loaded.end()) {
            handle = known->handle;
            ::close(fd);
        } else {
            // The descriptor checked above is what gets mapped, whatever the path names by now.
            std::string name = "/proc/self/fd/" + std::to_string(fd);
            // RTLD_NOW makes an unresolved function fail here instead of at its first call.
            // RTLD_LOCAL keeps this library's symbols from resolving references in libraries
            // loaded later.
            handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                // dlerror clears its message when read, so it is called once and the result kept.
                const char* text = dlerror();
                throw KernelLibraryReadError("Cannot load the kernel library " + file.string() + ": " +
                                             (text ? text : "unknown error"));
            }
            loaded.push_back({status.st_dev, status.st_ino, handle});
        }
    } catch (...) {
        if (handle == nullptr) ::close(fd);
        throw;
    }
    auto tableFunction = reinterpret_cast<VzKernelTableFunction>(dlsym(handle, VZ_KERNEL_TABLE_SYMBOL));
    if (tableFunction == nullptr) {
        throw KernelLibraryReadError("The file " + file.string() + " is not a kernel library");
    }
    int count = 0;
    const VzKernelDescriptor* table = tableFunction(&count);
    // A count of 0 with a table is accepted; every kernel lookup on that module then throws.
    if (table == nullptr || count < 0) {
        throw KernelLibraryReadError("The file " + file.string() + " is not a kernel library");
    }
    // The table pointer is stored without copying the table, which relies on the library staying
    // loaded.
    return KernelModule(file, handle, table, count);
}

VzKernelDescriptor KernelModule::kernel(const std::string& name, VzKernelKind kind) const {
    // The exported symbol decides whether the function exists; the table gives its kind.
    void* symbol = dlsym(handle_, name.c_str());
    const VzKernelDescriptor* found = nullptr;
    for (int i = 0; i < count_; ++i) {
        // Unnamed entries are skipped, since comparing a string with a null pointer is undefined.
        // If a name occurs twice, the last entry wins.
        if (table_[i].name != nullptr && name == table_[i].name) found = &table_[i];
    }
    if (symbol == nullptr || found == nullptr) {
        throw KernelCreationError("The kernel library has no function named " + name);
    }
    // The table's pointer must be the very function exported under that name. An entry of neither
    // kind leaves both flags false and is rejected too.
    bool isColor = found->kind == VzKernelKindColor && found->color != nullptr &&
                   reinterpret_cast<void*>(found->color) == symbol;
    bool isWarp = found->kind == VzKernelKindWarp && found->warp != nullptr &&
                  reinterpret_cast<void*>(found->warp) == symbol;
    if (!isColor && !isWarp) {
        throw KernelCreationError("The kernel library's table does not match its function " + name);
    }
    // Tested after the match, so the message can name the kernel's actual kind: only the two kinds
    // get this far.
    if (found->kind != kind) {
        throw KernelCreationError(name + (kind == VzKernelKindColor ? " is a warp kernel, not a colour kernel"
                                                                     : " is a colour kernel, not a warp kernel"));
    }
    return *found;
}

}  // namespace tessaly
