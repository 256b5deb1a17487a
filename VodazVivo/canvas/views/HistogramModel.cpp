/*
 * Works out what the histogram view shows and how the pointer acts on it, without touching a
 * widget. `scaleMaximum` finds one count for all channels, and `areaPath` takes it as the full
 * height, so the curves stay comparable. `HistogramInteraction` turns pointer positions into tone
 * zones and drags into callbacks, and needs `setWidth` before either has an effect.
 */
#include "VodazVivo/canvas/views/HistogramModel.h"

#include <algorithm>

#include <QCoreApplication>

namespace vodaz {
namespace histogram {

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("HistogramView", text);
}
} // namespace

QString formatShare(double fraction, const QLocale& locale) {
    // The fraction is scaled first: 0.0042 becomes 0.42 and is written with 0.4 as its number.
    return locale.toString(fraction * 100, 'f', 1) + locale.percent();
}

bool isClipping(const std::optional<tessaly::Histogram>& histogram, ClipKind kind) {
    if (!histogram) return false;
    // The limit is finer than the text of `formatShare`: 0.0008 and 0.0012 both read as 0.1, yet
    // only the second counts as clipping.
    return (kind == ClipKind::shadows ? histogram->shadowClipping : histogram->highlightClipping) > 0.001;
}

QString indicatorTooltip(ClipKind kind, bool isOn, bool clipping) {
    const char* base = kind == ClipKind::shadows ? (isOn ? "Hide shadow clipping" : "Show shadow clipping")
                                                 : (isOn ? "Hide highlight clipping" : "Show highlight clipping");
    if (!clipping) return tr(base);
    //: Tooltip, e.g. “Show highlight clipping (clipping detected)”
    return tr("%1 (clipping detected)").arg(tr(base));
}

QString indicatorAccessibilityLabel(ClipKind kind) {
    return kind == ClipKind::shadows ? tr("Shadow Clipping") : tr("Highlight Clipping");
}

QString indicatorAccessibilityValue(bool clipping) {
    return clipping ? tr("Clipping detected") : tr("No clipping");
}

QString chartAccessibilityValue(const std::optional<tessaly::Histogram>& histogram, const QLocale& locale) {
    if (!histogram) return tr("No data");
    return tr("Highlight clipping %1, shadow clipping %2")
        .arg(formatShare(histogram->highlightClipping, locale), formatShare(histogram->shadowClipping, locale));
}

double scaleMaximum(const tessaly::Histogram& histogram) {
    // Starting at 1 keeps `areaPath` from dividing by zero when the inner bins are empty.
    std::uint32_t maximum = 1;
    // Counts of 900, 5, 12 and 700 give 12. A channel needs at least three bins to have an inner
    // one; with fewer, the range would be empty or invalid.
    for (const auto* bins : {&histogram.red, &histogram.green, &histogram.blue, &histogram.luminance})
        if (bins->size() > 2) maximum = std::max(maximum, *std::max_element(bins->begin() + 1, bins->end() - 1));
    return double(maximum);
}

QPolygonF areaPath(const tessaly::Histogram::Bins& bins, double width, double height, double maximum) {
    const auto n = bins.size();
    QPolygonF path;
    path.reserve(qsizetype(n) + 3);
    path << QPointF(0, height);
    // The n bins span n - 1 gaps, so 256 bins across a width of 255 lie 1 apart. Treating fewer
    // than two bins as two avoids a division by zero.
    const double step = width / double(std::max<std::size_t>(n, 2) - 1);
    // y grows downwards: with a height of 96 and a maximum of 200, a count of 50 lies at 72 and a
    // count of 900 at 0.
    for (std::size_t i = 0; i < n; ++i)
        path << QPointF(double(i) * step, height - std::min(1.0, double(bins[i]) / maximum) * height);
    path << QPointF(width, height) << QPointF(0, height);
    return path;
}

ZoneBand band(veldra::HistogramToneZone zone) {
    using Zone = veldra::HistogramToneZone;
    // The bands meet end to end and together cover the whole width.
    switch (zone) {
    case Zone::blacks: return {0, 0.1};
    case Zone::shadows: return {0.1, 0.35};
    case Zone::exposure: return {0.35, 0.65};
    case Zone::highlights: return {0.65, 0.9};
    case Zone::whites: return {0.9, 1.0};
    }
    return {0, 0};
}

} // namespace histogram

void HistogramInteraction::hover(std::optional<double> x) {
    // Losing the pointer or the width clears the zone, so no stale band stays visible.
    if (!x || !hasWidth()) {
        hoverZone_.reset();
        return;
    }
    hoverZone_ = veldra::zone(*x / *width_);
}

void HistogramInteraction::dragChanged(double startX, double translation) {
    if (!hasWidth()) return;
    // The zone comes from the start position and is fixed once, so `begin` runs once per drag,
    // before its first `change`. Over a width of 200, a start at 50 looks up the zone at 0.25, and
    // a translation of 20 reports 0.1.
    if (!dragZone_) {
        dragZone_ = veldra::zone(startX / *width_);
        if (callbacks_.begin) callbacks_.begin(*dragZone_);
    }
    if (callbacks_.change) callbacks_.change(*dragZone_, translation / *width_);
}

void HistogramInteraction::dragEnded() {
    // `end` pairs with a drag that began; without one, nothing is called. The zone is cleared
    // afterwards, so it is still set during the callback.
    if (dragZone_ && callbacks_.end) callbacks_.end(*dragZone_);
    dragZone_.reset();
}

} // namespace vodaz
