/*
 * Wraps the borrowed RGBA bytes in an OpenCV matrix header without copying them, resizes them
 * while they are still 8-bit, then scales the result by 1/255 straight into the returned vector.
 */
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/Matte.h"

namespace platform::vision {

std::vector<float> resampledRGBA(const RGBA8View& image, int width, int height) {
    if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0 || !image.bytes) return {};
    const cv::Mat source(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.bytes),
                         image.bytesPerRow);
    cv::Mat resized;
    const bool shrinking = width <= image.width && height <= image.height;
    cv::resize(source, resized, cv::Size(width, height), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    std::vector<float> pixels(std::size_t(width) * std::size_t(height) * 4);
    // The header has the size and type convertTo asks for, so it writes into pixels instead of
    // allocating.
    cv::Mat out(height, width, CV_32FC4, pixels.data());
    resized.convertTo(out, CV_32F, 1.0 / 255.0);
    return pixels;
}

} // namespace platform::vision
