#pragma once

// The application's symbols by name ("star.fill", "folder.badge.vivo"): the icon theme's icon when
// the desktop has one, else the bundled SVG. Main thread (QIcon); unknown names give a null icon.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <string_view>
#include <vector>

namespace platform::symbols {

struct SymbolRow {
    std::string_view symbol;
    // Freedesktop icon name; empty when only the bundled drawing fits.
    std::string_view themeName;
    // File name under platform/symbols/svg/; empty when the theme's icon is enough.
    std::string_view svg;
};

// Every row of the table.
const std::vector<SymbolRow>& symbolTable();

QIcon icon(std::string_view symbol);

// The symbol drawn at a logical size and device pixel ratio, cached per size; views paint these
// rather than rasterising SVG in every frame.
QPixmap pixmap(std::string_view symbol, QSize logicalSize, qreal devicePixelRatio);
// The same drawing in one colour, whatever colours it has; cached per size and colour.
QPixmap pixmap(std::string_view symbol, QSize logicalSize, qreal devicePixelRatio, const QColor& tint);

bool isKnown(std::string_view symbol);

} // namespace platform::symbols
