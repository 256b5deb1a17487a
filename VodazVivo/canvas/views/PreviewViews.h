#pragma once

// The small views the canvas stacks into its image layer: the placed preview, the split and
// side-by-side comparisons, the badges and the spinner shown while a photo opens.

#include <memory>
#include <optional>

#include <QImage>
#include <QLabel>
#include <QWidget>

#include "Tessaly/processing/PhotoProcessor.h"
#include "VodazVivo/canvas/CanvasState.h"
#include "VodazVivo/canvas/views/CanvasController.h"
#include "platform/dispatch/Clock.h"

class QPainter;

namespace vodaz {

class EditorSession;

// A rendered preview as the screen shows it: 8-bit sRGB, premultiplied, made once when the
// result arrives. Qt widgets cannot drive an extended range, so such previews are converted and
// clipped to sRGB.
struct PreviewPicture {
    QImage image;
    // The normalised part of the displayed image the picture shows.
    platform::image::Rect region{0, 0, 1, 1};
    // Every pixel fully covers what lies under it.
    bool opaque = false;

    static std::optional<PreviewPicture> of(const std::optional<tessaly::PreviewResult>& result);
};

QImage toDisplayImage(const platform::image::BitmapImage& bitmap);
// Whether every pixel of the premultiplied image has full alpha.
bool isOpaque(const QImage& image);

// Where the picture lands, in canvas points: its region of the current image frame.
QRectF previewTarget(const PreviewPicture& picture, const CanvasState& canvas, platform::image::Size fullSize);

// Draws the picture where the canvas geometry puts its region, only the part inside `clip`
// (canvas points); nearest-neighbour above 150 %, smooth at and below.
void paintPreview(QPainter& painter, const PreviewPicture& picture, const CanvasState& canvas,
                  platform::image::Size fullSize, const QRectF& clip);

// A capsule label on a translucent fill.
class CompareBadge : public QLabel {
    Q_OBJECT
public:
    explicit CompareBadge(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The original left of the divider over the edited photo; a drag anywhere moves the divider.
class SplitCompareView : public QWidget {
    Q_OBJECT
public:
    SplitCompareView(std::shared_ptr<EditorSession> session, const std::optional<PreviewPicture>* edited,
                     const std::optional<PreviewPicture>* original, QWidget* parent = nullptr);

    const SplitDivider& divider() const { return divider_; }
    void setDivider(double fraction);
    void incrementDivider() { setDivider(divider_.position() + SplitDivider::step); }
    void decrementDivider() { setDivider(divider_.position() - SplitDivider::step); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void dragTo(double x);

    std::shared_ptr<EditorSession> session_;
    const std::optional<PreviewPicture>* edited_;
    const std::optional<PreviewPicture>* original_;
    SplitDivider divider_;
    CompareBadge* originalBadge_;
    CompareBadge* editedBadge_;
};

// A whole picture fitted into the view with its badge; a small spinner while there is none.
class FittedImage : public QWidget {
    Q_OBJECT
public:
    FittedImage(const std::optional<PreviewPicture>* picture, const QString& label, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const std::optional<PreviewPicture>* picture_;
    CompareBadge* badge_;
};

// The spinner while a photo opens: shown after 0.3 s, fading in over 0.15 s, both on the clock.
class OpeningPhotoIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr platform::dispatch::Clock::Duration delay = std::chrono::milliseconds(300);
    static constexpr platform::dispatch::Clock::Duration fade = std::chrono::milliseconds(150);

    OpeningPhotoIndicator(std::shared_ptr<platform::dispatch::Clock> clock, QWidget* parent = nullptr);
    ~OpeningPhotoIndicator() override;

    bool isShowing() const { return isVisible_; }
    double opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();

    std::shared_ptr<platform::dispatch::Clock> clock_;
    std::optional<platform::dispatch::CancellationToken> task_;
    platform::dispatch::Clock::Duration shownAt_{};
    bool isVisible_ = false;
    double opacity_ = 0;
    int phase_ = 0;
};

} // namespace vodaz
