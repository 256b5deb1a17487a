#pragma once

// The recursive blur as it was before its x pass filtered several rows side by side: each row
// alone, then the columns, serially. Kept verbatim (but for the threads) as the reference the
// batched form is held to, bit for bit.

#include "platform/image/math/GaussianBlur.h"

#include <algorithm>
#include <complex>
#include <cstring>
#include <utility>
#include <vector>

namespace earlier {

using platform::image::math::ConstPixelView;
using platform::image::math::PixelView;


// w[n] = B x[n] + a1 w[n-1] + a2 w[n-2] + a3 w[n-3] forwards, then the same backwards on w.
// The three poles are van Vliet, Young and Verbeek's fit of the Gaussian at sigma 2
// (1.40098 +- 1.00236i, 1.85132), taken to the power 1/q; q is chosen so that the filter's
// variance, 2 sum p/(1-p)^2 over the poles p, equals sigma^2.
struct Recursive {
    double B, a1, a2, a3;
    // Backward states past the right edge, y[N+i] - c = sum_j end[i][j] (w[N-1-j] - c), for an
    // input that repeats its last value c: the forward filter then relaxes to c on its own.
    double end[3][3];

    explicit Recursive(double sigma) {
        using Complex = std::complex<double>;
        const Complex d1(1.40098, 1.00236);
        const double d3 = 1.85132;
        auto polesAt = [&](double q) { return std::pair{1.0 / std::pow(d1, 1.0 / q), 1.0 / std::pow(d3, 1.0 / q)}; };
        auto variance = [&](double q) {
            const auto [p1, p3] = polesAt(q);
            return 2.0 * (2.0 * (p1 / ((1.0 - p1) * (1.0 - p1))).real() + p3 / ((1.0 - p3) * (1.0 - p3)));
        };
        double lo = 0.01, hi = 4.0 * sigma + 4.0;
        for (int i = 0; i < 100; ++i) {
            const double mid = 0.5 * (lo + hi);
            (variance(mid) < sigma * sigma ? lo : hi) = mid;
        }
        const auto [p1, p3] = polesAt(0.5 * (lo + hi));
        const double r2 = std::norm(p1), twoRe = 2.0 * p1.real();
        a1 = twoRe + p3;
        a2 = -(r2 + twoRe * p3);
        a3 = r2 * p3;
        B = 1.0 - (a1 + a2 + a3);
        const double q = sigma;

        const std::size_t length = static_cast<std::size_t>(60.0 * q) + 64;
        std::vector<double> u(length + 3), v(length + 6);
        for (int j = 0; j < 3; ++j) {
            // u[0..2] hold w[N-3..N-1] - c; the rest is the filter relaxing with zero input.
            std::fill(u.begin(), u.end(), 0.0);
            u[2 - j] = 1.0;
            for (std::size_t n = 3; n < u.size(); ++n) u[n] = a1 * u[n - 1] + a2 * u[n - 2] + a3 * u[n - 3];
            std::fill(v.begin(), v.end(), 0.0);
            for (std::size_t n = u.size(); n-- > 3;) v[n] = B * u[n] + a1 * v[n + 1] + a2 * v[n + 2] + a3 * v[n + 3];
            for (int i = 0; i < 3; ++i) end[i][j] = v[3 + i];
        }
    }

