#pragma once

// The editor's main area: the open photo as the session last rendered it, placed by the
// session's CanvasState, with the comparisons, the tool overlay's slot, the spinner while the
// photo opens, the session's notices and the load error. Turns drags, pinches, the wheel,
// double-clicks and keys into calls of its CanvasController.

#include <memory>
#include <optional>

#include <QImage>
#include <QPointF>
#include <QWidget>

#include "VodazVivo/canvas/views/CanvasController.h"
#include "VodazVivo/canvas/views/PreviewViews.h"
#include "platform/dispatch/Clock.h"

class QLabel;
class QPropertyAnimation;

namespace vodaz {

class AppModel;
class EditorSession;

class ImageCanvasView : public QWidget {
    Q_OBJECT
public:
    // The application's canvas: flags, ratings and navigation go to the model; the spinner runs
    // on the event loop's timers.
    ImageCanvasView(std::shared_ptr<EditorSession> session, AppModel& model, QWidget* parent = nullptr);
    ImageCanvasView(std::shared_ptr<EditorSession> session, CanvasCommands commands,
                    std::shared_ptr<platform::dispatch::Clock> clock, QWidget* parent = nullptr);
    ~ImageCanvasView() override;

    CanvasController& controller() { return controller_; }
    EditorSession& session() const { return *session_; }

    // The on-photo tool's layer: laid over the whole canvas (its coordinates are canvas points)
    // while no comparison shows. The canvas owns it from now on; null removes it.
    void setOverlay(QWidget* overlay);
    QWidget* overlay() const { return overlay_; }

    // The parts stacked over the image, for tests and the shell.
    SplitCompareView* splitView() const { return split_; }
    OpeningPhotoIndicator* openingIndicator() const { return spinner_; }
    QWidget* sideBySideView() const { return sideBySide_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void connectSession();
    void syncCanvasGeometry();
    void updateLayers();
    void updateCursor();
    void layoutChildren();

    std::shared_ptr<EditorSession> session_;
    std::shared_ptr<platform::dispatch::Clock> clock_;
    CanvasController controller_;

    std::optional<PreviewPicture> edited_;
    std::optional<PreviewPicture> original_;
    QImage placeholder_;

    SplitCompareView* split_ = nullptr;
    QWidget* sideBySide_ = nullptr;
    QWidget* overlay_ = nullptr;
    OpeningPhotoIndicator* spinner_ = nullptr;
    QLabel* notice_ = nullptr;
    QPropertyAnimation* noticeFade_ = nullptr;
    QWidget* loadError_ = nullptr;
    QLabel* loadErrorText_ = nullptr;
    CompareBadge* originalBadge_ = nullptr;

    std::optional<QPointF> pressPoint_;
    double pinchMagnification_ = 1;
    QPointF pinchAnchor_;
};

} // namespace vodaz
