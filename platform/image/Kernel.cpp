#include "platform/image/Kernel.h"

#include "platform/image/BuiltinNodes.h"

namespace platform::image {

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
    for (const auto& argument : arguments) {
        kinds.push_back(argument.kind());
        if (const Image* image = argument.image()) {
            images.push_back(*image);
        } else {
            flat.insert(flat.end(), argument.numbers()->begin(), argument.numbers()->end());
            plain.push_back(*argument.numbers());
        }
    }
    if (extent.isEmpty()) return Image();
    return Image(std::make_shared<detail::ColorKernelNode>(name_, function_, extent, std::move(images), std::move(flat),
                                                           std::move(kinds), std::move(plain)));
}

WarpKernel::WarpKernel(std::string name, VzWarpSpanFunction function, std::optional<std::vector<ArgumentKind>> signature)
    : name_(std::move(name)), function_(function), signature_(std::move(signature)) {}

std::optional<Image> WarpKernel::apply(const Rect& extent, RegionOfInterest regionOfInterest, const Image& input,
                                       const std::vector<KernelArgument>& arguments) const {
    if (!function_ || !fits(signature_, arguments)) return std::nullopt;
    std::vector<float> flat;
    for (const auto& argument : arguments) {
        if (argument.image()) return std::nullopt;
        flat.insert(flat.end(), argument.numbers()->begin(), argument.numbers()->end());
    }
    if (extent.isEmpty()) return Image();
    return Image(std::make_shared<detail::WarpKernelNode>(name_, function_, extent, std::move(regionOfInterest), input,
                                                          std::move(flat)));
}

std::optional<Image> WarpKernel::apply(const Rect& extent, RegionOfInterest regionOfInterest, const Image& input,
                                       const std::vector<KernelArgument>& arguments, const ColorKernel& then,
                                       const std::vector<KernelArgument>& thenArguments) const {
    std::vector<KernelArgument> all{Image()};
    all.insert(all.end(), thenArguments.begin(), thenArguments.end());
    if (!then.function() || !fits(then.signature(), all)) return std::nullopt;
    detail::WarpKernelNode::Following following{then.name(), then.function(), {}, {}};
    for (const auto& argument : thenArguments) {
        if (argument.image()) return std::nullopt;
        const auto& v = *argument.numbers();
        following.flat.insert(following.flat.end(), v.begin(), v.end());
        following.plain.push_back(v);
    }
    auto warped = apply(extent, std::move(regionOfInterest), input, arguments);
    if (!warped || warped->isEmpty()) return warped;
    const auto& node = static_cast<const detail::WarpKernelNode&>(*warped->node());
    return Image(std::make_shared<detail::WarpKernelNode>(node, std::move(following)));
}

} // namespace platform::image
