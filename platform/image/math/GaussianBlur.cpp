#include "platform/image/math/GaussianBlur.h"

#include "platform/image/PixelFormat.h"
#include "platform/image/TargetClones.h"
#include "platform/image/WideRegisters.h"
#include "platform/image/math/Prefetch.h"
#include "platform/memory/BlockPool.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace platform::image::math {

namespace {

// Output rows per band of the direct convolution, and columns per chunk of the recursive
// vertical pass: a chunk's row segment is a few kilobytes, so each page touched is read whole.
constexpr int kBandHeight = 32;
constexpr int kChunkWidth = 128;

int kernelRadius(double sigma) { return std::max(1, static_cast<int>(std::ceil(4.0 * sigma))); }

// Uninitialised floats from the render buffers' pool: fresh pages per call would cost more than
// the blur (each is faulted in and zeroed by the kernel).
std::shared_ptr<float> scratch(std::size_t floats) {
    std::shared_ptr<std::byte> block = platform::memory::BlockPool::shared().take(floats * sizeof(float));
    return std::shared_ptr<float>(block, reinterpret_cast<float*>(block.get()));
}

template <typename Body>
void forEachBlock(int count, int blockSize, Body&& body) {
    const int blocks = (count + blockSize - 1) / blockSize;
    tbb::parallel_for(tbb::blocked_range<int>(0, blocks), [&](const tbb::blocked_range<int>& range) {
        for (int b = range.begin(); b != range.end(); ++b)
            body(b * blockSize, std::min(blockSize, count - b * blockSize));
    });
}

// Interleaved samples, `lanes` floats per pixel (4 for RGBA, 1 or 2 for a grey plane), y-up rows.
struct Lanes {
    const float* pixels;
    int width, height;
    std::ptrdiff_t rowStride;
    const float* row(int y) const { return pixels + static_cast<std::ptrdiff_t>(y) * rowStride; }
};
struct OutLanes {
    float* pixels;
    int width, height;
    std::ptrdiff_t rowStride;
    float* row(int y) const { return pixels + static_cast<std::ptrdiff_t>(y) * rowStride; }
};

// out[l] = sum over k of taps[k] base[k step + l], l < Block, summed in k order from 0 (so any
// blocking gives the same floats). The block's sums stay in registers across the taps.
template <int Block>
[[gnu::always_inline]] inline void dotBlock(const float* base, std::ptrdiff_t step, const float* taps, int count, float* out) {
    float acc[Block] = {};
    for (int k = 0; k < count; ++k) {
        const float w = taps[k];
        const float* p = base + k * step;
        for (int l = 0; l < Block; ++l) acc[l] += w * p[l];
    }
    for (int l = 0; l < Block; ++l) out[l] = acc[l];
}

// dotBlock over 8 Vectors of eight floats: the same sums, with as many independent chains of
// adds as the registers hold (two chains leave each add waiting on the one before).
// Vectors of eight or sixteen floats (the attribute takes no size that depends on a template).
template <int Lanes>
struct FloatVector;
template <>
struct FloatVector<8> {
    using Type = float __attribute__((vector_size(32)));
};
template <>
struct FloatVector<16> {
    using Type = float __attribute__((vector_size(64)));
};

template <int Vectors, int Lanes = 8>
[[gnu::always_inline]] inline void dotVectors(const float* base, std::ptrdiff_t step, const float* taps, int count, float* out) {
    using Vector = typename FloatVector<Lanes>::Type;
    static_assert(sizeof(Vector) == 4 * Lanes);
    Vector acc[Vectors];
    for (int v = 0; v < Vectors; ++v) acc[v] = Vector{};
    for (int k = 0; k < count; ++k) {
        // The tap in every lane: 0 + tap would cost an add a tap (it is not the tap for -0); the
        // tap - 0 folds away. No sum sees the difference (one starting at +0 never holds -0).
        const Vector w = taps[k] - Vector{};
        const float* p = base + k * step;
        for (int v = 0; v < Vectors; ++v) {
            Vector x;
            std::memcpy(&x, p + Lanes * v, sizeof x);
            acc[v] += w * x;
        }
    }
    // Each register stored straight to out: one copy of the whole array goes through the stack.
#pragma GCC unroll 8
    for (int v = 0; v < Vectors; ++v) std::memcpy(out + Lanes * v, &acc[v], sizeof acc[v]);
}

// dotVectors<vectors> for a count of vectors known only at run time, 1 ... sizeof...(V).
template <int Lanes, int... V>
[[gnu::always_inline]] inline void dotSomeVectors(int vectors, const float* base, std::ptrdiff_t step, const float* taps,
                                                  int count, float* out, std::integer_sequence<int, V...>) {
    ((vectors == V + 1 ? dotVectors<V + 1, Lanes>(base, step, taps, count, out) : void()), ...);
}

// n consecutive outputs of dotBlock, the widest blocks first; built for AVX2 and AVX-512 as well,
// chosen at load time (no fused multiply-add: the same floats either way).
template <int Vectors, int Lanes = 8>
[[gnu::always_inline]] inline void dotRowIn(const float* base, std::ptrdiff_t step, const float* taps, int count, float* out, int n) {
    int i = 0;
    for (; i + Lanes * Vectors <= n; i += Lanes * Vectors)
        dotVectors<Vectors, Lanes>(base + i, step, taps, count, out + i);
    // The rest (a tile 240 wide leaves 48) in whole vectors ending at n, the first of them over
    // outputs already summed: they come out the same, and a few chains of eight beat the narrow
    // blocks' one or two.
    if (i < n && i > 0 && Lanes > 8) {
        dotVectors<Vectors, Lanes>(base + (n - Lanes * Vectors), step, taps, count, out + (n - Lanes * Vectors));
        return;
    }
    if (const int vectors = (n - i + Lanes - 1) / Lanes; vectors > 0 && Lanes * vectors <= n) {
        dotSomeVectors<Lanes>(vectors, base + (n - Lanes * vectors), step, taps, count, out + (n - Lanes * vectors),
                              std::make_integer_sequence<int, Vectors>{});
        return;
    }
    if constexpr (Lanes > 8) {
        // Under one vector of these: eights, as the AVX2 form.
        dotRowIn<Vectors, 8>(base + i, step, taps, count, out + i, n - i);
        return;
    }
    for (; i + 16 <= n; i += 16) dotBlock<16>(base + i, step, taps, count, out + i);
    for (; i + 4 <= n; i += 4) dotBlock<4>(base + i, step, taps, count, out + i);
    for (; i < n; ++i) dotBlock<1>(base + i, step, taps, count, out + i);
}

// Sixteen registers of four floats, or of eight with AVX2.
#if VZ_TARGET_VERSIONS
__attribute__((target("default"))) void dotRow(const float* base, std::ptrdiff_t step, const float* taps, int count,
                                               float* out, int n) {
    dotRowIn<4>(base, step, taps, count, out, n);
}

__attribute__((target("arch=x86-64-v3"))) void dotRow(const float* base, std::ptrdiff_t step, const float* taps,
                                                       int count, float* out, int n) {
    dotRowIn<8>(base, step, taps, count, out, n);
}

// Sixteen floats a register: half the instructions for the same sums.
__attribute__((target("arch=x86-64-v4"))) void dotRow(const float* base, std::ptrdiff_t step, const float* taps,
                                                       int count, float* out, int n) {
    dotRowIn<8, 16>(base, step, taps, count, out, n);
}
#else
void dotRow(const float* base, std::ptrdiff_t step, const float* taps, int count, float* out, int n) {
    dotRowIn<4>(base, step, taps, count, out, n);
}
#endif

#if VZ_TARGET_VERSIONS
VZ_WIDE void sixteenRowsAlongX(const float* const (&rows)[16], int valid, const float* taps, int count, float* out,
                               std::ptrdiff_t outStride, int n);
#endif

// Band by band: the band's source rows filtered along x into a scratch band, then along y.
template <int C>
void convolve(Lanes source, int offsetX, int offsetY, OutLanes out, const std::vector<float>& taps) {
    const int r = static_cast<int>(taps.size() / 2);
    const int count = static_cast<int>(taps.size());
    const int n = C * out.width;
    // The band's rows on cache line boundaries: the pass down reads them in whole vectors, and a
    // vector across two lines costs two reads.
    constexpr int line = 64 / sizeof(float);
    const int stride = (n + line - 1) / line * line;
    // Each band filters 2r rows more than it outputs along x: bands of 128 rows keep that small.
    forEachBlock(out.height, 4 * kBandHeight, [&](int j0, int rows) {
        // Scratch kept per thread: fresh pages for every band would cost more than the maths.
        thread_local std::vector<float> paddedStore, bandStore;
        // Room for sixteen rows: the grey plane's rows go along x sixteen at a time.
        const std::size_t paddedWidth = C * static_cast<std::size_t>(out.width + 2 * r);
        paddedStore.resize((C == 1 ? 16 : 1) * paddedWidth);
        bandStore.resize(static_cast<std::size_t>(rows + 2 * r) * stride + line);
        float* band = bandStore.data();
        band += (line - reinterpret_cast<std::uintptr_t>(band) / sizeof(float) % line) % line;
        // Output column i reads source columns i - r + offsetX ... i + r + offsetX, clamped.
        const int first = std::clamp(r - offsetX, 0, out.width + 2 * r);
        const int last = std::clamp(source.width + r - offsetX, first, out.width + 2 * r);
        // A window inside the source along x reads its rows in place.
        const bool inside = first == 0 && last == out.width + 2 * r;
        // Band row b's source columns from output column 0's first tap on: in place, or edges
        // repeated into padded.
        auto rowOf = [&](int b, float* padded) {
            const float* s = source.row(std::clamp(j0 + b - r + offsetY, 0, source.height - 1));
            if (inside) return s + C * (offsetX - r);
            for (int i = 0; i < first; ++i) std::memcpy(padded + C * i, s, C * sizeof(float));
            if (last > first)
                std::memcpy(padded + C * first, s + C * (first - r + offsetX),
                            static_cast<std::size_t>(last - first) * C * sizeof(float));
            const float* edge = s + C * (source.width - 1);
            for (int i = last; i < out.width + 2 * r; ++i) std::memcpy(padded + C * i, edge, C * sizeof(float));
            return static_cast<const float*>(padded);
        };
        int b = 0;
#if VZ_TARGET_VERSIONS
        if (C == 1 && hasWideRegisters())
            for (; b < rows + 2 * r; b += 16) {
                const int valid = std::min(16, rows + 2 * r - b);
                const float* group[16];
                for (int l = 0; l < 16; ++l)
                    group[l] = l < valid ? rowOf(b + l, paddedStore.data() + l * paddedWidth) : group[0];
                sixteenRowsAlongX(group, valid, taps.data(), count, band + static_cast<std::ptrdiff_t>(b) * stride,
                                  stride, n);
            }
#endif
        for (; b < rows + 2 * r; ++b)
            dotRow(rowOf(b, paddedStore.data()), C, taps.data(), count, band + static_cast<std::ptrdiff_t>(b) * stride,
                   n);
        for (int j = 0; j < rows; ++j)
            dotRow(band + static_cast<std::ptrdiff_t>(j) * stride, stride, taps.data(), count, out.row(j0 + j), n);
    });
}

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
    void run(float* data, int lanes, int count, std::ptrdiff_t stride, T* state) const;
};

