#include "platform/vision/FaceDetection.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform::vision {

namespace {

cv::Mat greyOf(const RGBA8View& image) {
    const cv::Mat source(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.bytes), image.bytesPerRow);
    cv::Mat grey;
    cv::cvtColor(source, grey, cv::COLOR_RGBA2GRAY);
    return grey;
}

// Classifiers keep scratch state while detecting, so each detection borrows its own from a
// pool; loading one from its file is costly, so they are kept for the next caller.
class ClassifierPool {
public:
    explicit ClassifierPool(std::string file) : file(std::move(file)) {}

    struct Lease {
        ClassifierPool* pool = nullptr;
        std::unique_ptr<cv::CascadeClassifier> classifier;
        Lease(ClassifierPool* pool, std::unique_ptr<cv::CascadeClassifier> classifier)
            : pool(pool), classifier(std::move(classifier)) {}
        Lease(Lease&&) = default;
        ~Lease() {
            if (classifier) pool->giveBack(std::move(classifier));
        }
        cv::CascadeClassifier* get() const { return classifier.get(); }
    };

    Lease borrow() {
        {
            std::lock_guard lock(mutex);
            if (!kept.empty()) {
                auto classifier = std::move(kept.back());
                kept.pop_back();
                return Lease(this, std::move(classifier));
            }
        }
        auto classifier = std::make_unique<cv::CascadeClassifier>();
        try {
            classifier->load(HaarFaceDetector::cascadeFolder() + "/" + file);
        } catch (const cv::Exception&) {
        }
        if (classifier->empty()) return Lease(this, nullptr);
        return Lease(this, std::move(classifier));
    }

private:
    void giveBack(std::unique_ptr<cv::CascadeClassifier> classifier) {
        std::lock_guard lock(mutex);
        kept.push_back(std::move(classifier));
    }

    std::string file;
    std::mutex mutex;
    std::vector<std::unique_ptr<cv::CascadeClassifier>> kept;
};

ClassifierPool& facePool() {
    static ClassifierPool pool("haarcascade_frontalface_default.xml");
    return pool;
}

ClassifierPool& eyePool() {
    static ClassifierPool pool("haarcascade_eye.xml");
    return pool;
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// A traced opening's height over width h reads as landmarkFactor x h^landmarkExponent.
constexpr double landmarkFactor = 0.55;
constexpr double landmarkExponent = 0.73;

// 0...1 from the face's own sharpness, exposure and size and how many eyes were traced.
double captureQuality(const cv::Mat& face, int imageWidth, int eyesTraced) {
    cv::Mat laplacian;
    cv::Laplacian(face, laplacian, CV_32F);
    cv::Scalar mean, deviation;
    cv::meanStdDev(laplacian, mean, deviation);
    const double variance = deviation[0] * deviation[0];
    const double sharp = clamp01(std::log(std::max(variance, 1e-9) / 5) / std::log(100.0));
    const double brightness = cv::mean(face)[0] / 255;
    const double exposure = clamp01(1 - std::abs(brightness - 0.5) / 0.5);
    const double size = clamp01(double(face.cols) / imageWidth / 0.25);
    return 0.4 * sharp + 0.25 * exposure + 0.15 * size + 0.2 * (eyesTraced / 2.0);
}

} // namespace

std::string HaarFaceDetector::cascadeFolder() {
    if (const char* folder = std::getenv("VODAZ_HAARCASCADES"); folder && *folder) return folder;
    return "/usr/share/opencv4/haarcascades";
}

HaarFaceDetector::HaarFaceDetector(int minimumFaceWidthForEyes) : minimumFaceWidthForEyes(minimumFaceWidthForEyes) {}

