#pragma once

// The named vz_ kernels of Tessaly's kernel library resource ("default.vzkernels" in the
// resource folder, see KernelModule.h), and applying a colour kernel to an image.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Tessaly/kernels/KernelList.h"
#include "Tessaly/render/KernelModule.h"
#include "platform/image/Kernel.h"

namespace tessaly {

// Loads on every call and keeps nothing; callers keep what it returns.
struct KernelLibrary {
    // The colour kernel of that name from "default.vzkernels" in the resource folder, or else
    // from the first "*.vzkernels" file there. Throws std::filesystem::filesystem_error
    // (no such file) when there is none, KernelLibraryReadError when the file cannot be loaded,
    // KernelCreationError for an unknown function or a warp kernel.
    static platform::image::ColorKernel colorKernel(const std::string& name);
};

// A member of Kernels that could not be made; what() is the user-facing description.
class KernelLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One entry of the list of kernels (Tessaly/kernels/KernelList.h).
struct KernelListEntry {
    std::string_view name;
    VzKernelKind kind;
    bool served;  // by KernelSet; otherwise made by its stage through KernelLibrary
};

#define VZ_LIST_ENTRY(name, kind, signature, served) KernelListEntry{#name, VzKernelKind##kind, served != 0},
inline constexpr KernelListEntry kernelList[] = {VZ_KERNEL_LIST(VZ_LIST_ENTRY)};
#undef VZ_LIST_ENTRY

namespace detail {
constexpr std::size_t servedCount() {
    std::size_t n = 0;
    for (const auto& entry : kernelList) n += entry.served ? 1 : 0;
    return n;
}
template <std::size_t N>
constexpr std::array<std::string_view, N> namesOfServed() {
    std::array<std::string_view, N> names{};
    std::size_t i = 0;
    for (const auto& entry : kernelList)
        if (entry.served) names[i++] = entry.name;
    return names;
}
}  // namespace detail

// The kernels the render stages share, from one folder's "default.vzkernels" only. The
// library is opened once and each kernel made once, however many threads ask; a failure is
// kept too and not tried again. Each failure is reported once through the render log (a missing
// library once for all its kernels, with the reason it could not be read).
class KernelSet {
public:
    static constexpr auto names = detail::namesOfServed<detail::servedCount()>();

    explicit KernelSet(std::filesystem::path folder);
    ~KernelSet();
    KernelSet(const KernelSet&) = delete;
    KernelSet& operator=(const KernelSet&) = delete;

    // Throw KernelLoadError: "Vodaz kernels are missing from the Tessaly bundle" when the library
    // cannot be found or read, otherwise "Failed to load kernel <name>: <reason>". A name outside
    // names fails the same way.
    const platform::image::ColorKernel& color(std::string_view name) const;
    const platform::image::WarpKernel& warp(std::string_view name) const;

    // The first failure met so far; exports refuse to write an unedited file when there is one.
    std::optional<std::string> firstFailure() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The process's kernels, from Tessaly's resource folder as it is at first use.
struct Kernels {
    static const KernelSet& shared();
    static const platform::image::ColorKernel& color(std::string_view name) { return shared().color(name); }
    static const platform::image::WarpKernel& distortion() { return shared().warp("vz_distortion"); }
    static std::optional<std::string> firstFailure() { return shared().firstFailure(); }
    // The kernel, or nothing when it cannot be loaded (already reported by the set).
    static const platform::image::ColorKernel* tryColor(std::string_view name);
    static const platform::image::WarpKernel* tryDistortion();

    // A kernel its stage makes itself through KernelLibrary (not served in the list), made once
    // per process on first use. Nothing when it cannot be made; the failure is kept and reported
    // once as "Failed to load <name>: <reason>".
    static const platform::image::ColorKernel* ofStage(std::string_view name);
};

// The kernel over the image's extent with the image as first argument, then the others; the
// image itself when the kernel yields nothing.
platform::image::Image apply(const platform::image::ColorKernel& kernel, const platform::image::Image& image,
                             std::vector<platform::image::KernelArgument> arguments);

// The same with a kernel of Kernels by name; the image itself when the kernel cannot be loaded.
platform::image::Image applyKernel(std::string_view name, const platform::image::Image& image,
                                   std::vector<platform::image::KernelArgument> arguments);

}  // namespace tessaly
