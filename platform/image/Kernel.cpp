/*
 * Turns kernels and their arguments into graph nodes. Each apply checks the function pointer and
 * the signature, sorts the arguments into images and flattened floats, and hands them to a node
 * that keeps the span function for later. Arguments that do not fit give nothing, while an empty
 * extent with fitting arguments gives the empty image, so callers can tell the two apart.
 */
#include "platform/image/Kernel.h"

#include "platform/image/BuiltinNodes.h"

namespace platform::image {

// An argument that is not an image holds numbers, so numbers() is not null here. The constructors
// store one to four of them, which leaves four for the default case.
ArgumentKind KernelArgument::kind() const {
    if (image()) return ArgumentKind::image;
    switch (numbers()->size()) {
    case 1: return ArgumentKind::number;
    case 2: return ArgumentKind::vector2;
    case 3: return ArgumentKind::vector3;
    default: return ArgumentKind::vector4;
    }
}

namespace {
// Without a signature any list fits. The counts are compared first, so the loop can index both
// lists by i.
bool fits(const std::optional<std::vector<ArgumentKind>>& signature, const std::vector<KernelArgument>& arguments) {
    if (!signature) return true;
    if (signature->size() != arguments.size()) return false;
    for (std::size_t i = 0; i < arguments.size(); ++i)
        if ((*signature)[i] != arguments[i].kind()) return false;
    return true;
}
} // namespace

ColorKernel::ColorKernel(std::string name, VzColorSpanFunction function, std::optional<std::vector<ArgumentKind>> signature)
    : name_(std::move(name)), function_(function), signature_(std::move(signature)) {}

std::optional<Image> ColorKernel::apply(const Rect& extent, const std::vector<KernelArgument>& arguments) const {
    if (!function_ || !fits(signature_, arguments)) return std::nullopt;
    std::vector<Image> images;
    std::vector<float> flat;
    std::vector<ArgumentKind> kinds;
    std::vector<std::vector<float>> plain;
    // An image, the number 2 and the vector (3, 4) give one image, flat = [2, 3, 4] and plain =
    // [[2], [3, 4]]. The flat list loses where each argument ends and where images stood between
    // them; plain and kinds keep that.
    for (const auto& argument : arguments) {
        kinds.push_back(argument.kind());
        if (const Image* image = argument.image()) {
            images.push_back(*image);
        } else {
            flat.insert(flat.end(), argument.numbers()->begin(), argument.numbers()->end());
            plain.push_back(*argument.numbers());
        }
    }
    // Tested after the signature, so wrong arguments are reported even when there is nothing to
    // draw.
    if (extent.isEmpty()) return Image();
    return Image(std::make_shared<detail::ColorKernelNode>(name_, function_, extent, std::move(images), std::move(flat),
                                                           std::move(kinds), std::move(plain)));
}

WarpKernel::WarpKernel(std::string name, VzWarpSpanFunction function, std::optional<std::vector<ArgumentKind>> signature)
    : name_(std::move(name)), function_(function), signature_(std::move(signature)) {}

namespace {
// The plain arguments flattened in order, or nothing when one is an image.
std::optional<std::vector<float>> flatNumbers(const std::vector<KernelArgument>& arguments) {
    std::vector<float> flat;
    for (const auto& argument : arguments) {
        if (argument.image()) return std::nullopt;
        flat.insert(flat.end(), argument.numbers()->begin(), argument.numbers()->end());
    }
    return flat;
}
} // namespace

std::optional<Image> WarpKernel::apply(const Rect& extent, RegionOfInterest regionOfInterest, const Image& input,
                                       const std::vector<KernelArgument>& arguments) const {
    if (!function_ || !fits(signature_, arguments)) return std::nullopt;
    // The signature check alone does not keep images out, since a kernel without a signature
    // accepts any list.
    auto flat = flatNumbers(arguments);
    if (!flat) return std::nullopt;
    if (extent.isEmpty()) return Image();
    return Image(std::make_shared<detail::WarpKernelNode>(name_, function_, extent, std::move(regionOfInterest), input,
                                                          std::move(*flat)));
}

std::optional<Image> WarpKernel::apply(const Rect& extent, RegionOfInterest regionOfInterest, const Image& input,
                                       const std::vector<KernelArgument>& arguments, const ColorKernel& then,
                                       const std::vector<KernelArgument>& thenArguments) const {
    // The empty image stands in for the warp's output, so the signature of `then` is checked with
    // its image in first place. With thenArguments of one number, `then` must have the signature
    // image, number.
    std::vector<KernelArgument> all{Image()};
    all.insert(all.end(), thenArguments.begin(), thenArguments.end());
    // Only a kernel known to take one image: the warp hands it no other.
    if (!function_ || !fits(signature_, arguments) || !then.function() || !then.signature() ||
        !fits(then.signature(), all))
        return std::nullopt;
    auto flat = flatNumbers(arguments);
    auto thenFlat = flatNumbers(thenArguments);
    if (!flat || !thenFlat) return std::nullopt;
    if (extent.isEmpty()) return Image();
    detail::WarpKernelNode::Following following{then.name(), then.function(), std::move(*thenFlat), {}};
    // The pointer is not null because flatNumbers has already turned away a list with an image in
    // it. The loop reads thenArguments again to keep each argument's own numbers beside the
    // flattened ones.
    for (const auto& argument : thenArguments) following.plain.push_back(*argument.numbers());
    return Image(std::make_shared<detail::WarpKernelNode>(name_, function_, extent, std::move(regionOfInterest), input,
                                                          std::move(*flat), std::move(following)));
}

} // namespace platform::image