std::optional<ContourSpan> contourSpan(const std::vector<ContourPoint>& points) {
    if (points.size() < 4) return std::nullopt;
    ContourSpan span;
    double best = -1;
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            const double d = std::hypot(points[j].x - points[i].x, points[j].y - points[i].y);
            if (d > best) {
                best = d;
                span.b = points[i];
                span.c = points[j];
            }
        }
    }
    span.width = best;
    if (!(span.width > 0)) return std::nullopt;
    span.low = INFINITY;
    span.high = -INFINITY;
    for (const auto& p : points) {
        const double s = ((span.c.x - span.b.x) * (p.y - span.b.y) - (span.c.y - span.b.y) * (p.x - span.b.x)) / span.width;
        span.low = std::min(span.low, s);
        span.high = std::max(span.high, s);
    }
    return span;
}

std::vector<ContourPoint> traceEyeOpening(const std::uint8_t* bytes, int width, int height) {
    if (!bytes || width < 4 || height < 3) return {};
    const cv::Mat region(height, width, CV_8UC1, const_cast<std::uint8_t*>(bytes));
    cv::Mat smooth;
    cv::GaussianBlur(region, smooth, cv::Size(3, 3), 0);
    double darkest = 0, brightest = 0;
    cv::minMaxLoc(smooth, &darkest, &brightest);
    // Skin is the region's most common level; the opening is what stands out from it: the
    // darker lid line, lashes and iris, and the lighter white of the eye.
    int histogram[256] = {};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) ++histogram[smooth.at<std::uint8_t>(y, x)];
    }
    int median = 0;
    for (int seen = 0; median < 255 && (seen += histogram[median]) * 2 < width * height;) ++median;
    // Skin with nothing markedly darker in it has no opening to trace.
    if (median - darkest < 20) return {};
    const double darkBelow = median - 0.4 * (median - darkest);
    const double lightAbove = median + std::max(20.0, 0.4 * (brightest - median));
    cv::Mat dark = (smooth < darkBelow) | (smooth > lightAbove);
    // Lid line, lashes and iris make one opening even where a pixel or two is lighter.
    cv::morphologyEx(dark, dark, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8);
    int best = 0;
    int bestArea = 0;
    for (int label = 1; label < count; ++label) {
        const int top = stats.at<int>(label, cv::CC_STAT_TOP);
        const int area = stats.at<int>(label, cv::CC_STAT_AREA);
        // A blob reaching the top edge is the brow, not the eye.
        if (top == 0 && height > 8) continue;
        if (area > bestArea) {
            best = label;
            bestArea = area;
        }
    }
    if (best == 0 || bestArea < 4) return {};
    cv::Mat blob = labels == best;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(blob, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    if (contours.empty()) return {};
    const auto& outline = *std::max_element(contours.begin(), contours.end(),
                                            [](const auto& a, const auto& b) { return a.size() < b.size(); });
    // Enough points to follow the outline, few enough to keep the corner search short.
    const std::size_t step = std::max<std::size_t>(1, outline.size() / 48);
    std::vector<ContourPoint> points;
    for (std::size_t i = 0; i < outline.size(); i += step) {
        points.push_back({double(outline[i].x), double(outline[i].y)});
    }
    // A landmark contour runs along the lid margins. The traced opening is taller for its width:
    // it takes in the lashes and the lid line, and loses the faint corners of a real eye. Its
    // height across the corner line is brought to a landmark contour's: on opencv-doc's portraits
    // open eyes trace at 0.34-0.76 and read 0.25-0.45 after this, as landmark contours do, while
    // the lid line of a closed eye (below 0.2) stays below 0.18. Never stretched, so the corners
    // stay the farthest pair.
    if (const auto span = contourSpan(points)) {
        const double traced = span->openness();
        const double scale = std::min(1.0, landmarkFactor * std::pow(traced, landmarkExponent) / traced);
        const double nx = -(span->c.y - span->b.y) / span->width, ny = (span->c.x - span->b.x) / span->width;
        const double middle = (span->low + span->high) / 2;
        for (auto& p : points) {
            const double offset = nx * (p.x - span->b.x) + ny * (p.y - span->b.y);
            const double move = (middle + (offset - middle) * scale) - offset;
            p.x += nx * move;
            p.y += ny * move;
        }
    }
    return points;
}

