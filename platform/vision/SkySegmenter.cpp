/*
 * Turns a float RGBA picture into a soft sky mask. segment gets brightness, colour and local
 * contrast for each pixel from measure, marks candidates against fixed limits and the picture's
 * median brightness, then floods from the top through neighbouring pixels. What the flood reached
 * is patched row by row, closed with dilate and its complement, and blurred. The arrays share one
 * row-major index, y * w + x, so the steps rely on the same w and h.
 */
#include "platform/vision/SkySegmenter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace platform::vision::SkySegmenter {

namespace {

struct Measures {
    std::vector<float> luminance, saturation, hue, texture;
};

Measures measure(std::span<const float> pixels, int w, int h) {
    const std::size_t n = std::size_t(w) * std::size_t(h);
    Measures m;
    m.luminance.resize(n);
    m.saturation.resize(n);
    m.hue.resize(n);
    m.texture.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float r = pixels[4 * i], g = pixels[4 * i + 1], b = pixels[4 * i + 2];
        m.luminance[i] = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
        const float delta = mx - mn;
        m.saturation[i] = mx > 0 ? delta / mx : 0;
        float hue = 0;
        // Below this spread the hue would be mostly rounding noise, so greys keep hue 0. Otherwise
        // r 0.2, g 0.4, b 0.8 gives delta 0.6 and sector (0.2 - 0.4) / 0.6 + 4 = 3.67, a hue of
        // 220.
        if (delta > 0.0001f) {
            float sector;
            if (mx == r)
                sector = std::fmod((g - b) / delta, 6.0f);
            else if (mx == g)
                sector = (b - r) / delta + 2;
            else
                sector = (r - g) / delta + 4;
            hue = 60 * sector;
            if (hue < 0) hue += 360;
        }
        m.hue[i] = hue;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            // Edge pixels lack a neighbour on at least one side, so they get 1, above the texture
            // limits in segment: the flood never enters the outermost ring.
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                m.texture[i] = 1;
                continue;
            }
            const auto& l = m.luminance;
            m.texture[i] = std::fabs(l[i + 1] - l[i - 1]) + std::fabs(l[i + w] - l[i - w]);
        }
    return m;
}

std::vector<std::uint8_t> complement(std::vector<std::uint8_t> flags) {
    for (auto& f : flags) f = f ? 0 : 1;
    return flags;
}

} // namespace

std::vector<std::uint8_t> dilate(std::span<const std::uint8_t> flags, int width, int height, int radius) {
    std::vector<std::uint8_t> in(flags.begin(), flags.end());
    if (radius <= 0 || width <= 0 || height <= 0) return in;
    // A clipped square is the product of clipped row and column windows, so two passes suffice.
    std::vector<std::uint8_t> rows(in.size()), out(in.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t v = 0;
            for (int k = std::max(0, x - radius); k <= std::min(width - 1, x + radius) && !v; ++k)
                v = in[std::size_t(y) * width + k] ? 1 : 0;
            rows[std::size_t(y) * width + x] = v;
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t v = 0;
            for (int k = std::max(0, y - radius); k <= std::min(height - 1, y + radius) && !v; ++k)
                v = rows[std::size_t(k) * width + x];
            out[std::size_t(y) * width + x] = v;
        }
    return out;
}

