#pragma once

// A path from a local mask to one of its values, for the views that read and write one value
// of one mask. Its name is how the session's observed values tell paths apart: the member's
// name, or "adjustments." and the slider's key.

#include <string>
#include <utility>
#include <type_traits>
#include <vector>

#include "recipe/LocalMask.h"

namespace vodaz {

template <typename T>
class MaskKeyPath {
public:
    MaskKeyPath(T veldra::LocalMask::*member, std::string name) : member_(member), name_(std::move(name)) {}

    // One of the mask's twelve sliders.
    static MaskKeyPath slider(double veldra::LocalAdjustments::*slider)
        requires std::is_same_v<T, double>
    {
        MaskKeyPath path(nullptr, "adjustments." + std::string(veldra::key(slider)));
        path.slider_ = slider;
        return path;
    }

    const std::string& name() const { return name_; }
    const T& read(const veldra::LocalMask& mask) const {
        if constexpr (std::is_same_v<T, double>)
            if (slider_) return mask.adjustments.*slider_;
        return mask.*member_;
    }
    T& access(veldra::LocalMask& mask) const {
        if constexpr (std::is_same_v<T, double>)
            if (slider_) return mask.adjustments.*slider_;
        return mask.*member_;
    }

    friend bool operator==(const MaskKeyPath& a, const MaskKeyPath& b) {
        return a.member_ == b.member_ && a.slider_ == b.slider_;
    }

private:
    T veldra::LocalMask::*member_ = nullptr;
    double veldra::LocalAdjustments::*slider_ = nullptr;
    std::string name_;
};

// The mask's own values that views read.
namespace MaskKeyPaths {
inline MaskKeyPath<veldra::UUID> id() { return {&veldra::LocalMask::id, "id"}; }
inline MaskKeyPath<std::string> name() { return {&veldra::LocalMask::name, "name"}; }
inline MaskKeyPath<bool> isEnabled() { return {&veldra::LocalMask::isEnabled, "isEnabled"}; }
inline MaskKeyPath<std::vector<veldra::MaskComponent>> components() {
    return {&veldra::LocalMask::components, "components"};
}
inline MaskKeyPath<double> amount() { return {&veldra::LocalMask::amount, "amount"}; }
} // namespace MaskKeyPaths

} // namespace vodaz