// Recursive::run's body, built into each form of it.
template <typename T>
[[gnu::always_inline]] inline void runRecursive(const Recursive& filter, float* data, int lanes, int count,
                                                std::ptrdiff_t stride, T* state) {
    const T B = T(filter.B), a1 = T(filter.a1), a2 = T(filter.a2), a3 = T(filter.a3);
    T end[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) end[i][j] = T(filter.end[i][j]);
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

// Built for AVX as well (chosen at load time): four doubles or eight floats a step across the
// lanes, each lane's operations the same (nothing fused: the file is built without contraction).
VZ_BASELINE_AND_X86_64_V3 void runRecursiveDouble(const Recursive& filter, float* data, int lanes, int count,
                                                   std::ptrdiff_t stride, double* state) {
    runRecursive<double>(filter, data, lanes, count, stride, state);
}

VZ_BASELINE_AND_X86_64_V3 void runRecursiveFloat(const Recursive& filter, float* data, int lanes, int count,
                                                  std::ptrdiff_t stride, float* state) {
    runRecursive<float>(filter, data, lanes, count, stride, state);
}

#if VZ_TARGET_VERSIONS
// 512-bit vectors of T, and the floats one holds.
template <typename T>
struct WideVector;
template <>
struct WideVector<double> {
    using Type = double __attribute__((vector_size(64)));
    using Floats = float __attribute__((vector_size(32)));
};
template <>
struct WideVector<float> {
    using Type = float __attribute__((vector_size(64)));
    using Floats = float __attribute__((vector_size(64)));
};

// One direction of the recursion over Lanes lanes (rows from the first on, or from the last
// back), its three states s1...s3 in registers.
template <typename T, int Lanes, bool Backwards, typename V = typename WideVector<T>::Type>
[[gnu::always_inline]] inline void recursionPass(const Recursive& filter, float* data, int count, std::ptrdiff_t stride,
                                                 V (&s1)[Lanes * sizeof(T) / 64],
                                                 V (&s2)[Lanes * sizeof(T) / 64], V (&s3)[Lanes * sizeof(T) / 64]) {
    using F = typename WideVector<T>::Floats;
    constexpr int L = sizeof(V) / sizeof(T), N = Lanes / L;
    const V B = V{} + T(filter.B), a1 = V{} + T(filter.a1), a2 = V{} + T(filter.a2), a3 = V{} + T(filter.a3);
    for (int i = 0; i < count; ++i) {
        float* p = data + (Backwards ? count - 1 - i : i) * stride;
#pragma GCC unroll 8
        for (int v = 0; v < N; ++v) {
            F f;
            std::memcpy(&f, p + L * v, sizeof f);
            const V w = B * __builtin_convertvector(f, V) + a1 * s1[v] + a2 * s2[v] + a3 * s3[v];
            s3[v] = s2[v];
            s2[v] = s1[v];
            s1[v] = w;
            const F o = __builtin_convertvector(w, F);
            std::memcpy(p + L * v, &o, sizeof o);
        }
    }
}

// runRecursive over Lanes lanes with the states in registers through both directions instead of
// in memory: the same operations on each lane, in the same order.
template <typename T, int Lanes>
[[gnu::always_inline]] inline void runRecursiveInRegisters(const Recursive& filter, float* data, int count,
                                                           std::ptrdiff_t stride) {
    using V = typename WideVector<T>::Type;
    using F = typename WideVector<T>::Floats;
    constexpr int L = sizeof(V) / sizeof(T), N = Lanes / L;
    V w1[N], w2[N], w3[N], c[N];
    const float* last = data + (count - 1) * stride;
#pragma GCC unroll 8
    for (int v = 0; v < N; ++v) {
        F f;
        std::memcpy(&f, data + L * v, sizeof f);
        w1[v] = w2[v] = w3[v] = __builtin_convertvector(f, V);
        std::memcpy(&f, last + L * v, sizeof f);
        c[v] = __builtin_convertvector(f, V);
    }
    recursionPass<T, Lanes, false>(filter, data, count, stride, w1, w2, w3);
    V y1[N], y2[N], y3[N];
#pragma GCC unroll 8
    for (int v = 0; v < N; ++v) {
        const V d0 = w1[v] - c[v], d1 = w2[v] - c[v], d2 = w3[v] - c[v];
        y1[v] = c[v] + T(filter.end[0][0]) * d0 + T(filter.end[0][1]) * d1 + T(filter.end[0][2]) * d2;
        y2[v] = c[v] + T(filter.end[1][0]) * d0 + T(filter.end[1][1]) * d1 + T(filter.end[1][2]) * d2;
        y3[v] = c[v] + T(filter.end[2][0]) * d0 + T(filter.end[2][1]) * d1 + T(filter.end[2][2]) * d2;
    }
    recursionPass<T, Lanes, true>(filter, data, count, stride, y1, y2, y3);
}

// Where the processor has 512-bit registers (chosen at run time: the loader's choice among
// clones keeps to 256 bits): 32 lanes at a time in registers, the rest as runRecursive.
template <typename T>
[[gnu::always_inline]] inline void runRecursiveWide(const Recursive& filter, float* data, int lanes, int count,
                                                    std::ptrdiff_t stride, T* state) {
    int l = 0;
    for (; l + 64 <= lanes; l += 64) runRecursiveInRegisters<T, 64>(filter, data + l, count, stride);
    for (; l + 32 <= lanes; l += 32) runRecursiveInRegisters<T, 32>(filter, data + l, count, stride);
    if (l < lanes) runRecursive<T>(filter, data + l, lanes - l, count, stride, state);
}

VZ_WIDE void runRecursiveDoubleWide(
    const Recursive& filter, float* data, int lanes, int count, std::ptrdiff_t stride, double* state) {
    runRecursiveWide<double>(filter, data, lanes, count, stride, state);
}

VZ_WIDE void runRecursiveFloatWide(
    const Recursive& filter, float* data, int lanes, int count, std::ptrdiff_t stride, float* state) {
    runRecursiveWide<float>(filter, data, lanes, count, stride, state);
}

#endif

template <>
void Recursive::run<double>(float* data, int lanes, int count, std::ptrdiff_t stride, double* state) const {
#if VZ_TARGET_VERSIONS
    if (hasWideRegisters()) return runRecursiveDoubleWide(*this, data, lanes, count, stride, state);
#endif
    runRecursiveDouble(*this, data, lanes, count, stride, state);
}

template <>
void Recursive::run<float>(float* data, int lanes, int count, std::ptrdiff_t stride, float* state) const {
#if VZ_TARGET_VERSIONS
    if (hasWideRegisters()) return runRecursiveFloatWide(*this, data, lanes, count, stride, state);
#endif
    runRecursiveFloat(*this, data, lanes, count, stride, state);
}

#if VZ_TARGET_VERSIONS
// Every lane kept by the zero-masked shuffles below: plain shuffles (the unmasked intrinsics trip
// GCC 12's uninitialised-value warning).
constexpr __mmask16 all = 0xffff;
constexpr __mmask8 allPairs = 0xff;

// Four registers' 128-bit lanes transposed: lane l of r[g] to lane g of r[l].
[[gnu::always_inline]] VZ_WIDE inline void transposeLanes(__m512& r0, __m512& r1, __m512& r2, __m512& r3) {
    const __m512 t0 = _mm512_maskz_shuffle_f32x4(all, r0, r1, 0x44), t1 = _mm512_maskz_shuffle_f32x4(all, r0, r1, 0xee);
    const __m512 t2 = _mm512_maskz_shuffle_f32x4(all, r2, r3, 0x44), t3 = _mm512_maskz_shuffle_f32x4(all, r2, r3, 0xee);
    r0 = _mm512_maskz_shuffle_f32x4(all, t0, t2, 0x88);
    r1 = _mm512_maskz_shuffle_f32x4(all, t0, t2, 0xdd);
    r2 = _mm512_maskz_shuffle_f32x4(all, t1, t3, 0x88);
    r3 = _mm512_maskz_shuffle_f32x4(all, t1, t3, 0xdd);
}

// A tile of a plane of C channels transposed in registers, C 1 (16 rows of 16 floats) or 4 (4
// rows of 4 pixels): element or pixel j of row i to element or pixel i of row j.
template <int C>
[[gnu::always_inline]] VZ_WIDE inline void transposeTile(__m512 (&r)[16 / (C == 1 ? 1 : 4)]) {
    if constexpr (C == 1) {
        // Each group of four rows transposed within the 128-bit lanes, then the lanes across groups.
        for (int g = 0; g < 16; g += 4) {
            const __m512 u0 = _mm512_maskz_unpacklo_ps(all, r[g], r[g + 1]), u1 = _mm512_maskz_unpackhi_ps(all, r[g], r[g + 1]);
            const __m512 u2 = _mm512_maskz_unpacklo_ps(all, r[g + 2], r[g + 3]), u3 = _mm512_maskz_unpackhi_ps(all, r[g + 2], r[g + 3]);
            r[g] = _mm512_castpd_ps(_mm512_maskz_unpacklo_pd(allPairs, _mm512_castps_pd(u0), _mm512_castps_pd(u2)));
            r[g + 1] = _mm512_castpd_ps(_mm512_maskz_unpackhi_pd(allPairs, _mm512_castps_pd(u0), _mm512_castps_pd(u2)));
            r[g + 2] = _mm512_castpd_ps(_mm512_maskz_unpacklo_pd(allPairs, _mm512_castps_pd(u1), _mm512_castps_pd(u3)));
            r[g + 3] = _mm512_castpd_ps(_mm512_maskz_unpackhi_pd(allPairs, _mm512_castps_pd(u1), _mm512_castps_pd(u3)));
        }
        __m512 t[16];
        for (int m = 0; m < 4; ++m) {
            transposeLanes(r[m], r[4 + m], r[8 + m], r[12 + m]);
            for (int l = 0; l < 4; ++l) t[4 * l + m] = r[4 * l + m];
        }
        for (int j = 0; j < 16; ++j) r[j] = t[j];
    } else {
        transposeLanes(r[0], r[1], r[2], r[3]);
    }
}

// Rows rows[l], l < valid, filtered along x by the taps into out + l outStride (n outputs each, from
// n + count - 1 inputs): the sums dotRow gives along each row, the same products added in the same
// order, with the rows side by side in the lanes of a transposed block. A row read from each tap's
// column straddles two cache lines for fifteen taps in sixteen; the block's are whole lines.
VZ_WIDE void sixteenRowsAlongX(const float* const (&rows)[16], int valid, const float* taps, int count, float* out,
                               std::ptrdiff_t outStride, int n) {
    const int width = n + count - 1, columns = (width + 15) / 16 * 16;
    thread_local std::vector<float> store;
    store.resize(16 * std::size_t(columns + n) + 16);
    float* in = store.data();
    in += (16 - reinterpret_cast<std::uintptr_t>(in) / sizeof(float) % 16) % 16;
    float* sums = in + 16 * std::ptrdiff_t(columns);
    auto upTo = [](int m) { return __mmask16(m >= 16 ? 0xffff : (1u << m) - 1); };
    for (int c = 0; c < width; c += 16) {
        // Past a row's end: zeros, read by no output.
        const __mmask16 mask = upTo(width - c);
        __m512 t[16];
        for (int l = 0; l < 16; ++l) t[l] = _mm512_maskz_loadu_ps(mask, rows[l] + c);
        transposeTile<1>(t);
        for (int j = 0; j < 16; ++j) _mm512_store_ps(in + 16 * std::ptrdiff_t(c + j), t[j]);
    }
    dotRowIn<8, 16>(in, 16, taps, count, sums, 16 * n);
    for (int i = 0; i < n; i += 16) {
        const int m = std::min(16, n - i);
        __m512 t[16];
        for (int j = 0; j < 16; ++j)
            t[j] = j < m ? _mm512_load_ps(sums + 16 * std::ptrdiff_t(i + j)) : _mm512_setzero_ps();
        transposeTile<1>(t);
        for (int l = 0; l < valid; ++l) _mm512_mask_storeu_ps(out + l * outStride + i, upTo(m), t[l]);
    }
}

// filterRowsAlongX's copies in and out of its block of 64 lanes, a tile of registers at a time
// (C 1 or 4; the columns short of a tile one at a time): rows k < rows of source into the lanes
// (zeros in the rest), or the block's columns offsetX + left ... offsetX + right - 1 out to
// rows k < rows.
template <int C, bool In>
VZ_WIDE void copyBlockWide(Lanes source, int y0, int rows, float* block, int offsetX, int left, int right,
                                float* out, std::ptrdiff_t outStride) {
    constexpr int lanes = 64, tile = C == 1 ? 16 : 4;
    const int from = In ? 0 : left, to = In ? source.width : right, shift = In ? 0 : offsetX;
    for (int g = 0; g < lanes / C; g += tile) {
        float* lane = block + g * C;
        int i = from;
        for (; i + tile <= to; i += tile) {
            __m512 r[tile];
            if constexpr (In) {
                for (int k = 0; k < tile; ++k)
                    r[k] = g + k < rows ? _mm512_loadu_ps(source.row(y0 + g + k) + i * C) : _mm512_setzero_ps();
            } else {
                for (int j = 0; j < tile; ++j) r[j] = _mm512_loadu_ps(lane + std::ptrdiff_t(i + shift + j) * lanes);
            }
            transposeTile<C>(r);
            if constexpr (In) {
                for (int j = 0; j < tile; ++j) _mm512_storeu_ps(lane + std::ptrdiff_t(i + j) * lanes, r[j]);
            } else {
                for (int k = 0; k < tile && g + k < rows; ++k) _mm512_storeu_ps(out + (g + k) * outStride + i * C, r[k]);
            }
        }
        for (; i < to; ++i)
            for (int k = 0; k < tile; ++k)
                for (int c = 0; c < C; ++c) {
                    float* b = lane + std::ptrdiff_t(i + shift) * lanes + k * C + c;
                    if constexpr (In)
                        *b = g + k < rows ? source.row(y0 + g + k)[i * C + c] : 0.0f;
                    else if (g + k < rows)
                        out[(g + k) * outStride + i * C + c] = *b;
                }
    }
}
#endif

// Rows y0 ... y0 + rows - 1 (at most Width / C) of C interleaved channels filtered along x,
// side by side so that the recursion runs on Width lanes at once (one row's C lanes
// would wait on each step's latency); row k's output columns offsetX ... offsetX + width - 1
// (edge columns repeated) go to out + k outStride. Each lane's arithmetic is that of a row
// filtered alone. Twice the lanes where the filter runs sixteen floats or eight doubles a step.
template <int C, typename T, int Width>
void filterRowsAlongX(const Recursive& filter, Lanes source, int y0, int rows, int offsetX, int width, float* out,
                      std::ptrdiff_t outStride) {
    constexpr int lanes = Width;
    thread_local std::vector<float> block;
    block.resize(static_cast<std::size_t>(source.width) * lanes);
    // Columns left of the source repeat its first one, those right of it its last; between, the
    // run the source covers.
    const int left = std::clamp(-offsetX, 0, width), right = std::clamp(source.width - offsetX, left, width);
    // 64 lanes: the filter's 512-bit form, and the copies in and out a tile of registers at a time.
    constexpr bool wide = VZ_TARGET_VERSIONS && Width == 64 && (C == 1 || C == 4);
#if VZ_TARGET_VERSIONS
    if constexpr (wide) copyBlockWide<C, true>(source, y0, rows, block.data(), 0, 0, 0, nullptr, 0);
#endif
    for (int k = 0; k < lanes / C && !wide; ++k) {
        if (k < rows) {
            const float* s = source.row(y0 + k);
            for (int x = 0; x < source.width; ++x)
                for (int c = 0; c < C; ++c) block[static_cast<std::size_t>(x) * lanes + k * C + c] = s[x * C + c];
        } else {
            // Lanes without a row: zeros, not whatever the block held (no denormals or NaN to slow it).
            for (int x = 0; x < source.width; ++x)
                for (int c = 0; c < C; ++c) block[static_cast<std::size_t>(x) * lanes + k * C + c] = 0.0f;
        }
    }
    T state[7 * lanes];
    filter.run(block.data(), lanes, source.width, lanes, state);
#if VZ_TARGET_VERSIONS
    if constexpr (wide) copyBlockWide<C, false>(source, y0, rows, block.data(), offsetX, left, right, out, outStride);
#endif
    for (int k = 0; k < rows; ++k) {
        float* d = out + k * outStride;
        const float* b = block.data() + k * C;
        auto put = [&](int i, int x) {
            for (int c = 0; c < C; ++c) d[i * C + c] = b[static_cast<std::size_t>(x) * lanes + c];
        };
        for (int i = 0; i < left; ++i) put(i, 0);
        if (!wide)
            for (int i = left; i < right; ++i) put(i, i + offsetX);
        for (int i = right; i < width; ++i) put(i, source.width - 1);
    }
}

// filterRowsAlongX over every source row, into rows columnStride floats apart from columns.
template <int C, typename T>
void filterEveryRowAlongX(const Recursive& filter, Lanes source, int offsetX, int width, float* columns,
                          std::ptrdiff_t columnStride) {
    auto blocks = [&](auto lanes) {
        constexpr int width_ = decltype(lanes)::value;
        forEachBlock(source.height, width_ / C, [&](int y0, int rows) {
            filterRowsAlongX<C, T, width_>(filter, source, y0, rows, offsetX, width, columns + y0 * columnStride,
                                           columnStride);
        });
    };
#if VZ_TARGET_VERSIONS
    if (hasWideRegisters()) return blocks(std::integral_constant<int, 64>{});
#endif
    blocks(std::integral_constant<int, 32>{});
}

// Recursive(sigma) fitted once per sigma: the fit takes a hundred complex powers, some 25
// microseconds, and a reduced guide's whole blur takes a few hundred.
Recursive recursiveFilter(double sigma) {
    static std::mutex lock;
    static std::vector<std::pair<double, Recursive>> fitted;
    std::lock_guard hold(lock);
    for (const auto& [s, filter] : fitted)
        if (s == sigma) return filter;
    if (fitted.size() >= 16) fitted.erase(fitted.begin());
    return fitted.emplace_back(sigma, Recursive(sigma)).second;
}

}  // namespace

