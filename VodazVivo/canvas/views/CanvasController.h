#pragma once

// The rules of the editor canvas without pixels: how drags, pinches, the wheel, double-clicks
// and keys change the open session's canvas and what they hand to the session and the
// application model. The widget only translates Qt events into these calls.

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <Qt>

#include "VodazVivo/canvas/CanvasState.h"
#include "recipe/RecipeDocument.h"

namespace vodaz {

class AppModel;
class EditorSession;

// What the canvas asks of the application model; the application's come from `of`.
struct CanvasCommands {
    std::function<void(int offset)> moveSelection;
    // Flags and ratings go to the selected photos (in the editor, the open one).
    std::function<void(veldra::PhotoFlag)> setFlag;
    std::function<void(int stars)> setRating;

    static CanvasCommands of(AppModel& model);
};

class CanvasController {
public:
    using Point = platform::image::Point;
    using Size = platform::image::Size;

    // Zoom percentages the gestures and the wheel write stay within these.
    static constexpr double minimumPercent = 5;
    static constexpr double maximumPercent = 800;

    CanvasController(std::shared_ptr<EditorSession> session, CanvasCommands commands);

    EditorSession& session() const { return *session_; }

    // Viewport, display scale and colour space into the session's canvas, and a final preview;
    // nothing when size and scale are unchanged. Qt reports no screen colour space, so the
    // screen is taken as sRGB.
    void syncCanvasGeometry(Size viewport, double displayScale);

    // A drag's total translation from its start; false (nothing done) while a tool is active,
    // whose overlay takes drags.
    bool panChanged(Size translation);
    void panEnded();
    bool isPanning() const { return panStart_.has_value(); }

    // A pinch's total magnification since it began, about its start point.
    void pinchChanged(double magnification, Point anchor);
    void pinchEnded();

    // 100 % at the point from fit, otherwise fit.
    void toggleZoomAtPoint(Point point);

    // A wheel step of delta points: zooms about the centre with the zoom modifier, else pans;
    // the end of a scroll gesture asks for the final preview.
    void scroll(Size delta, bool zoomModifier, bool ended);

    // The open hand: the image exceeds the viewport by more than a point, no tool is active and
    // the comparison is not side by side.
    bool canPan() const;

    // Whether the preview is smoothed when scaled: not above 150 %, where pixels stay sharp.
    static bool smoothsPreview(const CanvasState& canvas, Size imageSize);

    // Keys: true when handled (consumed), false to pass them on.
    bool keyPressed(int key, const QString& text, Qt::KeyboardModifiers modifiers, bool autoRepeat,
                    Qt::LayoutDirection direction);
    bool keyReleased(int key, bool autoRepeat);
    // Letters, digits and backslash, as typed (Shift, AltGr and the keypad do not count as
    // modifiers; Ctrl, Alt and Meta do).
    bool handleCharacterKey(const QString& text, Qt::KeyboardModifiers modifiers);

private:
    void changeCanvas(const std::function<void(CanvasState&, Size)>& change);
    static ZoomLevel clampedPercent(double percent);

    std::shared_ptr<EditorSession> session_;
    CanvasCommands commands_;
    std::optional<Point> panStart_;
    std::optional<ZoomLevel> magnifyBase_;
};

// The split comparison's divider, as a fraction of the view's width.
class SplitDivider {
public:
    static constexpr double minimum = 0.02;
    static constexpr double maximum = 0.98;
    static constexpr double step = 0.05;

    double position() const { return position_; }
    void setPosition(double fraction);
    void increment() { setPosition(position_ + step); }
    void decrement() { setPosition(position_ - step); }
    // "Divider at N percent", N the integer part of the percentage.
    QString accessibilityValue() const;

private:
    double position_ = 0.5;
};

} // namespace vodaz
