/*
 * Loads named kernels from a compiled library and applies colour kernels to images. KernelSet
 * opens its library when a kernel is first asked for and fills one slot per served name, keeping
 * either the kernel or the error text. Kernels wraps one such set for the process and, for kernels
 * that are not served, keeps a second table filled through KernelLibrary. Code that applies a
 * kernel by name gets the input image back when loading fails, so a render goes on without that
 * step.
 */
#include "Tessaly/render/KernelLibrary.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <system_error>

#include "Tessaly/render/RenderLog.h"

namespace tessaly {

using platform::image::ArgumentKind;
using platform::image::ColorKernel;
using platform::image::Image;
using platform::image::KernelArgument;
using platform::image::WarpKernel;

namespace {

// Also the marker by which State::fail recognises a library failure, so both uses must share this
// constant.
constexpr const char* missingLibraryText = "Vodaz kernels are missing from the Tessaly bundle";

// Reads one argument kind per letter: "in4" gives image, number, vector4. Any letter without a
// case of its own becomes vector4, and a null signature gives an empty list.
std::vector<ArgumentKind> signatureOf(const VzKernelDescriptor& descriptor) {
    std::vector<ArgumentKind> kinds;
    for (const char* c = descriptor.signature; c != nullptr && *c != '\0'; ++c) {
        switch (*c) {
        case 'i': kinds.push_back(ArgumentKind::image); break;
        case 'n': kinds.push_back(ArgumentKind::number); break;
        case '2': kinds.push_back(ArgumentKind::vector2); break;
        case '3': kinds.push_back(ArgumentKind::vector3); break;
        default: kinds.push_back(ArgumentKind::vector4); break;
        }
    }
    return kinds;
}

ColorKernel makeColorKernel(const KernelModule& module, const std::string& name) {
    VzKernelDescriptor descriptor = module.kernel(name, VzKernelKindColor);
    return ColorKernel(name, descriptor.color, signatureOf(descriptor));
}

WarpKernel makeWarpKernel(const KernelModule& module, const std::string& name) {
    VzKernelDescriptor descriptor = module.kernel(name, VzKernelKindWarp);
    return WarpKernel(name, descriptor.warp, signatureOf(descriptor));
}

// A name that is not in the list counts as not being a warp kernel.
bool isWarpName(std::string_view name) {
    return std::any_of(std::begin(kernelList), std::end(kernelList), [&](const KernelListEntry& entry) {
        return entry.name == name && entry.kind == VzKernelKindWarp;
    });
}

}  // namespace

ColorKernel KernelLibrary::colorKernel(const std::string& name) {
    // The true lets another library file stand in when the default one is absent; KernelSet passes
    // false and accepts the default name alone.
    std::optional<std::filesystem::path> file = KernelModule::locate(resourceFolder(), true);
    if (!file) {
        throw std::filesystem::filesystem_error("", std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return makeColorKernel(KernelModule::open(*file), name);
}

// The module and the slots are written inside their call_once and only read afterwards, so they
// need no lock. The failure fields can change with any kernel that fails and are guarded by
// failureMutex.
struct KernelSet::State {
    // Once its flag is set, a slot holds exactly one of a colour kernel, a warp kernel or an error
    // text.
    struct Slot {
        std::once_flag once;
        std::optional<ColorKernel> color;
        std::optional<WarpKernel> warp;
        std::string error;
    };

    std::filesystem::path folder;
    std::once_flag moduleOnce;
    std::optional<KernelModule> module;
    // Runs parallel to names: the slot at an index belongs to the name at that index.
    std::array<Slot, names.size()> slots;
    mutable std::mutex failureMutex;
    std::optional<std::string> firstFailure;
    bool libraryFailureReported = false;

    // Gives null when the library was not found or could not be read. That result is final,
    // because the call_once has completed and does not run again.
    const KernelModule* openModule() {
        std::call_once(moduleOnce, [this] {
            if (auto file = KernelModule::locate(folder, false)) {
                try {
                    module.emplace(KernelModule::open(*file));
                } catch (const KernelLibraryReadError& error) {
                    // The kernels then fail as missing; the reason goes to the log, once.
                    logRenderFailure(error.what());
                }
            }
        });
        return module ? &*module : nullptr;
    }

    // A missing library is one failure however many kernels it takes down: reported once.
    void fail(const std::string& text) {
        bool report = true;
        {
            std::lock_guard lock(failureMutex);
            if (!firstFailure) firstFailure = text;
            // If three kernels fail for want of the library, the first call logs and the other two
            // stay silent. Other texts are always logged.
            if (text == missingLibraryText) {
                report = !libraryFailureReported;
                libraryFailureReported = true;
            }
        }
        // Logged after the lock is released, so a slow log does not hold up threads asking for
        // firstFailure.
        if (report) logRenderFailure(text);
    }

    Slot& slot(std::string_view name) {
        auto it = std::find(names.begin(), names.end(), name);
        // An unknown name throws before any slot is touched, so it is neither logged nor kept as
        // the first failure.
        if (it == names.end()) {
            throw KernelLoadError("Failed to load kernel " + std::string(name) + ": not a kernel of the render stages");
        }
        Slot& s = slots[std::size_t(it - names.begin())];
        // Threads asking for the same name wait here until the first has finished. A failed
        // creation is caught and stored inside the call, so the flag is still set and the attempt
        // is not repeated.
        std::call_once(s.once, [&] {
            std::string text(name);
            const KernelModule* opened = openModule();
            if (opened == nullptr) {
                s.error = missingLibraryText;
            } else {
                try {
                    if (isWarpName(name)) {
                        s.warp.emplace(makeWarpKernel(*opened, text));
                    } else {
                        s.color.emplace(makeColorKernel(*opened, text));
                    }
                } catch (const std::exception& error) {
                    s.error = "Failed to load kernel " + text + ": " + error.what();
                }
            }
            // Inside the call_once, so one kernel's failure is passed on once, while the throw
            // below repeats for every caller.
            if (!s.error.empty()) fail(s.error);
        });
        if (!s.error.empty()) throw KernelLoadError(s.error);
        return s;
    }
};

// Only stores the folder; a missing library shows up when the first kernel is requested.
KernelSet::KernelSet(std::filesystem::path folder) : state_(std::make_unique<State>()) {
    state_->folder = std::move(folder);
}

// Defined here because unique_ptr needs the complete State to destroy it, and the header only
// declares that type.
KernelSet::~KernelSet() = default;

const ColorKernel& KernelSet::color(std::string_view name) const {
    if (isWarpName(name)) {
        throw KernelLoadError("Failed to load kernel " + std::string(name) + ": " + std::string(name) +
                              " is a warp kernel, not a colour kernel");
    }
    // Holds a value here: warp names were turned away above, and slot throws when creation failed.
    return *state_->slot(name).color;
}

const WarpKernel& KernelSet::warp(std::string_view name) const {
    if (!isWarpName(name)) {
        throw KernelLoadError("Failed to load kernel " + std::string(name) + ": " + std::string(name) +
                              " is a colour kernel, not a warp kernel");
    }
    return *state_->slot(name).warp;
}

// Covers the kernels requested so far; an empty result does not mean that the others will load.
std::optional<std::string> KernelSet::firstFailure() const {
    std::lock_guard lock(state_->failureMutex);
    return state_->firstFailure;
}

const KernelSet& Kernels::shared() {
    static const KernelSet set(resourceFolder());
    return set;
}

const ColorKernel* Kernels::tryColor(std::string_view name) {
    try {
        return &color(name);
    } catch (const KernelLoadError&) {
        return nullptr;
    }
}

const WarpKernel* Kernels::tryDistortion() {
    try {
        return &distortion();
    } catch (const KernelLoadError&) {
        return nullptr;
    }
}

const ColorKernel* Kernels::ofStage(std::string_view name) {
    struct Slot {
        std::once_flag once;
        std::optional<ColorKernel> kernel;
    };
    // Sized and indexed by the whole kernel list, so the slots of served and warp kernels simply
    // stay empty.
    static std::array<Slot, std::size(kernelList)> slots;
    auto it = std::find_if(std::begin(kernelList), std::end(kernelList), [&](const KernelListEntry& entry) {
        return entry.name == name && !entry.served && entry.kind == VzKernelKindColor;
    });
    if (it == std::end(kernelList)) {
        logRenderFailure("Failed to load " + std::string(name) + ": not a kernel its stage makes");
        return nullptr;
    }
    Slot& slot = slots[std::size_t(it - std::begin(kernelList))];
    // As in KernelSet, a caught failure still completes the call, so later calls return null
    // without a new attempt or log entry. These failures do not reach firstFailure.
    std::call_once(slot.once, [&] {
        try {
            slot.kernel.emplace(KernelLibrary::colorKernel(std::string(name)));
        } catch (const std::exception& error) {
            logRenderFailure("Failed to load " + std::string(name) + ": " + error.what());
        }
    });
    return slot.kernel ? &*slot.kernel : nullptr;
}

Image apply(const ColorKernel& kernel, const Image& image, std::vector<KernelArgument> arguments) {
    // The kernel expects the image first: for vz_exposure, {exposure} becomes {image, exposure}.
    // The vector is a copy of its own, so the caller's list is unchanged.
    arguments.insert(arguments.begin(), KernelArgument(image));
    std::optional<Image> result = kernel.apply(image.extent(), arguments);
    return result ? *result : image;
}

Image applyKernel(std::string_view name, const Image& image, std::vector<KernelArgument> arguments) {
    const ColorKernel* kernel = Kernels::tryColor(name);
    return kernel ? apply(*kernel, image, std::move(arguments)) : image;
}

}  // namespace tessaly