std::vector<float> gaussianKernel(double sigma) {
    const int r = kernelRadius(sigma);
    std::vector<double> w(2 * static_cast<std::size_t>(r) + 1);
    double total = 0;
    for (int i = -r; i <= r; ++i) total += w[i + r] = std::exp(-0.5 * i * i / (sigma * sigma));
    std::vector<float> taps(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) taps[i] = static_cast<float>(w[i] / total);
    return taps;
}

void tapSums(const float* base, std::ptrdiff_t step, const float* taps, int count, float* out, int n) {
    dotRow(base, step, taps, count, out, n);
}

int gaussianBlurMargin(double sigma) { return sigma <= kNoBlurSigma ? 0 : kernelRadius(sigma); }

int gaussianBlurReadMargin(double sigma) {
    return sigma >= kRecursiveBlurSigma ? static_cast<int>(std::ceil(6.0 * sigma)) : gaussianBlurMargin(sigma);
}

void gaussianBlurExact(ConstPixelView source, int offsetX, int offsetY, PixelView out, double sigma) {
    if (out.width <= 0 || out.height <= 0 || source.width <= 0 || source.height <= 0) return;
    convolve<4>({source.pixels, source.width, source.height, source.rowStride}, offsetX, offsetY,
                {out.pixels, out.width, out.height, out.rowStride}, gaussianKernel(std::max(sigma, 1e-3)));
    forEachBlock(out.height, 2 * kBandHeight, [&](int j0, int rows) {
        for (int j = j0; j < j0 + rows; ++j) settleAlphaAndDenormals(out.row(j), out.width);
    });
}

