#pragma once

// Draws a PhotoCell: the rounded tile, the thumbnail (or a spinner until it arrives), the
// badges, the name, the star row with the date and the camera line, and the selection look.
// Shared by the library grid and the card gallery.

#include <QColor>
#include <QPalette>
#include <QPixmap>
#include <QRectF>

#include "VodazVivo/libraryviews/PhotoCell.h"

class QPainter;

namespace vodaz {

// The fill behind a selected tile and the ring around its thumbnail, clear when unselected: the
// accent while emphasized, a neutral grey otherwise.
struct SelectionColours {
    QColor background = Qt::transparent;
    QColor ring = Qt::transparent;
};
SelectionColours photoCellSelectionColours(PhotoCell::SelectionLook look, const QPalette& palette);
// The spinner a tile shows until its thumbnail arrives.
void paintThumbnailSpinner(QPainter& painter, const QPointF& centre, const QColor& colour);

// The thumbnail box within a tile drawn at `tile`, where the thumbnail fits 4 points inside.
QRectF photoCellThumbnailRect(const QRectF& tile, double size);
void paintPhotoCell(QPainter& painter, const QRectF& tile, const PhotoCell& cell, const QPixmap& thumbnail,
                    const QPalette& palette);

} // namespace vodaz
