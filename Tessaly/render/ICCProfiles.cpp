/*
 * Builds ICC profiles for RGB colour spaces with Little CMS and keeps the bytes for the life of
 * the process. A lookup finds the stored bytes or builds them under the same lock, so concurrent
 * callers never build one entry twice.
 */
#include "Tessaly/render/ICCProfiles.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include <lcms2.h>

namespace tessaly {

namespace {
std::vector<std::uint8_t> makeProfile(const platform::image::ColorSpace& space) {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = space.isDisplayP3Gamut()
                                          ? cmsCIExyYTRIPLE{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}
                                          : cmsCIExyYTRIPLE{{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}};
    // The sRGB curve as ICC parametric type 4: (a x + b)^g above d, c x below.
    const cmsFloat64Number sRGBCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    // Any transfer other than sRGB is written as a straight line, gamma 1.
    cmsToneCurve* curve = space.transfer() == platform::image::ColorSpace::Transfer::sRGB
                              ? cmsBuildParametricToneCurve(nullptr, 4, sRGBCurve)
                              : cmsBuildGamma(nullptr, 1.0);
    // One curve serves all three channels, so it is freed once, after the profile is closed.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = curve ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
    std::vector<std::uint8_t> bytes;
    if (profile) {
        cmsMLU* description = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(description, "en", "US", space.name().c_str());
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
        cmsUInt32Number size = 0;
        // The first save, without a buffer, only measures; the second writes. A failure in either
        // leaves bytes empty and ends in the throw below, after the handles are released.
        if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
            bytes.resize(size);
            if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
        }
        cmsCloseProfile(profile);
    }
    if (curve) cmsFreeToneCurve(curve);
    if (bytes.empty()) throw std::runtime_error("Could not build the colour profile of " + space.name());
    return bytes;
}
} // namespace

const std::vector<std::uint8_t>& iccProfile(const platform::image::ColorSpace& space) {
    static std::mutex mutex;
    // Keyed by the object's address, so equal spaces in different objects get separate entries.
    static std::map<const platform::image::ColorSpace*, std::vector<std::uint8_t>> profiles;
    std::lock_guard lock(mutex);
    auto it = profiles.find(&space);
    // If building throws, nothing is stored and the next call tries again. Map entries do not move
    // and none is erased, so the returned reference stays valid after the lock is released.
    if (it == profiles.end()) it = profiles.emplace(&space, makeProfile(space)).first;
    return it->second;
}

} // namespace tessaly