void gaussianBlurRecursive(ConstPixelView source, int offsetX, int offsetY, PixelView out, double sigma) {
    if (out.width <= 0 || out.height <= 0 || source.width <= 0 || source.height <= 0) return;
    const Recursive filter = recursiveFilter(std::max(sigma, 0.5));
    // Along x over whole source rows (the recursion must see every pixel up to the edges), keeping
    // the columns the output needs; then along y over whole columns.
    const bool direct = out.height == source.height && offsetY == 0;
    std::shared_ptr<float> columnBlock;
    PixelView columns = out;
    if (!direct) {
        columnBlock = scratch(static_cast<std::size_t>(source.height) * 4 * out.width);
        columns = {columnBlock.get(), out.width, source.height, 4 * static_cast<std::ptrdiff_t>(out.width)};
    }
    filterEveryRowAlongX<4, double>(filter, {source.pixels, source.width, source.height, source.rowStride}, offsetX,
                                    out.width, columns.row(0), columns.rowStride);
    forEachBlock(out.width, kChunkWidth, [&](int x0, int width) {
        thread_local std::vector<double> state;
        state.resize(7 * 4 * static_cast<std::size_t>(width));
        filter.run(columns.at(x0, 0), 4 * width, columns.height, columns.rowStride, state.data());
        // The filter rings: non-negative alpha comes out slightly negative or denormal near edges.
        if (direct)
            for (int y = 0; y < columns.height; ++y) settleAlphaAndDenormals(columns.at(x0, y), width);
    });
    if (!direct)
        forEachBlock(out.height, 8, [&](int j0, int rows) {
            for (int j = j0; j < j0 + rows; ++j) {
                std::memcpy(out.row(j), columns.row(std::clamp(j + offsetY, 0, columns.height - 1)),
                            4 * sizeof(float) * out.width);
                settleAlphaAndDenormals(out.row(j), out.width);
            }
        });
}

