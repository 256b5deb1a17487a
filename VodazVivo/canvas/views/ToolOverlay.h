#pragma once

// The on-photo tools: the layer the canvas lays over the photo and the overlay of each tool.
// Thin widgets over the rules in ToolEditing.h; their coordinates are canvas points. A drag
// ends exactly once: at release, or as a release would when its overlay is hidden or
// destroyed or the window loses activation.

#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include <QPointer>
#include <QWidget>

#include "VodazVivo/canvas/views/ToolEditing.h"

class QButtonGroup;
class QLabel;

namespace vodaz {

class RecipeValueObserving;

// A widget whose handle moves offer the four accessibility actions.
class HandleMoveTarget {
public:
    virtual ~HandleMoveTarget() = default;
    virtual void accessibilityMove(HandleMove move) = 0;
};

// A press, the moves after it and the release, in canvas points: a drag once it has moved the
// minimum distance from the press.
class PointerDrag {
public:
    explicit PointerDrag(double minimumDistance) : minimumDistance_(minimumDistance) {}
    void press(QPointF at);
    // Whether the drag is active after this move.
    bool move(QPointF at);
    // Whether a drag was active; forgets the press either way.
    bool release();
    const std::optional<QPointF>& start() const { return start_; }
    bool isActive() const { return active_; }

private:
    double minimumDistance_;
    std::optional<QPointF> start_;
    bool active_ = false;
};

// A widget with one gesture that must end once, also when the gesture is lost.
class GestureWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    // Ends the gesture in progress as a release would; nothing between gestures.
    virtual void endGesture() = 0;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    // The event's point in the coordinates of the overlay (this widget's parent, else itself).
    QPointF canvasPoint(const QMouseEvent& event) const;
};

class HandleDotView final : public GestureWidget, public HandleMoveTarget {
    Q_OBJECT
public:
    explicit HandleDotView(QWidget* overlay);
    ~HandleDotView() override;
    // Places the handle on its position and takes its label.
    void setDot(HandleDot dot);
    const HandleDot& dot() const { return dot_; }
    void accessibilityMove(HandleMove move) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void endGesture() override;

private:
    HandleDot dot_;
    PointerDrag drag_{handleMinimumDragDistance};
};

class CropOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit CropOverlay(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);
    ~CropOverlay() override;
    CropEditing& editing() { return editing_; }
    QWidget* frameView() const;
    QWidget* handleView(CropHandle handle) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Part;
    void layoutParts();

    std::shared_ptr<EditorSession> session_;
    CropEditing editing_;
    std::vector<Part*> parts_; // the frame, then the corners in handle order
};

class WhiteBalancePickerOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit WhiteBalancePickerOverlay(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);
    QWidget* hint() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<EditorSession> session_;
    QWidget* hint_;
    std::optional<QPointF> press_;
};

class MaskOverlay final : public GestureWidget {
    Q_OBJECT
public:
    explicit MaskOverlay(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);
    ~MaskOverlay() override;
    MaskDrawing& drawing() { return drawing_; }
    QWidget* hint() const;
    // The gradient handles shown, in component order.
    std::vector<HandleDotView*> handles() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void endGesture() override;

private:
    void observeSelectedMask();
    void rebuildLayer();
    void updateHint();
    static bool eraseModifier(Qt::KeyboardModifiers modifiers);

    std::shared_ptr<EditorSession> session_;
    MaskDrawing drawing_;
    PointerDrag drag_{0};
    Qt::KeyboardModifiers pressModifiers_;
    std::optional<QPointF> hover_;
    QLabel* hint_;
    std::vector<QPointer<RecipeValueObserving>> observed_;
    bool maskExists_ = false;
    std::optional<std::vector<veldra::MaskComponent>> components_;
    GradientLayer layer_;
    // Handles kept by component and role, so a drag survives the rebuild it causes.
    std::map<std::tuple<veldra::UUID, int, std::size_t>, HandleDotView*> handles_;
};

class ColorTargetOverlay final : public GestureWidget {
    Q_OBJECT
public:
    explicit ColorTargetOverlay(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);
    ~ColorTargetOverlay() override;
    ColorTargetDragging& dragging() { return dragging_; }
    // Below the bar, over the whole overlay: the one accessibility element of the drag.
    QWidget* surface() const { return surface_; }
    QWidget* bar() const { return bar_; }
    QLabel* hint() const { return hint_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void endGesture() override;

private:
    void showTarget();
    void layoutBar();

    std::shared_ptr<EditorSession> session_;
    ColorTargetDragging dragging_;
    PointerDrag drag_{0};
    QWidget* surface_;
    QWidget* bar_;
    QLabel* hint_;
    QButtonGroup* properties_;
};

// The layer over the canvas: the session tool's overlay, or nothing that takes a click.
class ToolOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit ToolOverlay(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showTool();

    std::shared_ptr<EditorSession> session_;
    QWidget* content_ = nullptr;
};

} // namespace vodaz
