#include "platform/symbols/Symbols.h"

namespace platform::symbols {

// One row per symbol; keep them sorted by name (the lookup sorts a copy anyway).
const std::vector<SymbolRow>& symbolTable() {
    static const std::vector<SymbolRow> table{
        {"arrow.counterclockwise", "edit-undo-symbolic", ""},
        {"arrow.forward", "go-next-symbolic", ""},
        {"arrow.left.and.right.righttriangle.left.righttriangle.right", "object-flip-horizontal-symbolic", ""},
        {"arrow.turn.down.right", "mail-forward-symbolic", ""},
        {"arrow.up.and.down.righttriangle.up.righttriangle.down", "object-flip-vertical-symbolic", ""},
        {"arrow.uturn.backward", "edit-undo-symbolic", ""},
        {"arrow.uturn.forward", "edit-redo-symbolic", ""},
        {"arrowtriangle.down", "", "arrowtriangle.down.svg"},
        {"arrowtriangle.down.fill", "", "arrowtriangle.down.fill.svg"},
        {"arrowtriangle.up", "", "arrowtriangle.up.svg"},
        {"arrowtriangle.up.fill", "", "arrowtriangle.up.fill.svg"},
        {"checkmark.circle", "emblem-ok-symbolic", ""},
        {"checkmark.circle.fill", "emblem-ok-symbolic", ""},
        {"chevron.backward", "go-previous-symbolic", ""},
        {"chevron.forward", "go-next-symbolic", ""},
        {"circle.dashed", "", "circle.dashed.svg"},
        {"circle.dotted", "", "circle.dotted.svg"},
        {"circle.fill", "", "circle.fill.svg"},
        {"dot.circle.and.hand.point.up.left.fill", "", "dot.circle.and.hand.point.up.left.fill.svg"},
        {"eject.fill", "media-eject-symbolic", ""},
        {"exclamationmark.triangle", "dialog-warning-symbolic", ""},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic", ""},
        {"externaldrive", "drive-harddisk-symbolic", ""},
        {"eyedropper", "color-select-symbolic", "eyedropper.svg"},
        {"flag.fill", "", "flag.fill.svg"},
        {"flag.slash.fill", "", "flag.slash.fill.svg"},
        {"folder", "folder-symbolic", ""},
        {"folder.badge.vivo", "folder-open-symbolic", ""},
        {"gearshape", "preferences-system-symbolic", ""},
        {"line.3.horizontal.decrease.circle", "", "line.3.horizontal.decrease.circle.svg"},
        {"line.3.horizontal.decrease.circle.fill", "", "line.3.horizontal.decrease.circle.fill.svg"},
        {"minus.circle", "list-remove-symbolic", ""},
        {"paintbrush.pointed", "", "paintbrush.pointed.svg"},
        {"photo", "image-x-generic-symbolic", ""},
        {"photo.on.rectangle", "image-x-generic-symbolic", ""},
        {"plus", "list-add-symbolic", ""},
        {"rectangle.tophalf.inset.filled", "", "rectangle.tophalf.inset.filled.svg"},
        {"rotate.left", "object-rotate-left-symbolic", ""},
        {"rotate.right", "object-rotate-right-symbolic", ""},
        {"sdcard", "media-flash-symbolic", "sdcard.svg"},
        {"sidebar.right", "sidebar-show-right-symbolic", ""},
        {"slash.circle", "", "slash.circle.svg"},
        {"slider.horizontal.3", "preferences-system-symbolic", "slider.horizontal.3.svg"},
        {"slider.horizontal.below.square.filled.and.square", "preferences-other-symbolic", ""},
        {"sparkles", "", "sparkles.svg"},
        {"square.and.arrow.up", "document-send-symbolic", ""},
        {"square.grid.2x2", "view-grid-symbolic", ""},
        {"star", "", "star.svg"},
        {"star.fill", "", "star.fill.svg"},
        {"trash", "user-trash-symbolic", ""},
        {"wand.and.stars", "starred-symbolic", ""},
        {"xmark", "window-close-symbolic", ""},
    };
    return table;
}

} // namespace platform::symbols
