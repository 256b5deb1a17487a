/*
 * Scores each pixel of a shrunken copy by spectral saliency and by colour distance from the
 * border, thresholds the blend into a seed, and lets GrabCut refine that into a region. Checks
 * before and after GrabCut give nothing for a plain photo or an unlikely region. What passes is
 * softened and scaled up to the photo's size. OpenCV errors leave as VisionError, so a caller can
 * tell failure from an empty result.
 */
#include "platform/vision/ForegroundMask.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>

namespace platform::vision {

namespace {

// Subjects are found on a small copy: saliency and GrabCut look at shapes, not fine detail.
constexpr int workingLongEdge = 256;
// Below this spread of Lab values (0...255 scale) the photo is plain: nothing can stand out.
constexpr double plainSpread = 3.0;
// Foreground and background must differ at least this much in mean Lab colour.
constexpr double distinctColour = 12.0;
// Shares of the working copy's pixels: at 256 x 192 (49152 pixels) a subject needs at least 99 of
// them.
constexpr double smallestSubject = 0.002, largestSubject = 0.9;
constexpr double largestEdgeShare = 0.3;

cv::Mat workingCopy(const RGBA8View& image) {
    // Wraps the caller's pixels without copying; the cast only satisfies the constructor, and the
    // resize below just reads them.
    const cv::Mat rgba(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.bytes), image.bytesPerRow);
    // Capped at 1 so a small photo is not enlarged; 4000 x 3000 gives 0.064 and a 256 x 192 copy.
    const double scale = std::min(1.0, double(workingLongEdge) / std::max(image.width, image.height));
    const cv::Size size(std::max(1, int(std::lround(image.width * scale))),
                        std::max(1, int(std::lround(image.height * scale))));
    cv::Mat small, bgr;
    cv::resize(rgba, small, size, 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, bgr, cv::COLOR_RGBA2BGR);
    return bgr;
}

// How far each pixel's colour lies from the nearest colour on the frame's border (Lab units):
// backgrounds reach the border, subjects mostly do not. Gradients and vignettes stay near 0.
cv::Mat borderDistance(const cv::Mat& lab) {
    cv::Mat labF;
    lab.convertTo(labF, CV_32F);
    std::vector<cv::Vec3f> samples;
    // Every pixel is compared with every sample, so the border is thinned: 256 x 192 gives a step
    // of 3 and 300 samples.
    const int step = std::max(1, (2 * (lab.cols + lab.rows)) / 256);
    for (int x = 0; x < lab.cols; x += step) {
        samples.push_back(labF.at<cv::Vec3f>(0, x));
        samples.push_back(labF.at<cv::Vec3f>(lab.rows - 1, x));
    }
    for (int y = 0; y < lab.rows; y += step) {
        samples.push_back(labF.at<cv::Vec3f>(y, 0));
        samples.push_back(labF.at<cv::Vec3f>(y, lab.cols - 1));
    }
    cv::Mat distance(lab.size(), CV_32F);
    // forEach may run in parallel: each call writes its own pixel and only reads the samples.
    labF.forEach<cv::Vec3f>([&](const cv::Vec3f& p, const int* pos) {
        float nearest = 1e30f;
        for (const auto& s : samples) {
            const cv::Vec3f d = p - s;
            nearest = std::min(nearest, d.dot(d));
        }
        distance.at<float>(pos[0], pos[1]) = std::sqrt(nearest);
    });
    return distance;
}

cv::Mat spectralSaliency(const cv::Mat& bgr) {
    auto detector = cv::saliency::StaticSaliencySpectralResidual::create();
    cv::Mat map;
    // A failed saliency map counts as zero everywhere, leaving the colour distance to decide
    // alone.
    if (!detector->computeSaliency(bgr, map) || map.empty()) return cv::Mat::zeros(bgr.size(), CV_32F);
    map.convertTo(map, CV_32F);
    // Must precede the blur, which would spread a single NaN over its neighbours.
    cv::patchNaNs(map, 0);
    cv::GaussianBlur(map, map, cv::Size(), std::max(bgr.cols, bgr.rows) / 40.0 + 1);
    cv::normalize(map, map, 0, 1, cv::NORM_MINMAX);
    return map;
}

std::optional<Matte> detect(const RGBA8View& image) {
    const cv::Mat bgr = workingCopy(image);
    if (bgr.rows < 8 || bgr.cols < 8) return std::nullopt;

    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    cv::Scalar mean, spread;
    cv::meanStdDev(lab, mean, spread);
    if (std::max({spread[0], spread[1], spread[2]}) < plainSpread) return std::nullopt;

    cv::Mat distance = borderDistance(lab);
    cv::GaussianBlur(distance, distance, cv::Size(3, 3), 0);
    double farthest = 0;
    cv::minMaxLoc(distance, nullptr, &farthest);
    // Passing this also guarantees a non-zero divisor for the next step.
    if (farthest < distinctColour) return std::nullopt;
    // Both halves lie in 0...1: saliency 0.8 and a distance of 30 out of 60 give 0.65.
    cv::Mat saliency = 0.5 * spectralSaliency(bgr) + 0.5 * (distance / farthest);
    cv::Mat saliency8;
    saliency.convertTo(saliency8, CV_8U, 255);
    cv::Mat seed;
    // Otsu picks the threshold from the histogram, so the 0 passed is ignored; it needs the 8-bit
    // map.
    cv::threshold(saliency8, seed, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // Colours found on the frame's edge are background, however salient their shape.
    seed &= distance > distinctColour / 2;

    cv::Mat mask(bgr.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
    mask.setTo(cv::GC_PR_FGD, seed);
    cv::Mat frame = cv::Mat::ones(bgr.size(), CV_8U);
    frame(cv::Rect(1, 1, bgr.cols - 2, bgr.rows - 2)) = 0;
    // Border pixels outside the seed are fixed as background; seeded ones stay probable, so a
    // subject may touch the edge.
    mask.setTo(cv::GC_BGD, frame & (seed == 0));
    const int seeded = cv::countNonZero(seed);
    // GrabCut needs pixels of both classes to build its two colour models.
    if (seeded == 0 || seeded == int(seed.total())) return std::nullopt;

    cv::Mat backgroundModel, foregroundModel;
    cv::grabCut(bgr, mask, cv::Rect(), backgroundModel, foregroundModel, 4, cv::GC_INIT_WITH_MASK);
    // Certain and probable foreground are 1 and 3, so the low bit picks out both.
    const cv::Mat foreground = (mask & 1) != 0;

    const double fraction = double(cv::countNonZero(foreground)) / double(foreground.total());
    if (fraction < smallestSubject || fraction > largestSubject) return std::nullopt;
    // A region running along much of the frame's edge is a backdrop (sky, wall, ground).
    const double edgeShare = double(cv::countNonZero(foreground & frame)) / double(cv::countNonZero(frame));
    if (edgeShare > largestEdgeShare) return std::nullopt;
    const cv::Scalar inside = cv::mean(lab, foreground), outside = cv::mean(lab, ~foreground);
    if (cv::norm(inside - outside) < distinctColour) return std::nullopt;

    cv::Mat soft;
    foreground.convertTo(soft, CV_32F, 1.0 / 255.0);
    cv::GaussianBlur(soft, soft, cv::Size(3, 3), 0.8);
    Matte matte{image.width, image.height, std::vector<float>(std::size_t(image.width) * std::size_t(image.height))};
    // Shares the matte's storage; size and type already match, so the resize and the clamp write
    // straight into it.
    cv::Mat full(image.height, image.width, CV_32F, matte.values.data());
    cv::resize(soft, full, full.size(), 0, 0, cv::INTER_LINEAR);
    cv::min(cv::max(full, 0.0), 1.0, full);
    return matte;
}

} // namespace

std::optional<Matte> foregroundMask(const RGBA8View& image) {
    if (image.width <= 0 || image.height <= 0 || !image.bytes)
        throw std::invalid_argument("foreground mask of an image without pixels");
    try {
        return detect(image);
    } catch (const cv::Exception& error) {
        throw VisionError("Subject detection failed: " + error.msg);
    }
}

} // namespace platform::vision
