#include "platform/vision/HorizonDetection.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace platform::vision {
namespace {

// Edges are found on a copy this long; a horizon is a large structure, and the Hough
// accumulator's angle step (below) stays finer than one pixel across it.
constexpr int analysisLongEdge = 640;
constexpr double maximumTilt = 30 * CV_PI / 180;
constexpr double coarseStep = CV_PI / 900; // 0.2 degrees
constexpr double fineStep = CV_PI / 9000;  // 0.02 degrees
// A horizon crosses most of the picture: its line must gather edge pixels along this share of
// the width.
constexpr double minimumSpan = 0.35;

} // namespace

std::optional<double> horizonAngle(const RGBA8View& image) {
    if (image.bytes == nullptr || image.width < 8 || image.height < 8) return std::nullopt;
    const double reduction = std::min(1.0, double(analysisLongEdge) / std::max(image.width, image.height));
    const int width = std::max(8, int(std::lround(image.width * reduction)));
    const int height = std::max(8, int(std::lround(image.height * reduction)));
    const std::vector<float> rgba = resampledRGBA(image, width, height);

    cv::Mat grey(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        auto* row = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            const float* p = rgba.data() + (std::size_t(y) * width + x) * 4;
            row[x] = cv::saturate_cast<std::uint8_t>((0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) * 255.0f);
        }
    }
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 1.4);
    // Thresholds follow the picture's contrast, so a hazy horizon is found as well as a sharp one.
    cv::Mat gradientX, gradientY, magnitude;
    cv::Sobel(grey, gradientX, CV_32F, 1, 0);
    cv::Sobel(grey, gradientY, CV_32F, 0, 1);
    cv::magnitude(gradientX, gradientY, magnitude);
    std::vector<float> strengths(magnitude.begin<float>(), magnitude.end<float>());
    const auto at = strengths.begin() + std::ptrdiff_t(strengths.size() * 9 / 10);
    std::nth_element(strengths.begin(), at, strengths.end());
    const double high = std::max(40.0, double(*at));
    cv::Mat edges;
    cv::Canny(grey, edges, high * 0.4, high);

    // A line must gather far more edge pixels than edges scattered at the picture's density
    // would give it by chance (noise, foliage).
    const double density = double(cv::countNonZero(edges)) / (double(width) * height);
    const int votes = std::max(8, int(std::lround(width * std::max(minimumSpan, 3 * density))));
    // Coarse angles first, then fine ones around the strongest line.
    const auto strongest = [&](double step, double from, double to) -> std::optional<cv::Vec3f> {
        std::vector<cv::Vec3f> lines;
        cv::HoughLines(edges, lines, 1, step, votes, 0, 0, from, to);
        if (lines.empty()) return std::nullopt;
        return *std::max_element(lines.begin(), lines.end(),
                                 [](const cv::Vec3f& a, const cv::Vec3f& b) { return a[2] < b[2]; });
    };
    const auto coarse = strongest(coarseStep, CV_PI / 2 - maximumTilt, CV_PI / 2 + maximumTilt);
    if (!coarse) return std::nullopt;
    const auto fine = strongest(fineStep, (*coarse)[1] - 2 * coarseStep, (*coarse)[1] + 2 * coarseStep);
    // The normal's angle theta is pi/2 for a level line. With y down, the line's direction is
    // (sin theta, -cos theta): it falls to the right when theta is above pi/2. Scaling both
    // axes alike keeps the angle.
    const double theta = (fine ? *fine : *coarse)[1];
    return theta - CV_PI / 2;
}

} // namespace platform::vision