void gaussianBlur(ConstPixelView source, int offsetX, int offsetY, PixelView out, double sigma) {
    if (sigma <= kNoBlurSigma) {
        for (int j = 0; j < out.height; ++j)
            for (int i = 0; i < out.width; ++i)
                std::memcpy(out.at(i, j),
                            source.at(std::clamp(i + offsetX, 0, source.width - 1),
                                      std::clamp(j + offsetY, 0, source.height - 1)),
                            4 * sizeof(float));
    } else if (sigma >= kRecursiveBlurSigma) {
        gaussianBlurRecursive(source, offsetX, offsetY, out, sigma);
    } else {
        gaussianBlurExact(source, offsetX, offsetY, out, sigma);
    }
}

namespace {

// From this sigma on the grey blur's recursive filter computes in double: its poles come so
// close to 1 that float's rounding shows (a few 1e-5 of the values' range at 8, 1e-3 at 30).
constexpr double kFloatRecursiveSigma = 6.0;

// The recursive filter down columns (rows filtered along x: sourceHeight rows of width pixels of
// C channels), then each of the height output rows handed to rowOut(j, its floats), rows in
// parallel: output row j is row j + offsetY of the columns, repeated past their edges.
template <int C, typename T, typename RowOut>
void filterDownAndHandOut(const Recursive& filter, float* columns, int width, int sourceHeight, int offsetY,
                          int height, RowOut&& rowOut) {
    const std::ptrdiff_t columnStride = C * static_cast<std::ptrdiff_t>(width);
    forEachBlock(width, kChunkWidth, [&](int x0, int chunk) {
        thread_local std::vector<T> state;
        state.resize(7 * C * static_cast<std::size_t>(chunk));
        filter.run(columns + C * x0, C * chunk, sourceHeight, columnStride, state.data());
    });
    forEachBlock(height, 8, [&](int j0, int rows) {
        for (int j = j0; j < j0 + rows; ++j)
            rowOut(j, static_cast<const float*>(columns + std::clamp(j + offsetY, 0, sourceHeight - 1) * columnStride));
    });
}

// The recursive blur of a plane of C interleaved channels, in T; each of the height output rows
// (width pixels) handed to rowOut(j, its floats), rows in parallel.
template <int C, typename T, typename RowOut>
void recursivePlaneRows(Lanes source, int offsetX, int offsetY, int width, int height, double sigma,
                        RowOut&& rowOut) {
    const Recursive filter = recursiveFilter(std::max(sigma, 0.5));
    const std::ptrdiff_t columnStride = C * static_cast<std::ptrdiff_t>(width);
    const auto columnBlock = scratch(static_cast<std::size_t>(source.height) * columnStride);
    filterEveryRowAlongX<C, T>(filter, source, offsetX, width, columnBlock.get(), columnStride);
    filterDownAndHandOut<C, T>(filter, columnBlock.get(), width, source.height, offsetY, height, rowOut);
}

// recursivePlaneRows in float below kFloatRecursiveSigma, in double from there on.
template <int C, typename RowOut>
void recursiveRows(Lanes source, int offsetX, int offsetY, int width, int height, double sigma, RowOut&& rowOut) {
    if (sigma < kFloatRecursiveSigma)
        recursivePlaneRows<C, float>(source, offsetX, offsetY, width, height, sigma, rowOut);
    else
        recursivePlaneRows<C, double>(source, offsetX, offsetY, width, height, sigma, rowOut);
}

template <int C>
void blurPlane(Lanes source, int offsetX, int offsetY, OutLanes out, double sigma) {
    if (sigma <= kNoBlurSigma) {
        for (int j = 0; j < out.height; ++j)
            for (int i = 0; i < out.width; ++i)
                std::memcpy(out.row(j) + C * i,
                            source.row(std::clamp(j + offsetY, 0, source.height - 1)) +
                                C * std::clamp(i + offsetX, 0, source.width - 1),
                            C * sizeof(float));
    } else if (sigma < kRecursiveBlurSigma) {
        convolve<C>(source, offsetX, offsetY, out, gaussianKernel(std::max(sigma, 1e-3)));
    } else {
        recursiveRows<C>(source, offsetX, offsetY, out.width, out.height, sigma, [&](int j, const float* row) {
            std::memcpy(out.row(j), row, sizeof(float) * C * out.width);
        });
    }
}

// spreadLuminance's first pixels, eight a step in vector registers (built for AVX2 as well,
// chosen at load time); how many it did.
VZ_BASELINE_AND_X86_64_V3 int spreadGreyRow(const float* b, const float* alpha, float* o, int width) {
    using Eight = float __attribute__((vector_size(32)));
    using Bits = std::int32_t __attribute__((vector_size(32)));
    const Eight one = Eight{} + 1.0f, zero = Eight{};
    // |v| below FLT_MIN (zeros and subnormals) to +0; NaN and infinities stay.
    auto settle = [](Eight& v) {
        Bits bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits &= ~((bits & 0x7fffffff) < 0x00800000);
        std::memcpy(&v, &bits, sizeof v);
    };
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        Eight v, a = one;
        std::memcpy(&v, b + i, sizeof v);
        settle(v);
        if (alpha) {
            std::memcpy(&a, alpha + i, sizeof a);
            settle(a);
            // Within 0...1, NaN to 0 (every comparison with it false).
            a = a > zero ? (a < one ? a : one) : zero;
        }
        for (int k = 0; k < 4; ++k) {
            const Bits pick{2 * k, 2 * k, 2 * k, 8 + 2 * k, 2 * k + 1, 2 * k + 1, 2 * k + 1, 9 + 2 * k};
            const Eight pixels = __builtin_shuffle(v, a, pick);
            std::memcpy(o + 4 * i + 8 * k, &pixels, sizeof pixels);
        }
    }
    return i;
}

