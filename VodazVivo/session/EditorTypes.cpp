#include "VodazVivo/session/EditorTypes.h"

#include <QCoreApplication>

namespace vodaz {

std::string title(CompareMode mode) {
    switch (mode) {
    case CompareMode::off:
        //: Before/after comparison is off
        return QCoreApplication::translate("CompareMode", "Off").toStdString();
    case CompareMode::sideBySide:
        //: Before/after comparison mode
        return QCoreApplication::translate("CompareMode", "Side by Side").toStdString();
    case CompareMode::split:
        //: Before/after comparison mode
        return QCoreApplication::translate("CompareMode", "Split").toStdString();
    }
    return {};
}

std::string title(MaskDrawingKind kind) {
    switch (kind) {
    case MaskDrawingKind::linearGradient:
        //: Kind of mask component
        return QCoreApplication::translate("MaskDrawingKind", "Linear Gradient").toStdString();
    case MaskDrawingKind::radialGradient:
        //: Kind of mask component
        return QCoreApplication::translate("MaskDrawingKind", "Radial Gradient").toStdString();
    case MaskDrawingKind::brush:
        //: Kind of mask component
        return QCoreApplication::translate("MaskDrawingKind", "Brush").toStdString();
    }
    return {};
}

} // namespace vodaz