    // Filters `lanes` independent interleaved signals of `count` samples, `stride` floats apart,
    // in place, computing in T (double, or float for grey guides). state holds 7 * lanes T.
    template <typename T>
    void run(float* data, int lanes, int count, std::ptrdiff_t stride, T* state) const {
        const T B = T(this->B), a1 = T(this->a1), a2 = T(this->a2), a3 = T(this->a3);
        T end[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) end[i][j] = T(this->end[i][j]);
        T *w1 = state, *w2 = w1 + lanes, *w3 = w2 + lanes, *c = w3 + lanes;
        // Left edge: the first value repeats, so the forward filter starts at its steady state.
        const float* last = data + (count - 1) * stride;
        for (int l = 0; l < lanes; ++l) {
            w1[l] = w2[l] = w3[l] = data[l];
            c[l] = last[l];
        }
        for (int n = 0; n < count; ++n) {
            float* p = data + n * stride;
            for (int l = 0; l < lanes; ++l) {
                const T w = B * p[l] + a1 * w1[l] + a2 * w2[l] + a3 * w3[l];
                w3[l] = w2[l];
                w2[l] = w1[l];
                w1[l] = w;
                p[l] = static_cast<float>(w);
            }
        }
        // Right edge: the input's last value repeats; w1..w3 are the last three forward outputs.
        T *y1 = c + lanes, *y2 = y1 + lanes, *y3 = y2 + lanes;
        for (int l = 0; l < lanes; ++l) {
            const T d0 = w1[l] - c[l], d1 = w2[l] - c[l], d2 = w3[l] - c[l];
            y1[l] = c[l] + end[0][0] * d0 + end[0][1] * d1 + end[0][2] * d2;
            y2[l] = c[l] + end[1][0] * d0 + end[1][1] * d1 + end[1][2] * d2;
            y3[l] = c[l] + end[2][0] * d0 + end[2][1] * d1 + end[2][2] * d2;
        }
        for (int n = count; n-- > 0;) {
            float* p = data + n * stride;
            for (int l = 0; l < lanes; ++l) {
                const T y = B * p[l] + a1 * y1[l] + a2 * y2[l] + a3 * y3[l];
                y3[l] = y2[l];
                y2[l] = y1[l];
                y1[l] = y;
                p[l] = static_cast<float>(y);
            }
        }
    }
};

// gaussianBlurRecursive: every source row filtered along x alone.
inline void gaussianBlurRecursive(ConstPixelView source, int offsetX, int offsetY, PixelView out, double sigma) {
    const Recursive filter(std::max(sigma, 0.5));
    std::vector<float> columns(static_cast<std::size_t>(source.height) * 4 * out.width);
    const std::ptrdiff_t stride = 4 * static_cast<std::ptrdiff_t>(out.width);
    std::vector<float> row(4 * static_cast<std::size_t>(source.width));
    for (int y = 0; y < source.height; ++y) {
        std::memcpy(row.data(), source.row(y), row.size() * sizeof(float));
        double state[7 * 4];
        filter.run(row.data(), 4, source.width, 4, state);
        float* c = columns.data() + y * stride;
        for (int i = 0; i < out.width; ++i)
            std::memcpy(c + 4 * i, &row[4 * static_cast<std::size_t>(std::clamp(i + offsetX, 0, source.width - 1))],
                        4 * sizeof(float));
    }
    std::vector<double> state(7 * static_cast<std::size_t>(stride));
    filter.run(columns.data(), int(stride), source.height, stride, state.data());
    for (int j = 0; j < out.height; ++j) {
        std::memcpy(out.row(j), columns.data() + std::clamp(j + offsetY, 0, source.height - 1) * stride,
                    4 * sizeof(float) * out.width);
        platform::image::math::settleAlphaAndDenormals(out.row(j), out.width);
    }
}

// The grey plane's recursive blur in T: eight rows side by side along x, each output column
// clamped on its own; plane holds one float a pixel, width a row.
template <typename T>
void recursivePlane(const float* plane, int width, int height, int offsetX, int offsetY, float* out, int outWidth,
                    int outHeight, double sigma) {
    const Recursive filter(std::max(sigma, 0.5));
    constexpr int lanes = 8;
    std::vector<float> columns(static_cast<std::size_t>(height) * outWidth);
    for (int y0 = 0; y0 < height; y0 += lanes) {
        const int rows = std::min(lanes, height - y0);
        std::vector<float> block(static_cast<std::size_t>(width) * lanes, 0.0f);
        for (int k = 0; k < rows; ++k)
            for (int x = 0; x < width; ++x) block[static_cast<std::size_t>(x) * lanes + k] = plane[(y0 + k) * width + x];
        T state[7 * lanes];
        filter.run(block.data(), lanes, width, lanes, state);
        for (int k = 0; k < rows; ++k)
            for (int i = 0; i < outWidth; ++i)
                columns[static_cast<std::size_t>(y0 + k) * outWidth + i] =
                    block[static_cast<std::size_t>(std::clamp(i + offsetX, 0, width - 1)) * lanes + k];
    }
    std::vector<T> state(7 * static_cast<std::size_t>(outWidth));
    filter.run(columns.data(), outWidth, height, outWidth, state.data());
    for (int j = 0; j < outHeight; ++j)
        std::memcpy(out + j * outWidth, columns.data() + std::clamp(j + offsetY, 0, height - 1) * outWidth,
                    sizeof(float) * outWidth);
}

// luminanceGaussianBlur as it was when an opaque source's luminance was blurred alone and any
// other source's luminance and alpha side by side: built from each lane's own arithmetic, the
// direct blur's tap-by-tap sums (along x, then y, edges repeated) and the recursion row by row.
inline void luminanceGaussianBlur(ConstPixelView source, int offsetX, int offsetY, PixelView out, double sigma) {
    namespace math = platform::image::math;
    const int w = source.width, h = source.height;
    std::vector<float> planes[2];
    bool opaque = true;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float* p = source.at(x, y);
            planes[0].push_back(math::kLumaR * p[0] + math::kLumaG * p[1] + math::kLumaB * p[2]);
            planes[1].push_back(p[3]);
            opaque &= p[3] == 1.0f;
        }
    auto at = [&](const std::vector<float>& plane, int x, int y) {
        return plane[std::size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
    };
    std::vector<float> blurred[2];
    for (int c = 0; c < 2; ++c) {
        std::vector<float>& b = blurred[c];
        b.resize(std::size_t(out.width) * out.height);
        if (sigma <= math::kNoBlurSigma) {
            for (int j = 0; j < out.height; ++j)
                for (int i = 0; i < out.width; ++i) b[std::size_t(j) * out.width + i] = at(planes[c], i + offsetX, j + offsetY);
        } else if (sigma < math::kRecursiveBlurSigma) {
            const std::vector<float> taps = math::gaussianKernel(std::max(sigma, 1e-3));
            const int r = int(taps.size() / 2);
            for (int j = 0; j < out.height; ++j)
                for (int i = 0; i < out.width; ++i) {
                    float sum = 0;
                    for (int ky = 0; ky < int(taps.size()); ++ky) {
                        float along = 0;
                        for (int kx = 0; kx < int(taps.size()); ++kx)
                            along += taps[kx] * at(planes[c], i + kx - r + offsetX, j + ky - r + offsetY);
                        sum += taps[ky] * along;
                    }
                    b[std::size_t(j) * out.width + i] = sum;
                }
        } else {
            (sigma < 6 ? recursivePlane<float> : recursivePlane<double>)(planes[c].data(), w, h, offsetX, offsetY,
                                                                        b.data(), out.width, out.height, sigma);
        }
    }
    for (int j = 0; j < out.height; ++j)
        for (int i = 0; i < out.width; ++i) {
            const std::size_t k = std::size_t(j) * out.width + i;
            float* o = out.at(i, j);
            o[0] = o[1] = o[2] = blurred[0][k];
            o[3] = opaque ? 1.0f : blurred[1][k];
            math::settleAlphaAndDenormals(o, 1);
        }
}

}  // namespace earlier
