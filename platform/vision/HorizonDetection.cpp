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
// ... and have edges near it in this share of the stretches it crosses, occluders allowed for.
constexpr double minimumCoverage = 0.7;
// ... and part two regions (sky from land or sea) along this share of its length, by at least
// this colour difference (0...1 per channel) between the bands either side.
constexpr double minimumParting = 0.8;
constexpr double partingDifference = 10.0 / 255;
// Above a horizon lies sky, smoother than the land or sea below: at most this share of the
// edge density below it.
constexpr double skySmoothness = 0.5;
// Another long line at a different angle with this share of the strongest one's votes leaves
// the horizon in doubt (façades and room edges converge at many angles).
constexpr double rivalShare = 0.5;
constexpr double sameAngle = CV_PI / 180;
// The scene's verticals must be square to the horizon.
constexpr double verticalTolerance = 1.5 * CV_PI / 180;

struct Line {
    double rho = 0;
    double theta = 0;
    double votes = 0;
};

std::vector<Line> houghLines(const cv::Mat& edges, double step, int votes, double from, double to) {
    std::vector<cv::Vec3f> found;
    cv::HoughLines(edges, found, 1, step, votes, 0, 0, from, to);
    std::vector<Line> lines;
    for (const auto& l : found) lines.push_back({l[0], l[1], l[2]});
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.votes > b.votes; });
    return lines;
}

// The row where a line (x cos theta + y sin theta = rho, theta near pi/2) crosses column x.
double rowAt(const Line& line, double x) { return (line.rho - x * std::cos(line.theta)) / std::sin(line.theta); }

// Share of the picture's width, in stretches, where the line has edge pixels within 2 pixels.
double coverage(const cv::Mat& edges, const Line& line) {
    constexpr int stretches = 32;
    bool hit[stretches] = {};
    for (int x = 0; x < edges.cols; ++x) {
        const int y0 = int(std::lround(rowAt(line, x)));
        for (int y = std::max(0, y0 - 2); y <= std::min(edges.rows - 1, y0 + 2); ++y) {
            if (edges.at<std::uint8_t>(y, x)) {
                hit[x * stretches / edges.cols] = true;
                break;
            }
        }
    }
    return double(std::count(hit, hit + stretches, true)) / stretches;
}

// Whether the colours just above the line differ from those just below along most of it, as
// sky from land does; a road, a cable or a line through texture has alike sides.
bool partsRegions(const cv::Mat& colour, const Line& line) {
    constexpr int stretches = 16;
    cv::Vec3d above[stretches], below[stretches];
    int aboveCount[stretches] = {}, belowCount[stretches] = {};
    for (int x = 0; x < colour.cols; ++x) {
        const int y0 = int(std::lround(rowAt(line, x)));
        const int s = x * stretches / colour.cols;
        for (int d = 3; d <= 10; ++d) {
            if (y0 - d >= 0 && y0 - d < colour.rows) {
                above[s] += cv::Vec3d(colour.at<cv::Vec3f>(y0 - d, x));
                ++aboveCount[s];
            }
            if (y0 + d >= 0 && y0 + d < colour.rows) {
                below[s] += cv::Vec3d(colour.at<cv::Vec3f>(y0 + d, x));
                ++belowCount[s];
            }
        }
    }
    int measured = 0, parted = 0;
    for (int s = 0; s < stretches; ++s) {
        if (aboveCount[s] == 0 || belowCount[s] == 0) continue;
        ++measured;
        if (cv::norm(above[s] / aboveCount[s] - below[s] / belowCount[s]) > partingDifference) ++parted;
    }
    return measured > 0 && parted >= minimumParting * measured;
}

