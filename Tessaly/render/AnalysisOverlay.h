#pragma once

// A diagnostic view painted over a finished image: clipping warnings, zebra or an exposure heat
// map. It also carries the clipping thresholds the display histogram uses.

#include "platform/image/Image.h"

namespace tessaly {

struct AnalysisOverlay {
    class Kind {
    public:
        enum class Case { clipping, none, zebra, exposureHeatmap };

        // Clipped highlights and/or shadows marked, each only when its flag is true.
        static Kind clipping(bool highlights, bool shadows) { return Kind(Case::clipping, highlights, shadows); }
        static Kind none() { return Kind(Case::none, false, false); }
        static Kind zebra() { return Kind(Case::zebra, false, false); }
        static Kind exposureHeatmap() { return Kind(Case::exposureHeatmap, false, false); }

        Case kind() const { return case_; }
        // The flags of clipping; false for the other cases.
        bool highlights() const { return highlights_; }
        bool shadows() const { return shadows_; }

        friend bool operator==(const Kind&, const Kind&) = default;

    private:
        Kind(Case c, bool highlights, bool shadows) : case_(c), highlights_(highlights), shadows_(shadows) {}
        Case case_;
        bool highlights_;
        bool shadows_;
    };

    Kind kind;
    // Channel values of the rendered image; painted with at most 0.999 and at least 0.001.
    double highlightThreshold;
    double shadowThreshold;

    AnalysisOverlay(Kind kind, double highlightThreshold, double shadowThreshold)
        : kind(kind), highlightThreshold(highlightThreshold), shadowThreshold(shadowThreshold) {}

    // The image with the view painted over its extent; the image itself for none, or when the
    // overlay's kernel cannot be loaded.
    platform::image::Image apply(const platform::image::Image& image) const;

    friend bool operator==(const AnalysisOverlay&, const AnalysisOverlay&) = default;
};

}  // namespace tessaly
