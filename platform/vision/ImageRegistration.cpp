#include "platform/vision/ImageRegistration.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace platform::vision {
namespace {

// Below this peak the correlation surface is flat: no shift is trusted.
constexpr double minimumResponse = 0.03;
constexpr double minimumSpread = 2.0 / 255;

cv::Mat greyOf(const RGBA8View& image) {
    cv::Mat grey(image.height, image.width, CV_64FC1);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.bytes + std::size_t(y) * image.bytesPerRow;
        auto* out = grey.ptr<double>(y);
        for (int x = 0; x < image.width; ++x)
            out[x] = (0.2126 * row[4 * x] + 0.7152 * row[4 * x + 1] + 0.0722 * row[4 * x + 2]) / 255.0;
    }
    return grey;
}

// Pixels clipped or black in either picture (frames of a bracket clip in different places)
// carry no position: both pictures get one flat value there.
void flattenUnusable(cv::Mat& a, cv::Mat& b) {
    const cv::Mat unusable = (a >= 0.98) | (a <= 0.02) | (b >= 0.98) | (b <= 0.02);
    const double fill = cv::mean(a, ~unusable)[0];
    a.setTo(fill, unusable);
    b.setTo(fill, unusable);
}

// Mean absolute difference, inside a margin, when frame is moved by (dx, dy) pixels (bilinear).
double misfit(const cv::Mat& frame, const cv::Mat& reference, double dx, double dy) {
    const int margin = int(std::ceil(std::max(std::abs(dx), std::abs(dy)))) + 1;
    const int width = frame.cols - 2 * margin, height = frame.rows - 2 * margin;
    if (width <= 0 || height <= 0) return INFINITY;
    cv::Mat moved;
    const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::warpAffine(frame, moved, move, frame.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const cv::Rect inside(margin, margin, width, height);
    return cv::norm(moved(inside), reference(inside), cv::NORM_L1) / (double(width) * height);
}

} // namespace

std::optional<Translation> translationOnto(const RGBA8View& frame, const RGBA8View& reference) {
    if (frame.bytes == nullptr || reference.bytes == nullptr) return std::nullopt;
    if (frame.width != reference.width || frame.height != reference.height) return std::nullopt;
    if (frame.width < 16 || frame.height < 16) return std::nullopt;
    cv::Mat referenceGrey = greyOf(reference);
    cv::Mat frameGrey = greyOf(frame);
    // A flat picture has no phase to correlate.
    cv::Scalar mean, referenceSpread, frameSpread;
    cv::meanStdDev(referenceGrey, mean, referenceSpread);
    cv::meanStdDev(frameGrey, mean, frameSpread);
    if (!(referenceSpread[0] > minimumSpread && frameSpread[0] > minimumSpread)) return std::nullopt;
    flattenUnusable(frameGrey, referenceGrey);
    cv::Mat window;
    cv::createHanningWindow(window, referenceGrey.size(), CV_64F);
    double response = 0;
    // The shift d with frame(x) = reference(x - d); laying the frame over the reference undoes it.
    const cv::Point2d shift = cv::phaseCorrelate(referenceGrey, frameGrey, window, &response);
    if (!(response >= minimumResponse) || !std::isfinite(shift.x) || !std::isfinite(shift.y)) return std::nullopt;
    // A peak that does not bring the pictures closer than leaving them is no registration.
    if (!(misfit(frameGrey, referenceGrey, -shift.x, -shift.y) < misfit(frameGrey, referenceGrey, 0, 0)))
        return std::nullopt;
    return Translation{-shift.x, -shift.y};
}

} // namespace platform::vision
