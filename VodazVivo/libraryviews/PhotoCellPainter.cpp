/*
 * Draws a tile from back to front: selection fill, thumbnail box, thumbnail or spinner, badges,
 * selection ring, then the text rows. What to show comes from the PhotoCell, and most colours come
 * from the palette; label and reject colours are fixed. The vertical position runs down from the
 * thumbnail box by the row heights that PhotoCell::height adds up. The painter's state is saved at
 * the start and restored at the end, so callers can draw many tiles with one painter.
 */
#include "VodazVivo/libraryviews/PhotoCellPainter.h"

#include <cmath>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "VodazVivo/grid/GridPalette.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

namespace {

constexpr double badgeSize = 12;
constexpr double starSize = 10;

QColor labelColour(veldra::ColorLabel label) {
    switch (label) {
    case veldra::ColorLabel::red: return QColor(255, 59, 48);
    case veldra::ColorLabel::yellow: return QColor(255, 204, 0);
    case veldra::ColorLabel::green: return QColor(52, 199, 89);
    case veldra::ColorLabel::blue: return QColor(0, 122, 255);
    case veldra::ColorLabel::purple: return QColor(175, 82, 222);
    case veldra::ColorLabel::none: break;
    }
    // Clear for `none` and for a value outside the enumerators.
    return Qt::transparent;
}

// A symbol in one colour, whatever colours its drawing has.
QPixmap tinted(const QString& symbol, double size, qreal ratio, const QColor& colour) {
    return platform::symbols::pixmap(symbol.toStdString(), QSize(int(size), int(size)), ratio, colour);
}

QFont scaled(const QFont& base, double factor) {
    QFont font = base;
    // pointSizeF is -1 for a font whose size was set in pixels; scaling that would be meaningless,
    // so such a font gets 9 points whatever the factor.
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * factor : 9);
    return font;
}

// Places the badges from the right edge inwards, reading the list backwards so that they still
// appear in its order. With the box's right edge at 200, the last badge covers 182 to 194 and the
// one before it 166 to 178.
void paintBadges(QPainter& painter, const QRectF& box, const PhotoCell& cell) {
    const auto badges = cell.badges();
    if (badges.empty()) return;
    const qreal ratio = painter.device()->devicePixelRatioF();
    double right = box.right() - PhotoCell::padding;
    const double top = box.top() + PhotoCell::padding;
    for (auto badge = badges.rbegin(); badge != badges.rend(); ++badge) {
        const QRectF spot(right - badgeSize, top, badgeSize, badgeSize);
        // The shadow keeps white marks readable on light photos.
        painter.setPen(Qt::NoPen);
        // Set again for each badge, because drawing a colour dot leaves the brush in the label's
        // colour.
        painter.setBrush(QColor(0, 0, 0, 84));
        painter.drawEllipse(spot.adjusted(-2, -2, 2, 2));
        if (badge->kind == PhotoCell::BadgeKind::colorLabel) {
            painter.setBrush(labelColour(badge->label));
            // The dot is 10 points wide, centred in the 12 point spot.
            painter.drawEllipse(QRectF(spot.center() - QPointF(5, 5), QSizeF(10, 10)));
        } else {
            const QColor colour = badge->kind == PhotoCell::BadgeKind::reject ? QColor(255, 59, 48) : QColor(Qt::white);
            painter.drawPixmap(spot.topLeft(), tinted(badge->symbol, badgeSize, ratio, colour));
        }
        // A gap of 4 matches the shadows, which reach 2 points beyond each badge: neighbouring
        // ones touch without overlapping.
        right -= badgeSize + 4;
    }
}

} // namespace

// Draws one still frame of eight spokes, 45 degrees apart, from 4 to 8 points off the centre. It
// keeps no time or state, and restores the pen for the caller.
void paintThumbnailSpinner(QPainter& painter, const QPointF& centre, const QColor& colour) {
    painter.save();
    QColor faint = colour;
    for (int spoke = 0; spoke < 8; ++spoke) {
        // Opacity rises from 0.25 at the first spoke to 0.88 at the eighth and replaces any alpha
        // that `colour` had.
        faint.setAlphaF(0.25f + 0.09f * float(spoke));
        painter.setPen(QPen(faint, 2, Qt::SolidLine, Qt::RoundCap));
        const double angle = spoke * 45.0 * 3.14159265 / 180.0;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(centre + direction * 4, centre + direction * 8);
    }
    painter.restore();
}

// With no selection both colours keep their transparent defaults, which paintPhotoCell compares
// against to skip the fill and the ring.
SelectionColours photoCellSelectionColours(PhotoCell::SelectionLook look, const QPalette& palette) {
    SelectionColours colours;
    if (look == PhotoCell::SelectionLook::emphasized) {
        colours.ring = gridPalette::selectedContentBackground(palette);
        // Copied before the alpha is lowered, so only the fill becomes faint and the ring keeps
        // its full strength.
        colours.background = colours.ring;
        colours.background.setAlphaF(0.18f);
    } else if (look == PhotoCell::SelectionLook::unemphasized) {
        // The unemphasized selection is a neutral grey, whatever the highlight colour.
        colours.background = palette.color(QPalette::Mid);
        colours.background.setAlphaF(0.6f);
        colours.ring = gridPalette::secondaryText(palette);
    }
    return colours;
}

