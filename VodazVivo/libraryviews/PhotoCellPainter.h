#pragma once

// Draws a PhotoCell: the rounded tile, the thumbnail (or a spinner until it arrives), the
// badges, the name, the star row with the date and the camera line, and the selection look.
// Shared by the library grid and the card gallery.

#include <QPalette>
#include <QPixmap>
#include <QRectF>

#include "VodazVivo/libraryviews/PhotoCell.h"

class QPainter;

namespace vodaz {

// The thumbnail box within a tile drawn at `tile`, where the thumbnail fits 4 points inside.
QRectF photoCellThumbnailRect(const QRectF& tile, double size);
void paintPhotoCell(QPainter& painter, const QRectF& tile, const PhotoCell& cell, const QPixmap& thumbnail,
                    const QPalette& palette);

} // namespace vodaz
