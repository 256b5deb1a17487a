#include "Tessaly/render/KernelModule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

std::filesystem::path folderBesideThisLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&folderBesideThisLibrary), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    std::filesystem::path library = std::filesystem::canonical(info.dli_fname, error);
    if (error) library = info.dli_fname;
    return (library.parent_path() / ".." / "share" / "Tessaly").lexically_normal();
}

// Fails unless the open file is a regular file that only its owner (root or us) may write.
void checkTrusted(int fd, const std::filesystem::path& file) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        throw KernelLibraryReadError("Cannot read the kernel library " + file.string() + ": " + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        throw KernelLibraryReadError("The kernel library " + file.string() + " is not a regular file");
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw KernelLibraryReadError("Refusing the kernel library " + file.string() +
                                     ": it is writable by group or others");
    }
    if (status.st_uid != 0 && status.st_uid != geteuid()) {
        throw KernelLibraryReadError("Refusing the kernel library " + file.string() +
                                     ": it is owned by another user");
    }
}

}  // namespace

std::filesystem::path resourceFolder() {
    std::lock_guard lock(folderMutex());
    if (folderOverride()) return *folderOverride();
    static const std::filesystem::path beside = folderBesideThisLibrary();
    return beside;
}

void setResourceFolder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(folderMutex());
    folderOverride() = std::move(folder);
}

std::optional<std::filesystem::path> KernelModule::locate(const std::filesystem::path& folder, bool fallBack) {
    std::error_code error;
    std::filesystem::path preferred =
        folder / (std::string(defaultKernelLibraryName) + std::string(kernelLibraryExtension));
    if (std::filesystem::is_regular_file(preferred, error)) return preferred;
    if (!fallBack) return std::nullopt;
    std::vector<std::filesystem::path> candidates;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == kernelLibraryExtension && it->is_regular_file(error)) {
            candidates.push_back(it->path());
        }
    }
    if (candidates.empty()) return std::nullopt;
    return *std::min_element(candidates.begin(), candidates.end());
}

KernelModule KernelModule::open(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(file, error);
    if (error) {
        throw KernelLibraryReadError("Cannot read the kernel library " + file.string() + ": " + error.message());
    }
    int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw KernelLibraryReadError("Cannot read the kernel library " + file.string() + ": " + std::strerror(errno));
    }
    struct stat checked {};
    try {
        checkTrusted(fd, file);
        fstat(fd, &checked);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    // The loader is given the path, not the descriptor (it caches objects by name); the file it
    // maps must still be the one that passed the checks.
    void* handle = dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        throw KernelLibraryReadError("Cannot load the kernel library " + file.string() + ": " +
                                     (text ? text : "unknown error"));
    }
    struct stat loaded {};
    if (stat(canonical.c_str(), &loaded) != 0 || loaded.st_dev != checked.st_dev || loaded.st_ino != checked.st_ino) {
        dlclose(handle);
        throw KernelLibraryReadError("The kernel library " + file.string() + " changed while it was loaded");
    }
    auto tableFunction = reinterpret_cast<VzKernelTableFunction>(dlsym(handle, VZ_KERNEL_TABLE_SYMBOL));
    if (tableFunction == nullptr) {
        throw KernelLibraryReadError("The file " + file.string() + " is not a kernel library");
    }
    int count = 0;
    const VzKernelDescriptor* table = tableFunction(&count);
    if (table == nullptr || count < 0) {
        throw KernelLibraryReadError("The file " + file.string() + " is not a kernel library");
    }
    return KernelModule(file, handle, table, count);
}

VzKernelDescriptor KernelModule::kernel(const std::string& name, VzKernelKind kind) const {
    // The exported symbol decides whether the function exists; the table gives its kind.
    void* symbol = dlsym(handle_, name.c_str());
    const VzKernelDescriptor* found = nullptr;
    for (int i = 0; i < count_; ++i) {
        if (table_[i].name != nullptr && name == table_[i].name) found = &table_[i];
    }
    if (symbol == nullptr || found == nullptr) {
        throw KernelCreationError("The kernel library has no function named " + name);
    }
    bool isColor = found->kind == VzKernelKindColor && found->color != nullptr &&
                   reinterpret_cast<void*>(found->color) == symbol;
    bool isWarp = found->kind == VzKernelKindWarp && found->warp != nullptr &&
                  reinterpret_cast<void*>(found->warp) == symbol;
    if (!isColor && !isWarp) {
        throw KernelCreationError("The kernel library's table does not match its function " + name);
    }
    if (found->kind != kind) {
        throw KernelCreationError(name + (kind == VzKernelKindColor ? " is a warp kernel, not a colour kernel"
                                                                     : " is a colour kernel, not a warp kernel"));
    }
    return *found;
}

}  // namespace tessaly
