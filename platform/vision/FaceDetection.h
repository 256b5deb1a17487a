#pragma once

// Faces and eye openings for culling. Frontal faces come from the Haar cascades of opencv-data;
// no landmark model ships, so each eye is the outline of its dark opening, traced inside the
// eye region (the eye cascade's box, else the face's usual proportions). The outline is what a
// landmark model would give: points around the eye, from corner to corner.

#include "platform/vision/Matte.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::vision {

struct ContourPoint {
    double x = 0;
    double y = 0;
};

struct DetectedFace {
    // Normalised 0...1 box with the origin at the bottom left.
    double x = 0, y = 0, width = 0, height = 0;
    // Eye outlines in image pixels (origin at the top left); empty when the eye was not traced.
    // The subject's left eye is on the right of the image.
    std::vector<ContourPoint> leftEye, rightEye;
    bool hasLandmarks = false;
    // 0...1: how usable the face is (its sharpness, exposure, size and whether both eyes were found).
    std::optional<double> captureQuality;
};

// Replaceable so tests can count calls or hand in fixed faces.
class FaceDetecting {
public:
    virtual ~FaceDetecting() = default;
    // In the order found (top to bottom, then left to right); empty when none or on failure.
    virtual std::vector<DetectedFace> detectFaces(const RGBA8View& image) const = 0;
};

class HaarFaceDetector : public FaceDetecting {
public:
    // Faces narrower than this, in image pixels, get no eye outlines.
    explicit HaarFaceDetector(int minimumFaceWidthForEyes = 48);
    std::vector<DetectedFace> detectFaces(const RGBA8View& image) const override;

    // The folder holding the cascades: $VODAZ_HAARCASCADES when set, else opencv-data's.
    static std::string cascadeFolder();

private:
    int minimumFaceWidthForEyes;
};

// An eye contour measured across its corners: b and c are the two points farthest apart (the
// first such pair in scanning order), width their distance, low and high the least and greatest
// signed distances of the points from the line through them. Nothing for fewer than 4 points or
// a width of 0.
struct ContourSpan {
    ContourPoint b, c;
    double width = 0;
    double low = 0, high = 0;
    double openness() const { return (high - low) / width; }
};
std::optional<ContourSpan> contourSpan(const std::vector<ContourPoint>& points);

// The dark opening of one eye inside an 8-bit grey region (row-major, `width` x `height`),
// as outline points in the region's pixels, with a landmark contour's proportions; empty when
// nothing eye-like is dark enough.
std::vector<ContourPoint> traceEyeOpening(const std::uint8_t* grey, int width, int height);

} // namespace platform::vision