std::vector<float> segment(std::span<const float> pixels, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const int w = width, h = height;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    if (pixels.size() < 4 * n) throw std::invalid_argument("sky segmentation needs 4 floats per pixel");

    const Measures m = measure(pixels, w, h);
    std::vector<float> sorted = m.luminance;
    // The partial sort works on a copy, since luminance must stay in pixel order. For an even n it
    // takes the upper of the two middle values.
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(n / 2), sorted.end());
    const float median = sorted[n / 2];

    std::vector<std::uint8_t> foliage(n), candidate(n), sky(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float hue = m.hue[i], sat = m.saturation[i], lum = m.luminance[i];
        foliage[i] = hue > 65 && hue < 170 && sat > 0.2f;
        const bool blueSky = hue > 170 && hue < 260 && sat > 0.12f && lum > 0.15f;
        // The floors matter in dark pictures: with a median of 0.2 the limits are 0.3 here and
        // 0.25 for bright; with a median of 0.5 they are 0.5 and 0.525.
        const bool warmBright = (hue < 60 || hue > 300) && sat > 0.2f && lum > std::max(0.3f, median);
        const bool bright = lum > std::max(0.25f, 1.05f * median);
        candidate[i] = m.texture[i] < 0.06f && !foliage[i] && (blueSky || warmBright || bright);
    }

    std::vector<std::size_t> stack;
    for (int y = 0; y < std::min(h, 3); ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            if (candidate[i]) {
                sky[i] = 1;
                stack.push_back(i);
            }
        }
    while (!stack.empty()) {
        const std::size_t p = stack.back();
        stack.pop_back();
        const int x = int(p % w), y = int(p / w);
        const int nx[4] = {x - 1, x + 1, x, x};
        const int ny[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || nx[k] >= w || ny[k] < 0 || ny[k] >= h) continue;
            const std::size_t q = std::size_t(ny[k]) * w + nx[k];
            if (sky[q]) continue;
            // Luminance is compared with the pixel the flood comes from, not with its seed, so a
            // slow gradient can be followed a long way, while 0.8 of the median bounds how dark
            // this path may get.
            const bool continues = std::fabs(m.luminance[q] - m.luminance[p]) < 0.02f && m.texture[q] < 0.1f &&
                                   !foliage[q] && m.luminance[q] > 0.8f * median;
            if (candidate[q] || continues) {
                // Marked when pushed, so a pixel enters the stack once at most.
                sky[q] = 1;
                stack.push_back(q);
            }
        }
    }

    // Gaps are looked for in sky but closed in filled, so a patched run can count as sky above the
    // run in the next row.
    std::vector<std::uint8_t> filled = sky;
    for (int y = 1; y < h; ++y) {
        const std::size_t row = std::size_t(y) * w;
        int x = 0;
        while (x < w) {
            if (sky[row + x]) {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x < w && !sky[row + x]) ++x;
            const int x1 = x;
            if (x1 == w) break;
            if (x0 == 0) continue;
            const int length = x1 - x0;
            // With w = 100, runs of 25 pixels or more stay open. Shorter ones need 85% smooth
            // pixels, 9 of 10 for instance, unless they are under 4 pixels long.
            if (length >= w / 4) continue;
            int smooth = 0;
            bool skyAbove = true, allBright = true;
            for (int k = x0; k < x1; ++k) {
                if (m.texture[row + k] < 0.08f) ++smooth;
                if (!filled[row - w + k]) skyAbove = false;
                if (!(m.luminance[row + k] > median)) allBright = false;
            }
            if (!(length < 4 || float(smooth) >= 0.85f * float(length))) continue;
            if (!(skyAbove || allBright)) continue;
            std::fill(filled.begin() + std::ptrdiff_t(row + x0), filled.begin() + std::ptrdiff_t(row + x1), 1);
        }
    }

    // Grow by 2, then shrink by 2 by growing the unset pixels. Windows are clipped at the image
    // border, so nothing outside eats into the mask and the outer ring next to sky can become sky.
    const auto closed = complement(dilate(complement(dilate(filled, w, h, 2)), w, h, 2));

    std::vector<float> matte(n), next(n);
    for (std::size_t i = 0; i < n; ++i) matte[i] = closed[i] ? 1.0f : 0.0f;
    // Each pass averages a 3 x 3 window, 2 x 2 in a corner. An upright edge of 1, 0 turns into
    // 2/3, 1/3 and then into 8/9, 2/3, 1/3, 1/9.
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float sum = 0;
                int count = 0;
                for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
                    for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
                        sum += matte[std::size_t(yy) * w + xx];
                        ++count;
                    }
                next[std::size_t(y) * w + x] = sum / float(count);
            }
        std::swap(matte, next);
    }
    return matte;
}

} // namespace platform::vision::SkySegmenter
