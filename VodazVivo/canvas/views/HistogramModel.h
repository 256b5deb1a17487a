#pragma once

// The histogram view's rules without pixels: the share texts, the clipping indicators' state
// and tooltips, the chart's scale and area paths, and the tone-zone hover and drag.

#include <functional>
#include <optional>

#include <QLocale>
#include <QPolygonF>
#include <QString>

#include "Tessaly/processing/Histogram.h"
#include "recipe/HistogramToneZone.h"

namespace vodaz {

enum class ClipKind { shadows, highlights };

namespace histogram {

// The fraction as a percentage with one decimal, in the locale's digits and percent sign.
QString formatShare(double fraction, const QLocale& locale);
// More than 0.001 of the pixels clipped on that side.
bool isClipping(const std::optional<tessaly::Histogram>& histogram, ClipKind kind);
// "Show/Hide shadow/highlight clipping", with " (clipping detected)" while clipping.
QString indicatorTooltip(ClipKind kind, bool isOn, bool clipping);
QString indicatorAccessibilityLabel(ClipKind kind);
QString indicatorAccessibilityValue(bool clipping);
// The chart's accessibility value: both shares, or "No data".
QString chartAccessibilityValue(const std::optional<tessaly::Histogram>& histogram, const QLocale& locale);

// The largest count of any channel leaving out each channel's first and last bin, where clipped
// pixels pile up; at least 1.
double scaleMaximum(const tessaly::Histogram& histogram);
// The closed area under a channel in a chart of width by height, counts above the maximum cut
// off at the top: from the bottom-left corner along the bins to the bottom-right corner.
QPolygonF areaPath(const tessaly::Histogram::Bins& bins, double width, double height, double maximum);

// Where a zone lies across the chart, as fractions of its width.
struct ZoneBand {
    double from;
    double to;
};
ZoneBand band(veldra::HistogramToneZone zone);

} // namespace histogram

// Hover and drag over the chart. Nothing happens before the chart's width is known and
// positive; a drag keeps the zone it began on, wherever the pointer goes.
class HistogramInteraction {
public:
    using Zone = veldra::HistogramToneZone;
    struct Callbacks {
        std::function<void(Zone)> begin;
        // The translation from the drag's start divided by the chart's width.
        std::function<void(Zone, double)> change;
        std::function<void(Zone)> end;
    };

    explicit HistogramInteraction(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}

    void setWidth(double width) { width_ = width; }
    std::optional<double> width() const { return width_; }

    void hover(std::optional<double> x);
    void dragChanged(double startX, double translation);
    void dragEnded();

    std::optional<Zone> hoverZone() const { return hoverZone_; }
    std::optional<Zone> dragZone() const { return dragZone_; }
    // The zone the band and title show: the drag's, else the hovered one.
    std::optional<Zone> shownZone() const { return dragZone_ ? dragZone_ : hoverZone_; }

private:
    bool hasWidth() const { return width_ && *width_ > 0; }

    Callbacks callbacks_;
    std::optional<double> width_;
    std::optional<Zone> hoverZone_;
    std::optional<Zone> dragZone_;
};

} // namespace vodaz