// Whether the picture above the line has markedly fewer edges than below it, as sky has.
bool smootherAbove(const cv::Mat& edges, const Line& line) {
    double above = 0, aboveEdges = 0, below = 0, belowEdges = 0;
    for (int y = 0; y < edges.rows; ++y) {
        const auto* row = edges.ptr<std::uint8_t>(y);
        for (int x = 0; x < edges.cols; ++x) {
            const double offset = y - rowAt(line, x);
            if (std::abs(offset) <= 3) continue;
            (offset < 0 ? above : below) += 1;
            (offset < 0 ? aboveEdges : belowEdges) += row[x] ? 1 : 0;
        }
    }
    if (above == 0 || below == 0) return false;
    return aboveEdges / above <= skySmoothness * (belowEdges / below);
}

} // namespace

std::optional<double> horizonAngle(const RGBA8View& image) {
    if (image.bytes == nullptr || image.width < 8 || image.height < 8) return std::nullopt;
    const double reduction = std::min(1.0, double(analysisLongEdge) / std::max(image.width, image.height));
    const int width = std::max(8, int(std::lround(image.width * reduction)));
    const int height = std::max(8, int(std::lround(image.height * reduction)));
    const std::vector<float> rgba = resampledRGBA(image, width, height);

    cv::Mat grey(height, width, CV_8UC1);
    cv::Mat colour(height, width, CV_32FC3);
    for (int y = 0; y < height; ++y) {
        auto* row = grey.ptr<std::uint8_t>(y);
        auto* colourRow = colour.ptr<cv::Vec3f>(y);
        for (int x = 0; x < width; ++x) {
            const float* p = rgba.data() + (std::size_t(y) * width + x) * 4;
            row[x] = cv::saturate_cast<std::uint8_t>((0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) * 255.0f);
            colourRow[x] = {p[0], p[1], p[2]};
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
    const auto votesAlong = [&](int length) { return std::max(8, int(std::lround(length * std::max(minimumSpan, 3 * density)))); };
    const int votes = votesAlong(width);

    // Only a line that can be a horizon counts: long, crossing the picture, parting two regions,
    // with sky above it.
    const auto lines = houghLines(edges, coarseStep, votes, CV_PI / 2 - maximumTilt, CV_PI / 2 + maximumTilt);
    std::vector<Line> crossing;
    for (const auto& line : lines)
        if (coverage(edges, line) >= minimumCoverage) crossing.push_back(line);
    if (crossing.empty()) return std::nullopt;
    const Line& coarse = crossing.front();
    if (!partsRegions(colour, coarse) || !smootherAbove(edges, coarse)) return std::nullopt;
    // Weak evidence gives no horizon: rival lines at other angles ...
    for (const auto& line : crossing)
        if (line.votes >= rivalShare * coarse.votes && std::abs(line.theta - coarse.theta) > sameAngle) return std::nullopt;
    // ... or verticals that are not square to it.
    auto verticals = houghLines(edges, coarseStep, votesAlong(height), 0, maximumTilt);
    for (auto line : houghLines(edges, coarseStep, votesAlong(height), CV_PI - maximumTilt, CV_PI)) {
        line.theta -= CV_PI;
        verticals.push_back(line);
    }
    const auto strongestVertical = std::max_element(verticals.begin(), verticals.end(),
                                                    [](const Line& a, const Line& b) { return a.votes < b.votes; });
    if (strongestVertical != verticals.end() &&
        std::abs(strongestVertical->theta - (coarse.theta - CV_PI / 2)) > verticalTolerance)
        return std::nullopt;

    // Fine angles around the horizon.
    const auto fine = houghLines(edges, fineStep, votes, coarse.theta - 2 * coarseStep, coarse.theta + 2 * coarseStep);
    // The normal's angle theta is pi/2 for a level line. With y down, the line's direction is
    // (sin theta, -cos theta): it falls to the right when theta is above pi/2. Scaling both
    // axes alike keeps the angle.
    const double theta = fine.empty() ? coarse.theta : fine.front().theta;
    return theta - CV_PI / 2;
}

} // namespace platform::vision
