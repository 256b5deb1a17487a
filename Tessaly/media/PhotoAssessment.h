#pragma once

// The culling aid: per photo, how sharp it is, whether it is under- or overexposed, where the
// faces are and whether their eyes are closed; across photos, which are near duplicates and
// which of each group to keep. Pure analysis of each file as stored (no edit recipe): nothing is
// written and no state is kept between calls. Every operation may run on any thread.

#include "platform/vision/FaceDetection.h"
#include "platform/vision/FeaturePrint.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tessaly {

struct PhotoAssessment {
    static constexpr int analysisLongEdge = 1024;
    static constexpr double blurryBelow = 15;
    static constexpr double softerThanGroupBelow = 0.5;
    static constexpr double underexposedBelowEV = -2.5;
    static constexpr double overexposedAboveEV = 1;
    static constexpr double overexposedClipPercent = 5;
    static constexpr double underexposedClipPercent = 20;
    static constexpr double minimumFaceWidthForEyes = 48;
    static constexpr double eyeClosedBelow = 0.18;
    static constexpr double duplicateDistance = 0.6;

    enum class Aspect { sharpness, exposure, faces, duplicates };
    static const std::vector<Aspect>& allAspects();
    static std::string rawValue(Aspect aspect);
    static std::optional<Aspect> aspectFromRawValue(const std::string& text);

    struct Sharpness {
        double laplacianVariance = 0;
        double localLaplacianVariance = 0;
        int score = 0;
        bool likelyBlurry = true;
        std::optional<double> relativeToGroupBest;
        std::optional<bool> softerThanGroup() const;
        bool operator==(const Sharpness&) const = default;
    };

    struct Exposure {
        double highlightClipPercent = 0;
        double shadowClipPercent = 0;
        double evOffset = 0;
        bool likelyUnderexposed = false;
        bool likelyOverexposed = false;
        bool operator==(const Exposure&) const = default;
    };

    struct Face {
        double x = 0, y = 0, width = 0, height = 0; // fractions of the analysis image, origin top left
        std::optional<double> captureQuality;
        std::optional<double> leftEyeOpenness;
        std::optional<double> rightEyeOpenness;
        std::optional<bool> eyesClosed;
        bool operator==(const Face&) const = default;
    };

    using FeaturePrint = platform::vision::FeaturePrint;

    struct Measurement {
        std::filesystem::path url;
        std::string source; // "embedded_preview", "raw_decode" or "image"
        int width = 0;      // of the analysis image
        int height = 0;
        std::optional<Sharpness> sharpness;
        std::optional<Exposure> exposure;
        std::optional<std::vector<Face>> faces;
        std::optional<FeaturePrint> featurePrint; // library-internal: only for grouping
    };

    struct Failure : std::runtime_error {
        Failure(std::filesystem::path url, std::string message);
        std::filesystem::path url;
        std::string message;
    };

    using Outcome = std::variant<Measurement, Failure>;

    struct DuplicateGroup {
        int id = 0;
        std::vector<int> members;
        int suggestedKeep = 0;
        bool operator==(const DuplicateGroup&) const = default;
    };

    struct Report {
        std::vector<Measurement> photos;
        std::vector<Failure> failures;
        std::vector<DuplicateGroup> groups;
        std::vector<std::vector<double>> distances;
    };

    // The detectors the measurements use; tests hand in their own.
    struct Vision {
        const platform::vision::FaceDetecting* faces = nullptr;
        const platform::vision::FeaturePrinting* prints = nullptr;
        static const Vision& standard();
    };

    // 8-bit sRGB, 4 bytes a pixel (red, green, blue, ignored), rows from the top.
    struct Pixels {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> bytes;
    };

    static Outcome measure(const std::filesystem::path& url, const std::set<Aspect>& aspects,
                           const Vision& vision = Vision::standard());

    // Measures maxConcurrent photos at a time (1 when below 2), started in input order; the
    // report keeps input order. Never fails as a whole.
    static Report assess(const std::vector<std::filesystem::path>& urls, const std::set<Aspect>& aspects,
                         double duplicateDistance, int maxConcurrent, const Vision& vision = Vision::standard());

    // The steps, public for tests and benchmarks.
    struct SourceImage {
        Pixels image;
        std::string source;
    };
    static std::optional<SourceImage> loadSourceImage(const std::filesystem::path& url);
    // Throws std::bad_alloc when the buffer cannot be made.
    static Pixels analysisPixels(const Pixels& image);
    static Sharpness measureSharpness(int width, int height, const std::uint8_t* pixels);
    static int sharpnessScore(double localVariance);
    static Exposure measureExposure(int width, int height, const std::uint8_t* pixels);
    static std::vector<Face> detectFaces(const Pixels& image, const platform::vision::FaceDetecting& detector);
    static std::optional<double> eyeOpenness(const std::vector<platform::vision::ContourPoint>& points);
    static std::optional<FeaturePrint> makeFeaturePrint(const Pixels& image, const platform::vision::FeaturePrinting& printer);
    static std::vector<std::vector<double>> distanceMatrix(const std::vector<const FeaturePrint*>& prints,
                                                           const platform::vision::FeaturePrinting& printer);
    static std::vector<std::vector<int>> duplicateClusters(const std::vector<std::vector<double>>& matrix, double threshold);
    static double meanFaceQuality(const std::vector<Face>& faces);
    // Of a group's members (ascending positions in photos): the position to keep.
    static int suggestedKeep(const std::vector<Measurement>& photos, const std::vector<int>& members);
    // Each member's local variance relative to the group's sharpest; nothing when that is 0.
    static void setRelativeSharpness(std::vector<Measurement>& photos, const std::vector<int>& members);
};

} // namespace tessaly