// The width follows the tile but the height follows `size`, so a tile stretched to fill a row gets
// a wider box, not a taller one. A 200 point wide tile at the origin with size 180 gives a box of
// 188 by 129.6 at (6, 6).
QRectF photoCellThumbnailRect(const QRectF& tile, double size) {
    return QRectF(tile.left() + PhotoCell::padding, tile.top() + PhotoCell::padding, tile.width() - 2 * PhotoCell::padding,
                  size * PhotoCell::thumbnailHeightRatio);
}

void paintPhotoCell(QPainter& painter, const QRectF& tile, const PhotoCell& cell, const QPixmap& thumbnail,
                    const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The names bind by position, so they must follow the field order of SelectionColours;
    // swapping the fields there would swap fill and ring here without an error.
    const auto [background, ring] = photoCellSelectionColours(cell.selectionLook(), palette);
    if (background != Qt::transparent) {
        QPainterPath shape;
        shape.addRoundedRect(tile, 8, 8);
        painter.fillPath(shape, background);
    }

    const QRectF box = photoCellThumbnailRect(tile, cell.size);
    QPainterPath backdrop;
    backdrop.addRoundedRect(box, 6, 6);
    painter.fillPath(backdrop, gridPalette::quaternaryFill(palette));
    if (!thumbnail.isNull()) {
        // The size in points, not pixels: 336 pixels at a ratio of 2 cover 168 points. The
        // thumbnail is centred at that size without scaling or clipping, so the caller must supply
        // one that fits the box.
        const QSizeF shown = thumbnail.deviceIndependentSize();
        painter.drawPixmap(QPointF(box.center().x() - shown.width() / 2, box.center().y() - shown.height() / 2), thumbnail);
    } else {
        paintThumbnailSpinner(painter, box.center(), gridPalette::secondaryText(palette));
    }
    paintBadges(painter, box, cell);
    if (ring != Qt::transparent) {
        QPainterPath inner;
        // The pen is 3 wide and centred on its path, so an inset of 1.5 puts the ring's outer edge
        // on the box's edge. The radius shrinks from 6 to 4.5 to keep the corners concentric.
        inner.addRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 4.5, 4.5);
        painter.strokePath(inner, QPen(ring, 3));
    }

    // Taken before any setFont below, so each row scales the caller's font and not the previous
    // row's.
    const QFont base = painter.font();
    // `y` is the top of the next row. It advances by 16 and 14 plus spacing even when a text is
    // empty, which keeps rows aligned across tiles.
    double y = box.bottom() + PhotoCell::rowSpacing;
    const double left = box.left();
    const double width = box.width();
    const QColor secondary = gridPalette::secondaryText(palette);

    const QFont nameFont = scaled(base, 1.0);
    painter.setFont(nameFont);
    painter.setPen(palette.color(QPalette::Text));
    const QFontMetricsF nameMetrics(nameFont);
    // Eliding in the middle keeps the start of the name and its extension visible.
    painter.drawText(QRectF(left, y, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(cell.fileName(), Qt::ElideMiddle, width));
    y += 16 + PhotoCell::rowSpacing;

    const qreal ratio = painter.device()->devicePixelRatioF();
    const auto stars = cell.rating();
    for (int position = 1; position <= RatingView::starCount; ++position) {
        const bool filled = stars.isFilled(position);
        QColor colour = filled ? palette.color(QPalette::Text) : secondary;
        if (!filled) colour.setAlphaF(0.4f);
        // Stars start 11 points apart, so five take 54 points from the left edge; the 2 points
        // down centre a 10 point star in the 14 point row.
        painter.drawPixmap(QPointF(left + (position - 1) * (starSize + 1), y + 2),
                           tinted(filled ? "star.fill" : "star", starSize, ratio, colour));
    }
    const QFont captionFont = scaled(base, 0.85);
    painter.setFont(captionFont);
    painter.setPen(secondary);
    // Shares the stars' row, aligned to the right edge.
    if (const QString date = cell.dateText(); !date.isEmpty())
        painter.drawText(QRectF(left, y, width, 14), Qt::AlignRight | Qt::AlignVCenter, date);
    y += 14 + PhotoCell::rowSpacing;

    if (const QString camera = cell.cameraLine(); !camera.isEmpty()) {
        const QFont smallFont = scaled(base, 0.78);
        painter.setFont(smallFont);
        // The pen is still the secondary colour set for the date.
        painter.drawText(QRectF(left, y, width, 13), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(smallFont).elidedText(camera, Qt::ElideRight, width));
    }
    painter.restore();
}

} // namespace vodaz