// A row of the blurred luminance as RGBA (luminance in r, g and b; alpha from the blurred alpha,
// 1 where there is none), settled as settleAlphaAndDenormals would: values too small for a
// normal float flushed to 0, alpha within 0...1 (NaN to 0).
// A value too small for a normal float (zeros and subnormals) as +0; NaN and infinities stay.
float settleLuminance(float v) {
    constexpr float smallest = 1.17549435e-38f;  // FLT_MIN
    return (v < smallest && v > -smallest) ? 0.0f : v;
}

void spreadLuminance(const float* b, const float* alpha, float* o, int width) {
    auto settle = settleLuminance;
    auto settleAlpha = [&](float a) {
        a = settle(a);
        return a > 0 ? (a < 1 ? a : 1.0f) : 0.0f;
    };
    for (int i = spreadGreyRow(b, alpha, o, width); i < width; ++i) {
        const float v = settle(b[i]);
        o[4 * i] = o[4 * i + 1] = o[4 * i + 2] = v;
        o[4 * i + 3] = alpha ? settleAlpha(alpha[i]) : 1.0f;
    }
}

// A source row's luminance (kLumaR r + kLumaG g + kLumaB b, summed in that order) into d and,
// where alpha is given, its alphas into alpha; whether every alpha is 1. Eight pixels a step in
// vector registers (built for AVX2 as well, chosen at load time; nothing fused: the file is
// built without contraction).
VZ_BASELINE_AND_X86_64_V3 bool extractRow(const float* s, float* d, float* alpha, int width) {
    using Eight = float __attribute__((vector_size(32)));
    using Bits = std::int32_t __attribute__((vector_size(32)));
    const Eight r = Eight{} + kLumaR, g = Eight{} + kLumaG, b = Eight{} + kLumaB, one = Eight{} + 1.0f;
    Bits alphaIsOne = Bits{} - 1;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        Eight v0, v1, v2, v3;
        std::memcpy(&v0, s + 4 * x, sizeof v0);
        std::memcpy(&v1, s + 4 * x + 8, sizeof v1);
        std::memcpy(&v2, s + 4 * x + 16, sizeof v2);
        std::memcpy(&v3, s + 4 * x + 24, sizeof v3);
        // Four by four transposes within each half: channels of pixels 0 2 4 6 | 1 3 5 7.
        const Bits low{0, 8, 1, 9, 4, 12, 5, 13}, high{2, 10, 3, 11, 6, 14, 7, 15};
        const Eight rg01 = __builtin_shuffle(v0, v1, low), ba01 = __builtin_shuffle(v0, v1, high);
        const Eight rg23 = __builtin_shuffle(v2, v3, low), ba23 = __builtin_shuffle(v2, v3, high);
        const Bits first{0, 1, 8, 9, 4, 5, 12, 13}, second{2, 3, 10, 11, 6, 7, 14, 15};
        const Eight red = __builtin_shuffle(rg01, rg23, first), green = __builtin_shuffle(rg01, rg23, second);
        const Eight blue = __builtin_shuffle(ba01, ba23, first), a = __builtin_shuffle(ba01, ba23, second);
        const Bits inOrder{0, 4, 1, 5, 2, 6, 3, 7};
        const Eight luminance = __builtin_shuffle((r * red + g * green) + b * blue, inOrder);
        std::memcpy(d + x, &luminance, sizeof luminance);
        if (alpha) {
            const Eight ordered = __builtin_shuffle(a, inOrder);
            std::memcpy(alpha + x, &ordered, sizeof ordered);
        }
        alphaIsOne &= a == one;
    }
    bool opaque = true;
    for (int k = 0; k < 8; ++k) opaque &= alphaIsOne[k] != 0;
    for (; x < width; ++x) {
        const float* p = s + 4 * x;
        d[x] = kLumaR * p[0] + kLumaG * p[1] + kLumaB * p[2];
        if (alpha) alpha[x] = p[3];
        opaque &= p[3] == 1.0f;
    }
    return opaque;
}

