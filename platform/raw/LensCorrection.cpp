#include "platform/raw/LensCorrection.h"

#include "platform/image/PixelFormat.h"

#include <lensfun/lensfun.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace platform::raw {
namespace {

const lfDatabase* database() {
    static const lfDatabase* db = [] {
        auto* d = new lfDatabase();
        if (d->Load() != LF_NO_ERROR) {
            delete d;
            return static_cast<lfDatabase*>(nullptr);
        }
        return d;
    }();
    return db;
}

} // namespace

std::optional<LensCorrection> LensCorrection::find(const CameraInfo& camera, double focalLength, double aperture) {
    if (camera.make.empty() || camera.model.empty() || camera.lens.empty() || !(focalLength > 0)) {
        return std::nullopt;
    }
    const lfDatabase* db = database();
    if (!db) {
        return std::nullopt;
    }
    const lfCamera** cameras = db->FindCamerasExt(camera.make.c_str(), camera.model.c_str());
    if (!cameras) {
        return std::nullopt;
    }
    const lfCamera* found = cameras[0];
    lf_free(cameras);
    const lfLens** lenses = db->FindLenses(found, nullptr, camera.lens.c_str());
    if (!lenses) {
        return std::nullopt;
    }
    const lfLens* lens = lenses[0];
    lf_free(lenses);
    if (!lens->CalibDistortion && !lens->CalibTCA && !lens->CalibVignetting) {
        return std::nullopt;
    }
    LensCorrection correction;
    correction.lens = lens;
    correction.cropFactor = found->CropFactor;
    correction.focalLength = static_cast<float>(focalLength);
    correction.aperture = static_cast<float>(aperture > 0 ? aperture : 8.0);
    return correction;
}

void LensCorrection::apply(RGBAImage& image, Size) const {
    const auto* l = static_cast<const lfLens*>(lens);
    lfModifier modifier(l, cropFactor, image.width, image.height);
    const int flags = modifier.Initialize(l, LF_PF_F32, focalLength, aperture, 1000.0f, 1.0f, l->Type,
                                          LF_MODIFY_TCA | LF_MODIFY_VIGNETTING | LF_MODIFY_DISTORTION, false);
    const int width = image.width;
    const int height = image.height;
    const int stride = width * 4 * static_cast<int>(sizeof(float));
    const float* half = platform::image::halfToFloatTable();
    if (flags & LF_MODIFY_VIGNETTING) {
        tbb::parallel_for(0, height, [&](int y) {
            std::uint16_t* pixels = image.pixels.data() + static_cast<std::size_t>(y) * width * 4;
            std::vector<float> row(static_cast<std::size_t>(width) * 4);
            for (std::size_t i = 0; i < row.size(); ++i) {
                row[i] = half[pixels[i]];
            }
            modifier.ApplyColorModification(row.data(), 0.0f, static_cast<float>(y), width, 1,
                                            LF_CR_4(RED, GREEN, BLUE, UNKNOWN), stride);
            for (std::size_t i = 0; i < row.size(); ++i) {
                pixels[i] = platform::image::floatToHalf(row[i]);
            }
        });
    }
    if (!(flags & (LF_MODIFY_TCA | LF_MODIFY_DISTORTION))) {
        return;
    }
    memory::Buffer<std::uint16_t> source(image.pixels.size());
    std::copy(image.pixels.begin(), image.pixels.end(), source.begin());
    auto sample = [&](float x, float y, int channel) {
        x = std::clamp(x, 0.0f, static_cast<float>(width - 1));
        y = std::clamp(y, 0.0f, static_cast<float>(height - 1));
        const int x0 = std::min(static_cast<int>(x), width - 2 < 0 ? 0 : width - 2);
        const int y0 = std::min(static_cast<int>(y), height - 2 < 0 ? 0 : height - 2);
        const int x1 = std::min(x0 + 1, width - 1);
        const int y1 = std::min(y0 + 1, height - 1);
        const float tx = x - static_cast<float>(x0);
        const float ty = y - static_cast<float>(y0);
        auto at = [&](int xx, int yy) { return half[source[(static_cast<std::size_t>(yy) * width + xx) * 4 + channel]]; };
        return (1 - ty) * ((1 - tx) * at(x0, y0) + tx * at(x1, y0)) + ty * ((1 - tx) * at(x0, y1) + tx * at(x1, y1));
    };
    tbb::parallel_for(0, height, [&](int y) {
        std::vector<float> coordinates(static_cast<std::size_t>(width) * 6);
        if (!modifier.ApplySubpixelGeometryDistortion(0.0f, static_cast<float>(y), width, 1, coordinates.data())) {
            return;
        }
        std::uint16_t* out = image.pixels.data() + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const float* c = coordinates.data() + static_cast<std::size_t>(x) * 6;
            for (int k = 0; k < 3; ++k) {
                out[4 * x + k] = platform::image::floatToHalf(sample(c[2 * k], c[2 * k + 1], k));
            }
        }
    });
}

} // namespace platform::raw
