/*
 * Supplies the fixed rows that map a symbol name to either a freedesktop icon name or a bundled
 * SVG file name. Each row here fills exactly one of the two, so a row with a theme name has no
 * drawing to fall back on when the theme lacks that icon. Several symbols may share one icon, as
 * both "arrow.counterclockwise" and "arrow.uturn.backward" do.
 */
#include "platform/symbols/Symbols.h"

namespace platform::symbols {

// One row per symbol; keep them sorted by name (the lookup sorts a copy anyway).
const std::vector<SymbolRow>& symbolTable() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid. The rows hold string_views, which own nothing: they work because string literals live
    // as long as the program, and text built at run time would dangle here. Symbol names must be
    // unique, since the lookup returns a single row and sorting leaves the order of equal names
    // open.
    static const std::vector<SymbolRow> table{
        {"arrow.counterclockwise", "edit-undo-symbolic", ""},
        {"arrow.forward", "go-next-symbolic", ""},
        {"arrow.turn.down.right", "mail-forward-symbolic", ""},
        {"arrow.uturn.backward", "edit-undo-symbolic", ""},
        {"arrow.uturn.forward", "edit-redo-symbolic", ""},
        {"checkmark.circle", "emblem-ok-symbolic", ""},
        {"checkmark.circle.fill", "emblem-ok-symbolic", ""},
        {"chevron.backward", "go-previous-symbolic", ""},
        {"chevron.forward", "go-next-symbolic", ""},
        {"circle.dotted", "", "circle.dotted.svg"},
        {"circle.fill", "", "circle.fill.svg"},
        {"eject.fill", "media-eject-symbolic", ""},
        {"envelope", "mail-unread-symbolic", ""},
        {"exclamationmark.triangle", "dialog-warning-symbolic", ""},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic", ""},
        {"eyedropper", "color-select-symbolic", ""},
        {"flag.fill", "", "flag.fill.svg"},
        {"flag.slash.fill", "", "flag.slash.fill.svg"},
        {"folder", "folder-symbolic", ""},
        {"globe", "web-browser-symbolic", ""},
        {"minus.circle", "list-remove-symbolic", ""},
        {"paperplane", "mail-send-symbolic", ""},
        {"photo", "image-x-generic-symbolic", ""},
        {"photo.badge.vivo", "", "photo.badge.vivo.svg"},
        {"photo.on.rectangle", "image-x-generic-symbolic", ""},
        {"photo.on.rectangle.angled", "emblem-photos-symbolic", ""},
        {"plus", "list-add-symbolic", ""},
        {"rotate.left", "object-rotate-left-symbolic", ""},
        {"rotate.right", "object-rotate-right-symbolic", ""},
        {"sdcard", "media-flash-symbolic", ""},
        {"sidebar.right", "sidebar-show-right-symbolic", ""},
        {"slash.circle", "", "slash.circle.svg"},
        {"slider.horizontal.3", "preferences-system-symbolic", ""},
        {"square.and.arrow.up", "document-send-symbolic", ""},
        {"square.grid.2x2", "view-grid-symbolic", ""},
        {"square.stack.3d.up", "edit-copy-symbolic", ""},
        {"star", "", "star.svg"},
        {"star.fill", "", "star.fill.svg"},
        {"trash", "user-trash-symbolic", ""},
        {"vivo", "", "vivo.svg"},
        {"wand.and.stars", "starred-symbolic", ""},
        {"xmark", "window-close-symbolic", ""},
    };
    return table;
}

} // namespace platform::symbols
