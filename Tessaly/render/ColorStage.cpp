// Vibrance and saturation, colour mixer, colour grading, dehaze, clarity and texture.

#include <algorithm>
#include <cmath>

#include "Tessaly/render/EdgeClampedBlur.h"
#include "Tessaly/render/ColorStage.h"
#include "Tessaly/render/KernelLibrary.h"
#include "platform/image/Filters.h"
#include "recipe/HSLBand.h"

namespace tessaly {

using platform::image::Image;
using Vector4 = std::array<double, 4>;

namespace {

double longSide(const Image& image) { return std::max(image.extent().width, image.extent().height); }

}  // namespace

Image ColorStage::applyVibranceSaturation(const Image& image, double vibrance, double saturation) {
    if (vibrance == 0 && saturation == 0) return image;
    return applyKernel("vz_vibrance_saturation", image, {vibrance / 100, saturation / 100});
}

Image ColorStage::applyHSL(const Image& image, const veldra::HSLAdjustments& hsl) {
    if (hsl.isNeutral()) return image;
    Vector4 hues[2], saturations[2], luminances[2];
    int index = 0;
    for (veldra::HSLBand band : veldra::allCases<veldra::HSLBand>()) {
        const veldra::HSLValue& value = hsl[band];
        // A hue value of 100 turns the band by 30 degrees.
        hues[index / 4][std::size_t(index % 4)] = value.hue / 100 * 30;
        saturations[index / 4][std::size_t(index % 4)] = value.saturation / 100;
        luminances[index / 4][std::size_t(index % 4)] = value.luminance / 100;
        ++index;
    }
    return applyKernel("vz_hsl", image,
                       {hues[0], hues[1], saturations[0], saturations[1], luminances[0], luminances[1]});
}

std::array<double, 3> ColorStage::hueDirection(double hue) {
    if (!std::isfinite(hue)) return {0, 0, 0};
    double wrapped = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0);
    double x = wrapped / 60;
    int sector = std::min(5, int(x));
    double f = 1 - std::abs((x - 2 * std::trunc(x / 2)) - 1);
    std::array<double, 3> rgb;
    switch (sector) {
    case 0: rgb = {1, f, 0}; break;
    case 1: rgb = {f, 1, 0}; break;
    case 2: rgb = {0, 1, f}; break;
    case 3: rgb = {0, f, 1}; break;
    case 4: rgb = {f, 0, 1}; break;
    default: rgb = {1, 0, f}; break;
    }
    double y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    return {rgb[0] - y, rgb[1] - y, rgb[2] - y};
}

Image ColorStage::applyColorGrading(const Image& image, const veldra::ColorGrading& grading) {
    if (grading.isNeutral()) return image;
    auto wheelVector = [](const veldra::GradingWheel& wheel) {
        auto direction = hueDirection(wheel.hue);
        double s = wheel.saturation / 100;
        return Vector4{direction[0] * s, direction[1] * s, direction[2] * s, wheel.luminance / 100};
    };
    return applyKernel("vz_color_grading", image,
                       {wheelVector(grading.shadows), wheelVector(grading.midtones), wheelVector(grading.highlights),
                        Vector4{grading.blending / 100, grading.balance / 100, 0, 0}});
}

Image ColorStage::applyDehaze(const Image& image, double amount) {
    const auto* darkChannel = Kernels::tryColor("vz_dark_channel");
    const auto* dehaze = Kernels::tryColor("vz_dehaze");
    if (darkChannel == nullptr || dehaze == nullptr) return image;

    const auto extent = image.extent();
    double radius = std::max(2.0, 0.006 * longSide(image));
    Image dark = apply(*darkChannel, image, {});
    Image minimum = platform::image::morphologyMinimum(dark.clampedToExtent(), radius).cropped(extent);
    Image smoothed = edgeClampedBlur(minimum, 2 * radius, BlurOf::luminance);
    // The atmospheric light: the brightest colour of the softened photo, everywhere.
    std::optional<Image> brightest = platform::image::areaMaximum(edgeClampedBlur(image, 2 * radius), extent);
    if (!brightest) return image;
    Image light = brightest->clampedToExtent();
    std::optional<Image> cleared = dehaze->apply(extent, {image, smoothed, light, amount});
    return cleared ? *cleared : image;
}

Image ColorStage::applyClarity(const Image& image, double amount) {
    double sigma = 0.012 * longSide(image);
    // The kernel reads only the base's luminance.
    const auto* localContrast = Kernels::tryColor("vz_local_contrast");
    if (localContrast == nullptr) return image;
    std::optional<Image> clearer = applyWithLuminanceBase(*localContrast, image, image, sigma, {amount * 0.9, 1.0});
    return clearer ? *clearer : image;
}

Image ColorStage::applyTexture(const Image& image, double amount) {
    double sigma = std::max(1.2, 0.0012 * longSide(image));
    const auto* localContrast = Kernels::tryColor("vz_local_contrast");
    if (localContrast == nullptr) return image;
    std::optional<Image> finer = applyWithLuminanceBase(*localContrast, image, image, sigma, {amount * 1.4, 0.2});
    return finer ? *finer : image;
}

}  // namespace tessaly
