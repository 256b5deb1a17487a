/*
 * Turns drags, pinches, wheel steps, double-clicks and keys into canvas changes, tool and
 * comparison switches, and commands to the application model. The gestures edit a copy of the
 * session's canvas through `changeCanvas`, then ask for a preview: true while the gesture still
 * runs, false for the final one. Pan and pinch remember their starting value from the first change
 * until the matching end call, so a gesture left unended would lend its old start to the next.
 * Arrow, flag and rating keys leave through `CanvasCommands`; the other keys act on the session.
 */
#include "VodazVivo/canvas/views/CanvasController.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

CanvasCommands CanvasCommands::of(AppModel& model) {
    // The commands can outlive the model. The QPointer becomes null when the model is destroyed,
    // and each command then does nothing.
    QPointer<AppModel> weak(&model);
    return {
        [weak](int offset) {
            if (weak) weak->moveSelection(offset);
        },
        [weak](veldra::PhotoFlag flag) {
            if (!weak) return;
            // Clearing a flag is a different annotation change from setting one, so `none` selects
            // `unflag`.
            const auto change =
                flag == veldra::PhotoFlag::none ? AppModel::AnnotationChange::unflag : AppModel::AnnotationChange::setFlag;
            weak->setFlag(change, weak->selectedPhotoURLs(), flag);
        },
        [weak](int stars) {
            if (weak) weak->setRating(AppModel::AnnotationChange::rating, weak->selectedPhotoURLs(), stars);
        },
    };
}

// The key handlers call the commands without testing them, so all three functions must be set;
// calling an empty std::function throws.
CanvasController::CanvasController(std::shared_ptr<EditorSession> session, CanvasCommands commands)
    : session_(std::move(session)), commands_(std::move(commands)) {}

void CanvasController::changeCanvas(const std::function<void(CanvasState&, Size)>& change) {
    // The change works on a copy, and the session sees the result as one `setCanvas` rather than
    // as several partial edits.
    auto canvas = session_->canvas();
    change(canvas, session_->displayedImageSize());
    session_->setCanvas(canvas);
}

ZoomLevel CanvasController::clampedPercent(double percent) {
    return ZoomLevel::percent(std::clamp(percent, minimumPercent, maximumPercent));
}

void CanvasController::syncCanvasGeometry(Size viewport, double displayScale) {
    const auto& current = session_->canvas();
    // The comparison is exact, so repeated calls with the same geometry cost no preview.
    if (current.viewportSize == viewport && current.displayScale == displayScale) return;
    auto canvas = current;
    canvas.viewportSize = viewport;
    canvas.displayScale = displayScale;
    // The canvas keeps a pointer here, so it relies on the colour space outliving it.
    canvas.displayColorSpace = &platform::image::ColorSpace::sRGB();
    session_->setCanvas(canvas);
    session_->requestPreview(false);
}

bool CanvasController::panChanged(Size translation) {
    if (session_->tool() != EditorTool::none) return false;
    changeCanvas([&](CanvasState& canvas, Size imageSize) {
        // The translation counts from the start of the drag, so every change first returns to the
        // starting centre. Translations of 10 and then 25 therefore move the canvas by 25 in all,
        // not by 35.
        if (!panStart_) panStart_ = canvas.center;
        canvas.center = *panStart_;
        canvas.pan(translation, imageSize);
    });
    session_->requestPreview(true);
    return true;
}

void CanvasController::panEnded() {
    // A drag that was refused because a tool was active has no start, and its end asks for no
    // preview.
    if (!panStart_) return;
    panStart_.reset();
    session_->requestPreview(false);
}

void CanvasController::pinchChanged(double magnification, Point anchor) {
    changeCanvas([&](CanvasState& canvas, Size imageSize) {
        // The base is taken as a percentage even from fit, so that there is a number to multiply.
        // From a base of 50, a magnification of 1.5 gives 75 and one of 20 gives 1000, clamped to
        // 800. The clamped value never becomes the base, so pinching back to 10 gives 500.
        if (!magnifyBase_) magnifyBase_ = ZoomLevel::percent(canvas.zoomPercent(imageSize));
        canvas.setZoom(clampedPercent(magnifyBase_->value() * magnification), imageSize, anchor);
    });
    session_->requestPreview(true);
}

void CanvasController::pinchEnded() {
    if (!magnifyBase_) return;
    magnifyBase_.reset();
    session_->requestPreview(false);
}

void CanvasController::toggleZoomAtPoint(Point point) {
    changeCanvas([&](CanvasState& canvas, Size imageSize) {
        // Every level other than fit goes to fit, so from 200 % it takes two double-clicks to
        // reach 100 %.
        const auto level = canvas.zoom.kind() == ZoomLevel::Kind::fit ? ZoomLevel::percent(100) : ZoomLevel::fit();
        canvas.setZoom(level, imageSize, point);
    });
    session_->requestPreview(false);
}

