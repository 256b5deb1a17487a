/*
 * Turns a photo's asset and its tile's state into translated texts, badges, a selection look and a
 * thumbnail key, leaving drawing to others. The values are computed anew on each call from the
 * PhotoCell's public fields, so nothing needs refreshing after a field changes. Badges and spoken
 * label read the same annotations and share the colour label names. The tile height and the
 * thumbnail key both start from `size`, but the key goes through a small set of pixel sizes first.
 */
#include "VodazVivo/libraryviews/PhotoCell.h"

#include <array>
#include <chrono>
#include <cmath>

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

namespace vodaz {

namespace {

// The context "PhotoCell" is part of the lookup key, so renaming it loses the existing
// translations. `comment` separates equal source texts that need different translations.
QString text(const char* source, const char* comment = nullptr) {
    return QCoreApplication::translate("PhotoCell", source, comment);
}

} // namespace

QString colorLabelTitle(veldra::ColorLabel label) {
    switch (label) {
    case veldra::ColorLabel::none: return text("None", "No color label");
    case veldra::ColorLabel::red: return text("Red", "Color label");
    case veldra::ColorLabel::yellow: return text("Yellow", "Color label");
    case veldra::ColorLabel::green: return text("Green", "Color label");
    case veldra::ColorLabel::blue: return text("Blue", "Color label");
    case veldra::ColorLabel::purple: return text("Purple", "Color label");
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new label is not handled.
    return {};
}

QString colorLabelAccessibilityName(veldra::ColorLabel label) {
    switch (label) {
    case veldra::ColorLabel::none: return text("No label", "No color label");
    case veldra::ColorLabel::red: return text("Red label");
    case veldra::ColorLabel::yellow: return text("Yellow label");
    case veldra::ColorLabel::green: return text("Green label");
    case veldra::ColorLabel::blue: return text("Blue label");
    case veldra::ColorLabel::purple: return text("Purple label");
    }
    return {};
}

int thumbnailPixelSize(double points) {
    const double wanted = std::ceil(points * 2);
    // The sizes must stay ascending, since the first one large enough wins: 180 points want 360
    // pixels and get 384.
    for (int bucket : std::array{256, 384, 512, 768})
        if (wanted <= bucket) return bucket;
    // Above 384 points the request stops growing: 600 points want 1200 pixels and still get 1024.
    return 1024;
}

QString RatingView::spokenLabel() const {
    if (rating <= 0) return text("Unrated");
    return text("%1 stars").arg(rating);
}

QString PhotoCell::fileName() const { return QString::fromStdString(asset.url.filename().string()); }

std::vector<PhotoCell::Badge> PhotoCell::badges() const {
    // The order of the pushes is the order on screen, left to right; the painter relies on it when
    // it places them from the right edge.
    std::vector<Badge> badges;
    const auto& annotations = asset.annotations;
    if (annotations.colorLabel != veldra::ColorLabel::none)
        badges.push_back({BadgeKind::colorLabel, annotations.colorLabel, {},
                          colorLabelAccessibilityName(annotations.colorLabel)});
    // The flag holds one value, so a photo shows a pick or a reject mark but not both, and an
    // unflagged one neither.
    if (annotations.flag == veldra::PhotoFlag::pick)
        badges.push_back({BadgeKind::pick, veldra::ColorLabel::none, "flag.fill", text("Pick")});
    else if (annotations.flag == veldra::PhotoFlag::reject)
        badges.push_back({BadgeKind::reject, veldra::ColorLabel::none, "flag.slash.fill", text("Reject")});
    if (asset.isEdited)
        badges.push_back({BadgeKind::edited, veldra::ColorLabel::none, "slider.horizontal.3",
                          text("Has edits. The original is unchanged.")});
    return badges;
}

QString PhotoCell::dateText(const QLocale& locale) const {
    // Either the metadata or the date within it may be missing; both give an empty text, which the
    // painter skips.
    if (!asset.metadata || !asset.metadata->captureDate) return {};
    // Anything finer than a millisecond is dropped. The QDateTime built from the result is in
    // local time, so the text follows the system's time zone.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(asset.metadata->captureDate->time_since_epoch());
    return locale.toString(QDateTime::fromMSecsSinceEpoch(millis.count()), QLocale::ShortFormat);
}

QString PhotoCell::cameraLine() const {
    if (!asset.metadata) return {};
    const auto camera = asset.metadata->camera();
    // A missing camera drops the exposure summary too, while a camera that is present but empty
    // still lets the summary show alone.
    if (!camera) return {};
    QStringList parts;
    if (!camera->empty()) parts << QString::fromStdString(*camera);
    if (auto summary = asset.metadata->exposureSummary(); !summary.empty()) parts << QString::fromStdString(summary);
    return parts.join(QStringLiteral(" · "));
}

QString PhotoCell::spokenLabel() const {
    QStringList parts{fileName()};
    const auto& annotations = asset.annotations;
    // An unrated photo says nothing about stars here, so "Unrated" is not part of a tile's spoken
    // label.
    if (annotations.rating > 0) parts << rating().spokenLabel();
    if (annotations.flag == veldra::PhotoFlag::pick)
        parts << text("picked", "Accessibility: the photo is flagged as a pick");
    else if (annotations.flag == veldra::PhotoFlag::reject)
        parts << text("rejected", "Accessibility: the photo is flagged as rejected");
    if (annotations.colorLabel != veldra::ColorLabel::none)
        parts << colorLabelAccessibilityName(annotations.colorLabel);
    if (asset.isEdited) parts << text("edited", "Accessibility: the photo has edits");
    // A narrow list: commas only.
    return parts.join(QStringLiteral(", "));
}

PhotoCell::SelectionLook PhotoCell::selectionLook() const {
    if (!isSelected) return SelectionLook::none;
    // Both conditions are needed: a selected tile in a focused grid turns unemphasized once its
    // window is inactive.
    return isGridFocused && appearsActive ? SelectionLook::emphasized : SelectionLook::unemphasized;
}

// Sizes that round to the same pixel size share a key: 180 and 190 points both end in "#384", so
// resizing between them asks for no new load. A changed `revision` gives a new key for an
// unchanged path and size.
QString PhotoCell::thumbnailKey() const {
    return QString::fromStdString(asset.url.string()) + '#' + QString::number(revision) + '#' +
           QString::number(thumbnailPixels());
}

double PhotoCell::height(double size) {
    // Name (callout), rating (caption) and camera (caption 2) rows in points.
    constexpr double nameRow = 16, ratingRow = 14, cameraRow = 13;
    // At size 180 this is 12 + 129.6 + 12 + 16 + 14 + 13 = 196.6. The painter repeats the three
    // row heights as literals, so change them in both places or the text leaves the tile.
    return 2 * padding + size * thumbnailHeightRatio + 3 * rowSpacing + nameRow + ratingRow + cameraRow;
}

} // namespace vodaz