// extractRow over a row in runs of 64 pixels, each run of the next row (next, when given) asked
// for beside its own: a whole row of lines asked for at once fills the processor's queue of
// misses, and it waits on it. Each pixel's value is its own, so the runs change nothing.
bool extractRowAhead(const float* s, const float* next, float* d, float* alpha, int width) {
    constexpr int run = 64;
    bool opaque = true;
    for (int x = 0; x < width; x += run) {
        const int n = std::min(run, width - x);
        if (next) prefetchPixels(next + 4 * std::ptrdiff_t(x), n);
        opaque &= extractRow(s + 4 * std::ptrdiff_t(x), d + x, alpha ? alpha + x : nullptr, n);
    }
    return opaque;
}

// The source's luminance as a plane of its size and, where alpha is given and an alpha is not
// 1, its alpha as another; whether every alpha is 1. The alphas of opaque sources (the usual
// case) are not written: a band writes them from its first row with one below 1 on (1 in the
// rows before), and the opaque bands fill theirs with 1 once another band has found one.
bool extractPlanes(ConstPixelView source, float* luminance, float* alpha) {
    const std::ptrdiff_t stride = source.width;
    std::atomic<bool> opaque{true};
    std::vector<char> opaqueBands(static_cast<std::size_t>((source.height + kBandHeight - 1) / kBandHeight), 1);
    forEachBlock(source.height, kBandHeight, [&](int y0, int rows) {
        bool bandOpaque = true;
        for (int y = y0; y < y0 + rows; ++y) {
            const float* next = y + 1 < source.height ? source.row(y + 1) : nullptr;
            float* a = alpha && !bandOpaque ? alpha + y * stride : nullptr;
            const bool rowOpaque = extractRowAhead(source.row(y), next, luminance + y * stride, a, source.width);
            if (!rowOpaque && alpha && bandOpaque) {
                std::fill(alpha + y0 * stride, alpha + y * stride, 1.0f);
                extractRow(source.row(y), luminance + y * stride, alpha + y * stride, source.width);
            }
            bandOpaque &= rowOpaque;
        }
        if (!bandOpaque) {
            opaqueBands[static_cast<std::size_t>(y0 / kBandHeight)] = 0;
            opaque.store(false, std::memory_order_relaxed);
        }
    });
    if (alpha && !opaque.load())
        forEachBlock(source.height, kBandHeight, [&](int y0, int rows) {
            if (opaqueBands[static_cast<std::size_t>(y0 / kBandHeight)])
                std::fill(alpha + y0 * stride, alpha + (y0 + rows) * stride, 1.0f);
        });
    return opaque.load();
}

// A plane of the source's size blurred into out (width floats a row).
void blurSourcePlane(ConstPixelView source, const float* plane, int offsetX, int offsetY, int width, int height,
                     float* out, double sigma) {
    blurPlane<1>({plane, source.width, source.height, source.width}, offsetX, offsetY, {out, width, height, width},
                 sigma);
}

// The source's luminance and alpha as planes of its size (extractPlanes), in one pass over it.
struct SourcePlanes {
    std::size_t pixels;
    std::shared_ptr<float> block;
    bool opaque;

    explicit SourcePlanes(ConstPixelView source)
        : pixels(static_cast<std::size_t>(source.height) * source.width), block(scratch(2 * pixels)),
          opaque(extractPlanes(source, block.get(), block.get() + pixels)) {}
    const float* luminance() const { return block.get(); }
    const float* alpha() const { return block.get() + pixels; }

    // Each plane blurred alone into plane and, where the source is not opaque, alpha: the floats
    // of the two blurred side by side (every lane's sums are its own).
    void blur(ConstPixelView source, int offsetX, int offsetY, int width, int height, float* plane, float* alpha,
              double sigma) const {
        blurSourcePlane(source, luminance(), offsetX, offsetY, width, height, plane, sigma);
        if (!opaque) blurSourcePlane(source, this->alpha(), offsetX, offsetY, width, height, alpha, sigma);
    }
};

}  // namespace

bool luminanceGaussianBlurPlane(ConstPixelView source, int offsetX, int offsetY, int width, int height, float* plane,
                                double sigma) {
    if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0) return true;
    const auto luminance = scratch(static_cast<std::size_t>(source.height) * source.width);
    if (!extractPlanes(source, luminance.get(), nullptr)) return false;
    blurSourcePlane(source, luminance.get(), offsetX, offsetY, width, height, plane, sigma);
    return true;
}

bool luminanceGaussianBlurPlanes(ConstPixelView source, int offsetX, int offsetY, int width, int height,
                                 float* plane, float* alpha, double sigma) {
    if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0) return true;
    const SourcePlanes planes(source);
    planes.blur(source, offsetX, offsetY, width, height, plane, alpha, sigma);
    return planes.opaque;
}

void spreadLuminanceRow(const float* plane, float* rgba, int width) { spreadLuminance(plane, nullptr, rgba, width); }

void spreadLuminanceRow(const float* plane, const float* alpha, float* rgba, int width) {
    spreadLuminance(plane, alpha, rgba, width);
}

void settledLuminanceRow(const float* plane, float* grey, int width) {
    for (int i = 0; i < width; ++i) grey[i] = settleLuminance(plane[i]);
}

