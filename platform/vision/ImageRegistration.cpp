#include "platform/vision/ImageRegistration.h"

#include <algorithm>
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

// Pixels clipped in either frame of a bracket, or black, carry no position. Both pictures are at
// one exposure, so each is flattened where its own values pass the lower clip level: the flat
// areas move with the scene. (Flattening the same pixels in both would lay a pattern over both
// at one place, which correlates at no shift.)
void flattenUnusable(cv::Mat& a, cv::Mat& b, double aClip, double bClip) {
    const double clip = std::min(aClip, bClip);
    const cv::Mat aUnusable = (a >= clip) | (a <= 0.02), bUnusable = (b >= clip) | (b <= 0.02);
    const double fill = cv::mean(a, ~aUnusable)[0];
    a.setTo(fill, aUnusable);
    b.setTo(fill, bUnusable);
}

// Mean absolute difference, inside a margin and over pixels usable in both, when frame is moved
// by (dx, dy) pixels (bilinear).
double misfit(const cv::Mat& frame, const cv::Mat& reference, double dx, double dy, double frameClip,
              double referenceClip) {
    const int margin = int(std::ceil(std::max(std::abs(dx), std::abs(dy)))) + 1;
    const int width = frame.cols - 2 * margin, height = frame.rows - 2 * margin;
    if (width <= 0 || height <= 0) return INFINITY;
    cv::Mat moved;
    const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::warpAffine(frame, moved, move, frame.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const cv::Rect inside(margin, margin, width, height);
    const cv::Mat a = moved(inside), b = reference(inside);
    const cv::Mat usable = (a > 0.02) & (a < frameClip) & (b > 0.02) & (b < referenceClip);
    if (cv::countNonZero(usable) == 0) return INFINITY;
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    return cv::mean(difference, usable)[0];
}

} // namespace

std::optional<Translation> translationOnto(const RGBA8View& frame, const RGBA8View& reference, double frameClip,
                                           double referenceClip) try {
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
    const cv::Mat frameValues = frameGrey.clone(), referenceValues = referenceGrey.clone();
    flattenUnusable(frameGrey, referenceGrey, frameClip, referenceClip);
    // The transform is fast only for sizes of small prime factors (683 rows would take seconds):
    // the centre of the largest such size is correlated. That size is even: the correlation's
    // quadrant swap leaves an odd size's last row or column in place, which moves the peak by
    // half a pixel.
    const auto fastSize = [](int n) {
        while (n > 2 && (n % 2 != 0 || cv::getOptimalDFTSize(n) != n)) --n;
        return n;
    };
    const int width = fastSize(frameGrey.cols), height = fastSize(frameGrey.rows);
    const cv::Rect centre((frameGrey.cols - width) / 2, (frameGrey.rows - height) / 2, width, height);
    cv::Mat window;
    cv::createHanningWindow(window, centre.size(), CV_64F);
    double response = 0;
    // The shift d with frame(x) = reference(x - d); laying the frame over the reference undoes it.
    const cv::Point2d shift = cv::phaseCorrelate(referenceGrey(centre), frameGrey(centre), window, &response);
    if (!(response >= minimumResponse) || !std::isfinite(shift.x) || !std::isfinite(shift.y)) return std::nullopt;
    // A peak that does not bring the pictures closer than leaving them is no registration.
    if (!(misfit(frameValues, referenceValues, -shift.x, -shift.y, frameClip, referenceClip) <
          misfit(frameValues, referenceValues, 0, 0, frameClip, referenceClip)))
        return std::nullopt;
    return Translation{-shift.x, -shift.y};
} catch (const cv::Exception&) {
    // A registration that fails leaves the frame where it is.
    return std::nullopt;
}

} // namespace platform::vision
