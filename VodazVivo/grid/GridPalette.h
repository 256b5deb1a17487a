#pragma once

// The colours the grids paint with, as palette roles: the one place where a platform colour
// named by the design becomes a colour of the widget's palette.

#include <QColor>
#include <QPalette>

namespace vodaz::gridPalette {

// The band's and a selected cell's colour.
inline QColor selectedContentBackground(const QPalette& palette) { return palette.color(QPalette::Highlight); }
inline QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }
// The faint fill behind a thumbnail that has not arrived.
inline QColor quaternaryFill(const QPalette& palette) {
    QColor colour = palette.color(QPalette::Text);
    colour.setAlphaF(0.08f);
    return colour;
}
inline QColor secondaryText(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }
inline QColor background(const QPalette& palette) { return palette.color(QPalette::Base); }
inline QColor headerBar(const QPalette& palette) { return palette.color(QPalette::Window); }

} // namespace vodaz::gridPalette
