#pragma once

// What one photo's tile shows, free of painting: its badges, texts, spoken label, selection
// look and thumbnail request; the star row; the colour labels' texts. The grid builds a
// PhotoCell per visible photo on every update and a painter draws it; the card gallery paints
// its tiles the same way.
//
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <QLocale>
#include <QString>

#include "VodazVivo/library/PhotoAsset.h"

namespace vodaz {

// "Red" for menus, "Red label" for tooltips and speech.
QString colorLabelTitle(veldra::ColorLabel label);
QString colorLabelAccessibilityName(veldra::ColorLabel label);

// The thumbnail pixel size for a cell of `points`: twice that, rounded up to 256, 384, 512 or
// 768, else 1024, so cells of similar sizes share cached thumbnails.
int thumbnailPixelSize(double points);

struct RatingView {
    std::int64_t rating = 0;

    static constexpr int starCount = 5;
    // Star i (1 to 5) is filled when i <= rating.
    bool isFilled(int position) const { return position <= rating; }
    // "3 stars", or "Unrated" at 0.
    QString spokenLabel() const;
};

struct PhotoCell {
    enum class BadgeKind { colorLabel, pick, reject, edited };
    struct Badge {
        BadgeKind kind;
        veldra::ColorLabel label = veldra::ColorLabel::none;  // of a colour-label dot
        QString symbol;                                         // empty for the dot
        QString tooltip;
    };
    // How a selected tile stands out: strongly while the grid has focus in the active window.
    enum class SelectionLook { none, emphasized, unemphasized };

    // Thumbnail height and badges' inset, in points of `size`.
    static constexpr double thumbnailHeightRatio = 0.72;
    static constexpr double padding = 6;
    static constexpr double rowSpacing = 4;

    PhotoAsset asset;
    double size = 180;
    bool isSelected = false;
    std::int64_t revision = 0;
    bool isGridFocused = false;
    bool appearsActive = true;

    QString fileName() const;
    // Left to right: the colour dot, the flag, the edits mark; each only when it applies.
    std::vector<Badge> badges() const;
    RatingView rating() const { return {asset.annotations.rating}; }
    // The capture date with the short date and time of `locale`; empty without one.
    QString dateText(const QLocale& locale = QLocale()) const;
    // Camera and exposure summary, those not empty, joined by " · "; empty without a camera.
    QString cameraLine() const;
    // The name, stars, flag, label and edits, those that apply, in a narrow list.
    QString spokenLabel() const;
    SelectionLook selectionLook() const;
    int thumbnailPixels() const { return thumbnailPixelSize(size); }
    // The path, "#", the revision and "#" the pixel size: a new key means a new load.
    QString thumbnailKey() const;
    // Every tile of a grid is this tall, whether or not its photo has a camera line, so rows
    // stay arithmetic: padding, thumbnail, name, rating and camera rows.
    static double height(double size);
};

} // namespace vodaz