void CanvasController::scroll(Size delta, bool zoomModifier, bool ended) {
    changeCanvas([&](CanvasState& canvas, Size imageSize) {
        // Wheel zoom keeps no base: each step multiplies the zoom the last one left. At 100 %, two
        // steps with a height of 10 give 110 and then 121. A height of -100 or less makes the
        // factor zero or negative, which the clamp turns into the minimum.
        if (zoomModifier)
            canvas.setZoom(clampedPercent(canvas.zoomPercent(imageSize) * (1 + 0.01 * delta.height)), imageSize);
        else
            canvas.pan(delta, imageSize);
    });
    session_->requestPreview(!ended);
}

bool CanvasController::canPan() const {
    if (session_->tool() != EditorTool::none || session_->compareMode() == CompareMode::sideBySide) return false;
    const auto& canvas = session_->canvas();
    const auto frame = canvas.imageFrame(session_->displayedImageSize());
    // Exceeding in one direction is enough. For a viewport 800 wide, a frame of 800.6 does not
    // count and one of 801.5 does, so small rounding in a fitted frame shows no open hand.
    return frame.width > canvas.viewportSize.width + 1 || frame.height > canvas.viewportSize.height + 1;
}

bool CanvasController::smoothsPreview(const CanvasState& canvas, Size imageSize) {
    return !(canvas.zoomPercent(imageSize) > 150);
}

bool CanvasController::keyPressed(int key, const QString& text, Qt::KeyboardModifiers modifiers, bool autoRepeat,
                                  Qt::LayoutDirection direction) {
    switch (key) {
    case Qt::Key_Space:
        // Holding Space sends repeated presses; the first one shows the original until
        // `keyReleased` takes it back.
        if (autoRepeat || session_->compareMode() != CompareMode::off) return false;
        session_->setShowingOriginal(true);
        return true;
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With no tool to close, these keys are passed on.
        if (session_->tool() == EditorTool::none) return false;
        session_->setTool(EditorTool::none);
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        if (session_->tool() != EditorTool::none) return false;
        const int forward = key == Qt::Key_Right ? 1 : -1;
        // The arrows follow the layout: in a right-to-left one, the right arrow sends -1.
        commands_.moveSelection(direction == Qt::RightToLeft ? -forward : forward);
        return true;
    }
    default:
        return handleCharacterKey(text, modifiers);
    }
}

bool CanvasController::keyReleased(int key, bool autoRepeat) {
    // Qt also sends releases while a key repeats. Those are ignored, or the original would vanish
    // while Space is still held.
    if (key != Qt::Key_Space || autoRepeat || session_->compareMode() != CompareMode::off) return false;
    session_->setShowingOriginal(false);
    return true;
}

bool CanvasController::handleCharacterKey(const QString& text, Qt::KeyboardModifiers modifiers) {
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString characters = text.toLower();
    if (characters == u"c") {
        session_->toggleTool(EditorTool::crop);
    } else if (characters == u"m") {
        session_->toggleTool(EditorTool::mask);
    } else if (characters == u"w") {
        session_->toggleTool(EditorTool::whiteBalancePicker);
    } else if (characters == u"j") {
        auto clipping = session_->clipping();
        // Both overlays end up alike: if just one is shown, the key shows both, and a second press
        // hides both.
        const bool show = !(clipping.showHighlights && clipping.showShadows);
        clipping.showHighlights = show;
        clipping.showShadows = show;
        session_->setClipping(clipping);
    } else if (characters == u"\\") {
        // Any comparison that is on goes off, so side by side does not turn into split.
        session_->setCompareMode(session_->compareMode() == CompareMode::off ? CompareMode::split : CompareMode::off);
    } else if (characters == u"p") {
        commands_.setFlag(veldra::PhotoFlag::pick);
    } else if (characters == u"x") {
        commands_.setFlag(veldra::PhotoFlag::reject);
    } else if (characters == u"u") {
        commands_.setFlag(veldra::PhotoFlag::none);
    } else if (characters.size() == 1 && characters[0] >= u'0' && characters[0] <= u'5') {
        // The length test in the condition comes first, so empty text is never indexed. The
        // digit's distance from `0` is the rating: `3` gives 3 and `0` gives 0.
        commands_.setRating(characters[0].unicode() - u'0');
    } else {
        return false;
    }
    return true;
}

void SplitDivider::setPosition(double fraction) {
    // std::clamp would let NaN through, since its comparisons are all false; the divider keeps its
    // last position instead.
    if (std::isnan(fraction)) return;
    position_ = std::clamp(fraction, minimum, maximum);
}

QString SplitDivider::accessibilityValue() const {
    // The slack keeps 0.4 reached by steps of 0.05 at 40, not 39.
    const auto percent = static_cast<long long>(std::floor(position_ * 100 + 1e-9));
    //: Accessibility value of the split comparison
    return QCoreApplication::translate("SplitCompareView", "Divider at %1 percent").arg(percent);
}

} // namespace vodaz
