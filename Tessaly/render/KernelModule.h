#pragma once

// Finding and opening kernel libraries (shared objects with the extension "vzkernels") in
// Tessaly's resource folder. Loading code is guarded: only a regular file owned by root or by
// the running user, writable by nobody else, in a folder writable by nobody else and not linked
// from elsewhere is loaded; its ELF headers must fit the file (a truncated library would fault
// inside the loader), and the descriptor that passed these checks is the one loaded.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Tessaly/kernels/KernelTable.h"

namespace tessaly {

// Tessaly's resource folder: <folder of the Tessaly library>/../share/Tessaly, unless a folder
// was set (tests and embedding programs set their own).
std::filesystem::path resourceFolder();
void setResourceFolder(std::optional<std::filesystem::path> folder);

// The extension of kernel libraries and the name of the default one.
inline constexpr std::string_view kernelLibraryExtension = ".vzkernels";
inline constexpr std::string_view defaultKernelLibraryName = "default";
// A library built for a processor level ends with its level's name ("default-x86-64-v3"); it is
// only taken on a processor of that level.
inline constexpr std::string_view x86_64v3Suffix = "-x86-64-v3";
inline constexpr std::string_view x86_64v4Suffix = "-x86-64-v4";
bool processorRunsX86_64v3();
bool processorRunsX86_64v4();

// A kernel library exists but cannot be opened (refused, unreadable, or not a kernel library).
class KernelLibraryReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The library lacks the kernel, or the kernel is of another kind.
class KernelCreationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One opened kernel library. Libraries stay loaded for the life of the process: image graphs
// keep the kernels' function pointers for as long as they live.
class KernelModule {
public:
    // "default-x86-64-v4.vzkernels" or "default-x86-64-v3.vzkernels" in the folder, the highest
    // level this processor runs, else "default.vzkernels"; with fallBack, else the first "*.vzkernels" file at the folder's root
    // in name order that this processor runs. Nothing when none exists.
    static std::optional<std::filesystem::path> locate(const std::filesystem::path& folder, bool fallBack);

    // Opens the file; throws KernelLibraryReadError saying why it was refused. A file loaded
    // before (the same file, by identity) is not loaded again.
    static KernelModule open(const std::filesystem::path& file);

    // The descriptor of the exported function of that name and the wanted kind; throws
    // KernelCreationError when the library has no such function or it is of the other kind.
    VzKernelDescriptor kernel(const std::string& name, VzKernelKind kind) const;

    const std::filesystem::path& file() const { return file_; }

private:
    KernelModule(std::filesystem::path file, void* handle, const VzKernelDescriptor* table, int count)
        : file_(std::move(file)), handle_(handle), table_(table), count_(count) {}

    std::filesystem::path file_;
    void* handle_;
    const VzKernelDescriptor* table_;
    int count_;
};

}  // namespace tessaly
