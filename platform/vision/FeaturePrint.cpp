#include "platform/vision/FeaturePrint.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace platform::vision {

namespace {

// Weights of the three parts and the overall scale, fitted on real photographs and copies of
// them (re-encoded, half size, blurred, exposed differently) against unrelated scenes.
constexpr float lumaWeight = 1.0f;
constexpr float edgeWeight = 1.0f;
constexpr float colourWeight = 1.0f;
constexpr float distanceScale = 0.72f;
// The scaled distance d is reported as factor x d^exponent. On opencv-doc's photographs d is
// 0.013-0.068 for copies re-encoded at quality 50-90 or at half and three-quarter size, and
// 0.68-1.56 between unrelated scenes (median 1.25): the curve puts copies near 0.1, unrelated
// scenes near 1.2 and the nearest unrelated pair at 0.8, well apart from the 0.6 threshold.
constexpr double distanceFactor = 1.04;
constexpr double distanceExponent = 0.65;

void normalise(float* values, int count, float weight) {
    double norm = 0;
    for (int i = 0; i < count; ++i) norm += double(values[i]) * values[i];
    norm = std::sqrt(norm);
    for (int i = 0; i < count; ++i) values[i] = norm > 0 ? float(values[i] / norm * weight) : 0.0f;
}

} // namespace

std::vector<std::uint8_t> resizedRGBX8(const RGBA8View& image, int width, int height) {
    if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0 || !image.bytes) return {};
    const cv::Mat source(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.bytes), image.bytesPerRow);
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    cv::Mat out(height, width, CV_8UC4, pixels.data());
    const bool shrinking = width <= image.width && height <= image.height;
    cv::resize(source, out, cv::Size(width, height), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    return pixels;
}

std::optional<FeaturePrint> CompactFeaturePrinter::makeFeaturePrint(const RGBA8View& image) const {
    if (!image.bytes || image.width <= 0 || image.height <= 0) return std::nullopt;
    try {
        const cv::Mat source(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.bytes), image.bytesPerRow);
        // The whole image stretched to a square, as the platform's print does.
        cv::Mat square, rgb;
        cv::resize(source, square, cv::Size(64, 64), 0, 0, image.width >= 64 && image.height >= 64 ? cv::INTER_AREA : cv::INTER_LINEAR);
        cv::cvtColor(square, rgb, cv::COLOR_RGBA2RGB);
        cv::Mat grey;
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
        cv::Mat greyF;
        grey.convertTo(greyF, CV_32F, 1.0 / 255);

        FeaturePrint print;
        // Low spatial frequencies of luminance: DCT of a 32 x 32 copy, u + v <= 7 without DC.
        cv::Mat small, dct;
        cv::resize(greyF, small, cv::Size(32, 32), 0, 0, cv::INTER_AREA);
        cv::dct(small, dct);
        for (int v = 0; v < 8; ++v) {
            for (int u = 0; u + v < 8; ++u) {
                if (u || v) print.values.push_back(dct.at<float>(v, u));
            }
        }
        normalise(print.values.data(), int(print.values.size()), lumaWeight);

        // Edge orientation histograms: 4 x 4 cells, 8 unsigned directions, weighted by strength.
        cv::Mat gx, gy;
        cv::Sobel(greyF, gx, CV_32F, 1, 0);
        cv::Sobel(greyF, gy, CV_32F, 0, 1);
        const std::size_t edgeStart = print.values.size();
        print.values.resize(edgeStart + 4 * 4 * 8, 0.0f);
        for (int y = 1; y < 63; ++y) {
            for (int x = 1; x < 63; ++x) {
                const float dx = gx.at<float>(y, x), dy = gy.at<float>(y, x);
                const float magnitude = std::sqrt(dx * dx + dy * dy);
                double angle = std::atan2(dy, dx);
                if (angle < 0) angle += M_PI;
                const int bin = std::min(7, int(angle / M_PI * 8));
                print.values[edgeStart + ((y / 16) * 4 + x / 16) * 8 + bin] += magnitude;
            }
        }
        normalise(print.values.data() + edgeStart, 128, edgeWeight);

        // Coarse colour layout: mean Lab of 4 x 4 cells, scaled to about 0...1 per channel.
        cv::Mat cells, lab;
        cv::resize(rgb, cells, cv::Size(4, 4), 0, 0, cv::INTER_AREA);
        cv::cvtColor(cells, lab, cv::COLOR_RGB2Lab);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const cv::Vec3b c = lab.at<cv::Vec3b>(y, x);
                for (int k = 0; k < 3; ++k) print.values.push_back(c[k] / 255.0f * colourWeight / 4);
            }
        }
        return print;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

std::optional<float> CompactFeaturePrinter::distance(const FeaturePrint& a, const FeaturePrint& b) const {
    if (a.values.size() != b.values.size() || a.values.empty()) return std::nullopt;
    double sum = 0;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const double d = double(a.values[i]) - b.values[i];
        sum += d * d;
    }
    return float(distanceFactor * std::pow(std::sqrt(sum) * distanceScale, distanceExponent));
}

} // namespace platform::vision