std::vector<DetectedFace> HaarFaceDetector::detectFaces(const RGBA8View& image) const {
    if (!image.bytes || image.width < 8 || image.height < 8) return {};
    try {
        const auto faceLease = facePool().borrow();
        cv::CascadeClassifier* faceCascade = faceLease.get();
        if (!faceCascade) return {};
        const cv::Mat grey = greyOf(image);
        // Faces are found on a copy of at most 640 pixels, which keeps the search quick and still
        // finds every face wide enough for its eyes to be measured on the full image.
        const double scale = std::min(1.0, 640.0 / std::max(image.width, image.height));
        cv::Mat small = grey;
        if (scale < 1) cv::resize(grey, small, cv::Size(), scale, scale, cv::INTER_AREA);
        cv::Mat equalised;
        cv::equalizeHist(small, equalised);
        std::vector<cv::Rect> boxes;
        faceCascade->detectMultiScale(equalised, boxes, 1.1, 5, 0, cv::Size(24, 24));
        const cv::Rect frame(0, 0, image.width, image.height);
        for (cv::Rect& box : boxes) {
            box = cv::Rect(int(std::lround(box.x / scale)), int(std::lround(box.y / scale)),
                           int(std::lround(box.width / scale)), int(std::lround(box.height / scale))) & frame;
        }
        std::sort(boxes.begin(), boxes.end(),
                  [](const cv::Rect& a, const cv::Rect& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
        std::vector<DetectedFace> faces;
        const auto eyeLease = boxes.empty() ? ClassifierPool::Lease(nullptr, nullptr) : eyePool().borrow();
        for (const cv::Rect& box : boxes) {
            DetectedFace face;
            face.x = double(box.x) / image.width;
            face.width = double(box.width) / image.width;
            face.height = double(box.height) / image.height;
            face.y = 1 - double(box.y + box.height) / image.height;
            int traced = 0;
            if (box.width >= minimumFaceWidthForEyes) {
                face.hasLandmarks = true;
                // Eye regions: the eye cascade's finds in the upper half, else the usual proportions.
                cv::Rect regions[2] = {
                    cv::Rect(box.x + int(0.12 * box.width), box.y + int(0.22 * box.height), int(0.34 * box.width), int(0.28 * box.height)),
                    cv::Rect(box.x + int(0.54 * box.width), box.y + int(0.22 * box.height), int(0.34 * box.width), int(0.28 * box.height))};
                if (cv::CascadeClassifier* eyeCascade = eyeLease.get()) {
                    const cv::Rect upper(box.x, box.y, box.width, box.height / 2);
                    std::vector<cv::Rect> eyes;
                    eyeCascade->detectMultiScale(grey(upper), eyes, 1.1, 3, 0, cv::Size(box.width / 8, box.width / 8));
                    bool found[2] = {false, false};
                    for (cv::Rect eye : eyes) {
                        eye.x += upper.x;
                        eye.y += upper.y;
                        const int side = eye.x + eye.width / 2 < box.x + box.width / 2 ? 0 : 1;
                        if (!found[side]) {
                            // The cascade's box holds the brow too; keep its lower part.
                            regions[side] = cv::Rect(eye.x, eye.y + eye.height / 5, eye.width, eye.height * 3 / 5);
                            found[side] = true;
                        }
                    }
                }
                for (int side = 0; side < 2; ++side) {
                    const cv::Rect region = regions[side] & frame;
                    if (region.width < 4 || region.height < 3) continue;
                    const cv::Mat patch = grey(region).clone();
                    auto points = traceEyeOpening(patch.data, patch.cols, patch.rows);
                    for (auto& p : points) {
                        p.x += region.x;
                        p.y += region.y;
                    }
                    if (!points.empty()) ++traced;
                    // Image left is the subject's right eye.
                    (side == 0 ? face.rightEye : face.leftEye) = std::move(points);
                }
            }
            face.captureQuality = captureQuality(grey(box), image.width, traced);
            faces.push_back(std::move(face));
        }
        return faces;
    } catch (const cv::Exception&) {
        return {};
    }
}

} // namespace platform::vision