namespace {

// A grey blur's row j spread into out, rounded to half floats as it is written where asked (while
// it is in cache).
void spreadRow(const float* plane, const float* alpha, PixelView out, int j, bool roundedToHalves) {
    spreadLuminance(plane, alpha, out.row(j), out.width);
    if (roundedToHalves) roundToHalves(out.row(j), out.row(j), 4 * static_cast<std::size_t>(out.width));
}

void luminanceBlur(ConstPixelView source, int offsetX, int offsetY, PixelView out, double sigma, bool roundedToHalves) {
    if (out.width <= 0 || out.height <= 0 || source.width <= 0 || source.height <= 0) return;
    auto spread = [&](int j, const float* plane, const float* alpha) { spreadRow(plane, alpha, out, j, roundedToHalves); };
    const SourcePlanes planes(source);
    // Opaque sources (the usual case) blur the luminance alone; by the recursive filter, its rows
    // are spread straight from the filter's columns.
    if (planes.opaque && sigma >= kRecursiveBlurSigma) {
        recursiveRows<1>({planes.luminance(), source.width, source.height, source.width}, offsetX, offsetY, out.width,
                         out.height, sigma, [&](int j, const float* row) { spread(j, row, nullptr); });
        return;
    }
    const std::size_t pixels = static_cast<std::size_t>(out.height) * out.width;
    const auto blurred = scratch(2 * pixels);
    float* plane = blurred.get();
    float* alpha = plane + pixels;
    planes.blur(source, offsetX, offsetY, out.width, out.height, plane, alpha, sigma);
    forEachBlock(out.height, kBandHeight, [&](int j0, int rows) {
        for (int j = j0; j < j0 + rows; ++j)
            spread(j, plane + std::ptrdiff_t(j) * out.width,
                   planes.opaque ? nullptr : alpha + std::ptrdiff_t(j) * out.width);
    });
}

}  // namespace

void luminanceGaussianBlur(ConstPixelView source, int offsetX, int offsetY, PixelView out, double sigma) {
    luminanceBlur(source, offsetX, offsetY, out, sigma, false);
}

void luminanceGaussianBlurToHalves(ConstPixelView source, int offsetX, int offsetY, PixelView out, double sigma) {
    luminanceBlur(source, offsetX, offsetY, out, sigma, true);
}

struct LuminanceBlurInRows::State {
    int sourceWidth, sourceHeight, offsetX, offsetY, width, height;
    double sigma;
    bool recursive; // otherwise finish blurs the whole source
    Recursive filter;
    std::shared_ptr<float> columns; // the source's rows filtered along x, width pixels each
    std::atomic<int> taken{0};
    std::atomic<bool> opaque{true};

    template <typename T>
    void rows(ConstPixelView band, int first) {
        const auto luminance = scratch(static_cast<std::size_t>(band.height) * sourceWidth);
        for (int k = 0; k < band.height; ++k) {
            const float* next = k + 1 < band.height ? band.row(k + 1) : nullptr;
            if (!extractRowAhead(band.row(k), next, luminance.get() + std::ptrdiff_t(k) * sourceWidth, nullptr,
                                 sourceWidth)) {
                opaque.store(false, std::memory_order_relaxed);
                return;
            }
        }
        filterEveryRowAlongX<1, T>(filter, {luminance.get(), sourceWidth, band.height, sourceWidth}, offsetX, width,
                                   columns.get() + std::ptrdiff_t(first) * width, width);
        taken.fetch_add(band.height, std::memory_order_acq_rel);
    }

    template <typename T>
    void finish(PixelView out, bool roundedToHalves) {
        filterDownAndHandOut<1, T>(filter, columns.get(), width, sourceHeight, offsetY, height,
                                   [&](int j, const float* row) { spreadRow(row, nullptr, out, j, roundedToHalves); });
    }
};

LuminanceBlurInRows::LuminanceBlurInRows(int sourceWidth, int sourceHeight, int offsetX, int offsetY, int width,
                                         int height, double sigma)
    : state_(new State{sourceWidth, sourceHeight, offsetX, offsetY, width, height, sigma,
                       sigma >= kRecursiveBlurSigma && sourceWidth > 0 && sourceHeight > 0 && width > 0 && height > 0,
                       recursiveFilter(std::max(sigma, 0.5)), nullptr}) {
    if (state_->recursive) state_->columns = scratch(static_cast<std::size_t>(sourceHeight) * width);
}

LuminanceBlurInRows::~LuminanceBlurInRows() = default;

int LuminanceBlurInRows::bandRows() {
#if VZ_TARGET_VERSIONS
    if (hasWideRegisters()) return 64;
#endif
    return 32;
}

void LuminanceBlurInRows::rows(ConstPixelView band, int first) {
    State& s = *state_;
    if (!s.recursive || !s.opaque.load(std::memory_order_relaxed) || band.height <= 0) return;
    if (first < 0 || first + band.height > s.sourceHeight || band.width != s.sourceWidth)
        throw std::invalid_argument("grey blur: rows outside its source");
    s.sigma < kFloatRecursiveSigma ? s.rows<float>(band, first) : s.rows<double>(band, first);
}

void LuminanceBlurInRows::finish(ConstPixelView source, PixelView out, bool roundedToHalves) {
    State& s = *state_;
    if (!s.recursive || !s.opaque.load() || s.taken.load() != s.sourceHeight) {
        luminanceBlur(source, s.offsetX, s.offsetY, out, s.sigma, roundedToHalves);
        return;
    }
    s.sigma < kFloatRecursiveSigma ? s.finish<float>(out, roundedToHalves) : s.finish<double>(out, roundedToHalves);
}

namespace {

template <typename Blur>
void inPlace(PixelView image, Blur&& blur) {
    if (image.width <= 0 || image.height <= 0) return;
    const std::ptrdiff_t rowFloats = 4 * static_cast<std::ptrdiff_t>(image.width);
    std::vector<float> copy(static_cast<std::size_t>(rowFloats) * image.height);
    for (int y = 0; y < image.height; ++y) std::memcpy(&copy[y * rowFloats], image.row(y), rowFloats * sizeof(float));
    blur(ConstPixelView(copy.data(), image.width, image.height, rowFloats), image);
}

}  // namespace

void gaussianBlurExact(PixelView image, double sigma) {
    if (sigma <= kNoBlurSigma) return;
    inPlace(image, [&](ConstPixelView s, PixelView o) { gaussianBlurExact(s, 0, 0, o, sigma); });
}

void gaussianBlurRecursive(PixelView image, double sigma) {
    if (sigma <= kNoBlurSigma || image.width <= 0 || image.height <= 0) return;
    // The recursive filter works in place when source and output coincide.
    gaussianBlurRecursive(ConstPixelView(image), 0, 0, image, sigma);
}

void gaussianBlur(PixelView image, double sigma) {
    if (sigma <= kNoBlurSigma) return;
    if (sigma >= kRecursiveBlurSigma)
        gaussianBlurRecursive(image, sigma);
    else
        gaussianBlurExact(image, sigma);
}

}  // namespace platform::image::math
