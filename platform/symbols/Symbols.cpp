/*
 * Turns symbol names into icons and ready-drawn pixmaps. A tinted pixmap is made from the plain
 * one, which is drawn from the icon, which is chosen from the table row; icons are kept in a
 * static hash and pixmaps in QPixmapCache, so repeated requests stop at the first cache that
 * answers. The theme set-up runs once, before the first icon is looked up.
 */
#include "platform/symbols/Symbols.h"

#include <QColor>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QStandardPaths>

#include <algorithm>

// Outside any namespace, as the resource initialiser requires.
static void initialiseSymbolResources() { Q_INIT_RESOURCE(symbols); }

namespace platform::symbols {

namespace {

// Sorts a copy once with the same ordering find() searches by; the binary search depends on the
// two agreeing.
const std::vector<SymbolRow>& sortedTable() {
    static const std::vector<SymbolRow> table = [] {
        auto rows = symbolTable();
        std::sort(rows.begin(), rows.end(), [](const SymbolRow& a, const SymbolRow& b) { return a.symbol < b.symbol; });
        return rows;
    }();
    return table;
}

// lower_bound gives the first row not below the name, which need not match: "star.f" lands on
// "star.fill", and the equality test turns that into nullptr.
const SymbolRow* find(std::string_view symbol) {
    const auto& table = sortedTable();
    const auto row = std::lower_bound(table.begin(), table.end(), symbol,
                                      [](const SymbolRow& lhs, std::string_view name) { return lhs.symbol < name; });
    return row != table.end() && row->symbol == symbol ? &*row : nullptr;
}

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void useDesktopFallbackTheme() {
    // Without a desktop session (offscreen, xvfb) Qt names no theme and searches no system
    // folder; the freedesktop default theme the set-up installs then still answers.
    static const bool once = [] {
        // A static library's resources are linked only when something names them.
        initialiseSymbolResources();
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString icons = data + QStringLiteral("/icons");
            if (!paths.contains(icons)) paths.append(icons);
        }
        QIcon::setThemeSearchPaths(paths);
        // A theme the desktop has already named is kept; only an empty name is replaced.
        if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("Adwaita"));
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == u"hicolor")
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)once;
}

} // namespace

bool isKnown(std::string_view symbol) { return find(symbol) != nullptr; }

QIcon icon(std::string_view symbol) {
    // Unknown names are stored too, as null icons, and the choice between theme and SVG is made
    // once per name.
    static QHash<QString, QIcon> cache;
    const QString key = qt(symbol);
    if (const auto cached = cache.constFind(key); cached != cache.constEnd()) return *cached;
    useDesktopFallbackTheme();
    QIcon result;
    if (const SymbolRow* row = find(symbol)) {
        const QString theme = qt(row->themeName);
        // The theme's icon wins over the SVG, and a row where neither applies leaves the icon
        // null.
        if (!theme.isEmpty() && QIcon::hasThemeIcon(theme))
            result = QIcon::fromTheme(theme);
        else if (!row->svg.empty())
            result = QIcon(QStringLiteral(":/vodaz/symbols/") + qt(row->svg));
    }
    cache.insert(key, result);
    return result;
}

QPixmap pixmap(std::string_view symbol, QSize logicalSize, qreal devicePixelRatio) {
    // Size and ratio are part of the key, so "star" at 16x16 and ratio 2 is stored as
    // "vodaz.symbol:star:16x16@2".
    const QString key = QStringLiteral("vodaz.symbol:%1:%2x%3@%4")
                            .arg(qt(symbol))
                            .arg(logicalSize.width())
                            .arg(logicalSize.height())
                            .arg(devicePixelRatio);
    QPixmap result;
    if (QPixmapCache::find(key, &result)) return result;
    const QIcon drawn = icon(symbol);
    if (drawn.isNull()) return {};
    result = drawn.pixmap(logicalSize, devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

QPixmap pixmap(std::string_view symbol, QSize logicalSize, qreal devicePixelRatio, const QColor& tint) {
    // The tint is added as hexadecimal ARGB, opaque red being "#ffff0000", so tints differing only
    // in alpha stay apart and none meets an untinted key.
    const QString key = QStringLiteral("vodaz.symbol:%1:%2x%3@%4#%5")
                            .arg(qt(symbol))
                            .arg(logicalSize.width())
                            .arg(logicalSize.height())
                            .arg(devicePixelRatio)
                            .arg(tint.rgba(), 0, 16);
    QPixmap result;
    if (QPixmapCache::find(key, &result)) return result;
    // This shares its pixels with the cached plain pixmap; painting detaches the copy, so the
    // cached one keeps its colours.
    result = pixmap(symbol, logicalSize, devicePixelRatio);
    if (result.isNull()) return {};
    QPainter painter(&result);
    // SourceIn replaces the colour but scales it by the alpha already there, so the shape and its
    // soft edges survive.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The painter works in logical units: a 32x32 pixel pixmap at ratio 2 is covered by a 16x16
    // rectangle.
    painter.fillRect(QRectF(QPointF(), result.deviceIndependentSize()), tint);
    painter.end();
    QPixmapCache::insert(key, result);
    return result;
}

} // namespace platform::symbols
