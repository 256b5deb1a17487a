#pragma once

// Applying span kernels (see KernelABI.h) in the image graph.

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/image/Image.h"
#include "platform/image/KernelABI.h"

namespace platform::image {

enum class ArgumentKind { image, number, vector2, vector3, vector4 };

// One kernel argument: an image, a number or a vector of 2 to 4 numbers.
class KernelArgument {
public:
    KernelArgument(Image image) : value_(std::move(image)) {}
    KernelArgument(double number) : value_(std::vector<float>{float(number)}) {}
    KernelArgument(int number) : value_(std::vector<float>{float(number)}) {}
    KernelArgument(std::array<double, 2> v) : value_(std::vector<float>{float(v[0]), float(v[1])}) {}
    KernelArgument(std::array<double, 3> v) : value_(std::vector<float>{float(v[0]), float(v[1]), float(v[2])}) {}
    KernelArgument(std::array<double, 4> v)
        : value_(std::vector<float>{float(v[0]), float(v[1]), float(v[2]), float(v[3])}) {}

    ArgumentKind kind() const;
    const Image* image() const { return std::get_if<Image>(&value_); }
    const std::vector<float>* numbers() const { return std::get_if<std::vector<float>>(&value_); }

private:
    std::variant<Image, std::vector<float>> value_;
};

// A colour kernel: each output pixel from the same position of every image argument plus the
// plain arguments. Images go to the span function as inputs in order, the rest flattened as
// floats in order.
class ColorKernel {
public:
    // With a signature, apply() yields no image for arguments of other kinds or count.
    ColorKernel(std::string name, VzColorSpanFunction function,
                std::optional<std::vector<ArgumentKind>> signature = std::nullopt);

    const std::string& name() const { return name_; }
    VzColorSpanFunction function() const { return function_; }
    const std::optional<std::vector<ArgumentKind>>& signature() const { return signature_; }

    // The kernel over extent; nothing when the arguments do not fit the signature.
    std::optional<Image> apply(const Rect& extent, const std::vector<KernelArgument>& arguments) const;

private:
    std::string name_;
    VzColorSpanFunction function_;
    std::optional<std::vector<ArgumentKind>> signature_;
};

// A warp kernel: each output position maps to a source position of one input image, sampled
// bilinearly. The region-of-interest function gives the source rectangle that a destination
// rectangle's sample positions lie in; the warp grows it by the pixel bilinear sampling reads
// beyond, then keeps it within the input's extent.
class WarpKernel {
public:
    using RegionOfInterest = std::function<Rect(const Rect& destination)>;

    // The signature lists the plain arguments only.
    WarpKernel(std::string name, VzWarpSpanFunction function,
               std::optional<std::vector<ArgumentKind>> signature = std::nullopt);

    const std::string& name() const { return name_; }
    VzWarpSpanFunction function() const { return function_; }

    // Nothing when an argument is an image or the arguments do not fit the signature.
    std::optional<Image> apply(const Rect& extent, RegionOfInterest regionOfInterest, const Image& input,
                               const std::vector<KernelArgument>& arguments) const;
    // The warp followed by a colour kernel whose one image, its first argument, is the warp's:
    // the same pixels as `then` applied to the warp's image, each row of samples taken through
    // it while still in cache. thenArguments are the plain arguments after the image. Nothing
    // when either's arguments do not fit, or `then` has no signature.
    std::optional<Image> apply(const Rect& extent, RegionOfInterest regionOfInterest, const Image& input,
                               const std::vector<KernelArgument>& arguments, const ColorKernel& then,
                               const std::vector<KernelArgument>& thenArguments) const;

private:
    std::string name_;
    VzWarpSpanFunction function_;
    std::optional<std::vector<ArgumentKind>> signature_;
};

// A kernel function's address as bytes, for Node::resultDetails: two libraries (the baseline
// and the x86-64-v3 build) may hold kernels of one name.
template <typename Function>
std::string kernelAddressBytes(Function function) {
    std::string bytes(sizeof function, '\0');
    std::memcpy(bytes.data(), &function, sizeof function);
    return bytes;
}

} // namespace platform::image
