/*
 * Turns rendered previews into images Qt can draw and paints them, alone, split by a divider or
 * fitted side by side. PreviewPicture::of converts a result once and notes its opacity;
 * previewTarget then places it within the canvas's image frame, and paintPreview draws the part
 * inside a clip. The comparison widgets do not own pictures: they read optionals through pointers
 * at each paint, so the owner must outlive them and request the repaint. The opening indicator is
 * independent of this and runs on its own chain of clock tasks.
 */
#include "VodazVivo/canvas/views/PreviewViews.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

using platform::image::Size;

namespace {

constexpr int badgeInset = 12;

// The translucent fill that stands for the platform's regular material.
QColor materialColor(const QWidget& widget) {
    QColor color = widget.palette().color(QPalette::Window);
    color.setAlphaF(0.82f);
    return color;
}

void paintSpinner(QPainter& painter, QPointF centre, double radius, int phase, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr int spokes = 8;
    for (int i = 0; i < spokes; ++i) {
        QColor spoke = color;
        // Opacity climbs from 0.25 to 1 around the ring. At phase 0 spoke 0 has 0.25 and spoke 7
        // has 1; at phase 1 the full one is spoke 6, so raising the phase turns the spinner.
        spoke.setAlphaF(float(0.25 + 0.75 * double((i + phase) % spokes) / (spokes - 1)));
        const double angle = 2 * M_PI * i / spokes;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.setPen(QPen(spoke, std::max(1.5, radius / 4), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(centre + direction * radius * 0.45, centre + direction * radius);
    }
    painter.restore();
}

} // namespace

// The result owns its pixels and does not depend on the bitmap afterwards. An empty bitmap gives a
// null image. Without a colour space, RGBA8 pixels are taken as sRGB, while other formats are
// taken to be in the working space already.
QImage toDisplayImage(const platform::image::BitmapImage& bitmap) {
    const auto width = int(bitmap.width), height = int(bitmap.height);
    if (width <= 0 || height <= 0) return {};
    const auto& sRGB = platform::image::ColorSpace::sRGB();
    if (bitmap.format == platform::image::PixelFormat::RGBA8 && (!bitmap.colorSpace || bitmap.colorSpace == &sRGB)) {
        // This image only borrows the bitmap's bytes; the conversion to another format on the next
        // line makes the copy that may leave the function.
        const QImage view(bitmap.bytes.data(), width, height, qsizetype(bitmap.bytesPerRow), QImage::Format_RGBA8888);
        return view.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // Other spaces and deeper or extended pixels: back to the working space, then clipped into
    // 8-bit sRGB.
    QImage rgba(width, height, QImage::Format_RGBA8888);
    // One row of four floats per pixel is reused for the whole image, which keeps the extra memory
    // independent of the height.
    std::vector<float> row(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) row[std::size_t(x) * 4 + std::size_t(c)] = bitmap.component(x, y, c);
        if (bitmap.colorSpace) bitmap.colorSpace->convertToWorking(row.data(), std::size_t(width));
        sRGB.convertFromWorkingTo8Bit(row.data(), rgba.scanLine(y), std::size_t(width));
    }
    return rgba.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Checks actual alpha values, since a format with an alpha channel may still hold a fully opaque
// picture.
bool isOpaque(const QImage& image) {
    if (image.format() != QImage::Format_ARGB32_Premultiplied) return !image.hasAlphaChannel();
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QRgb all = 0xff000000u;
        // ANDing keeps the alpha byte at 0xff only if every pixel in the row has it; a single 0xfe
        // clears a bit. The test once per row keeps the inner loop free of branches and still
        // stops early.
        for (int x = 0; x < image.width(); ++x) all &= row[x];
        if ((all & 0xff000000u) != 0xff000000u) return false;
    }
    return true;
}

std::optional<PreviewPicture> PreviewPicture::of(const std::optional<tessaly::PreviewResult>& result) {
    if (!result) return std::nullopt;
    QImage image = toDisplayImage(result->image);
    // Has to come before the image is moved from below.
    const bool opaque = isOpaque(image);
    return PreviewPicture{std::move(image), result->region, opaque};
}

void paintPreview(QPainter& painter, const PreviewPicture& picture, const CanvasState& canvas, Size fullSize,
                  const QRectF& clip) {
    if (picture.image.isNull()) return;
    const QRectF target = previewTarget(picture, canvas, fullSize);
    const QRectF shown = target.intersected(clip);
    if (shown.isEmpty() || target.width() <= 0 || target.height() <= 0) return;
    // Only the visible part of the picture is scaled.
    const double sx = picture.image.width() / target.width();
    const double sy = picture.image.height() / target.height();
    // Maps the visible part back to image pixels. With an image 1000 wide on a target 500 wide, sx
    // is 2, so a visible part starting 50 points into the target reads from pixel 100.
    const QRectF source((shown.x() - target.x()) * sx, (shown.y() - target.y()) * sy, shown.width() * sx,
                        shown.height() * sy);
    painter.save();
    // A picture rendered for this very frame lands pixel for pixel: copied, not resampled.
    const QTransform toDevice = painter.deviceTransform();
    const QRectF device = toDevice.mapRect(target);
    // The direct copy needs a transform without rotation or shear and both sides within half a
    // pixel of the image: 1000.3 against 1000 qualifies, 1001 does not.
    if (toDevice.type() <= QTransform::TxScale && std::abs(device.width() - picture.image.width()) < 0.5 &&
        std::abs(device.height() - picture.image.height()) < 0.5) {
        const QRectF deviceShown = toDevice.mapRect(shown);
        const QPoint origin(int(std::lround(device.x())), int(std::lround(device.y())));
        // Rounding outwards can reach past the picture, so the intersection keeps the source
        // rectangle within the image. Subtracting the origin gives image coordinates: with the
        // origin at (10, 20), device pixel (60, 20) reads image pixel (50, 0).
        const QRect pixels = deviceShown.toAlignedRect().intersected(QRect(origin, picture.image.size()));
        painter.resetTransform();
        painter.drawImage(pixels.topLeft(), picture.image, pixels.translated(-origin));
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, CanvasController::smoothsPreview(canvas, fullSize));
        painter.drawImage(shown, picture.image, source);
    }
    painter.restore();
}

// The region is a fraction of the full image. With a frame at x = 100 and 800 wide, a region at
// 0.25 with width 0.5 lands at x = 300 and is 400 wide.
QRectF previewTarget(const PreviewPicture& picture, const CanvasState& canvas, Size fullSize) {
    const auto frame = canvas.imageFrame(fullSize);
    const auto& region = picture.region;
    return {frame.x + region.x * frame.width, frame.y + region.y * frame.height, region.width * frame.width,
            region.height * frame.height};
}

CompareBadge::CompareBadge(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QFont font = this->font();
    font.setWeight(QFont::DemiBold);
    setFont(font);
    setContentsMargins(8, 4, 8, 4);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Sized last, once font and margins are set, because the parents place the badge by its width.
    adjustSize();
}

void CompareBadge::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(materialColor(*this));
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // The label's own paintEvent opens another painter on this widget, and Qt allows just one at a
    // time, so this one must end first. The text then lands on top of the pill.
    painter.end();
    QLabel::paintEvent(event);
}

SplitCompareView::SplitCompareView(std::shared_ptr<EditorSession> session, const std::optional<PreviewPicture>* edited,
                                   const std::optional<PreviewPicture>* original, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), edited_(edited), original_(original),
      originalBadge_(new CompareBadge(tr("Original"), this)), editedBadge_(new CompareBadge(tr("Edited"), this)) {
    setAccessibleName(tr("Split comparison"));
    setAccessibleDescription(divider_.accessibilityValue());
    originalBadge_->setAccessibleName(QString());
    // Clicking the divider leaves the keyboard focus where it was, so the canvas keeps receiving
    // its keys.
    setFocusPolicy(Qt::NoFocus);
}

// The one place in this code that moves the divider, so that position, spoken description and
// picture change together.
void SplitCompareView::setDivider(double fraction) {
    divider_.setPosition(fraction);
    setAccessibleDescription(divider_.accessibilityValue());
    update();
}

void SplitCompareView::dragTo(double x) {
    // The guard avoids dividing by zero before the view has a width. At 200 of 800 points the
    // fraction is 0.25; a drag that leaves the view passes values below 0 or above 1 to
    // setPosition.
    if (width() > 0) setDivider(x / width());
}

void SplitCompareView::resizeEvent(QResizeEvent*) {
    originalBadge_->move(badgeInset, badgeInset);
    editedBadge_->move(width() - badgeInset - editedBadge_->width(), badgeInset);
}

void SplitCompareView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    dragTo(event->position().x());
}

void SplitCompareView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return event->ignore();
    dragTo(event->position().x());
}

void SplitCompareView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto& canvas = session_->canvas();
    const auto size = session_->displayedImageSize();
    const QRectF all(rect());
    // The edited picture fills the view first and the original then covers it left of the divider.
    // Both use the same canvas state, so zoom and pan stay aligned across the line.
    if (*edited_) paintPreview(painter, **edited_, canvas, size, all);
    const double x = width() * divider_.position();
    if (*original_) paintPreview(painter, **original_, canvas, size, QRectF(0, 0, x, height()));
    // The divider, on a soft shadow.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Bands 8, 6 and 4 points wide with alpha 21, 28 and 42 are laid over each other, so the
    // shadow darkens towards the line.
    for (int spread = 3; spread >= 1; --spread) {
        painter.setBrush(QColor(0, 0, 0, int(0.33 * 255 / (spread + 1))));
        painter.drawRect(QRectF(x - 1 - spread, 0, 2 + 2 * spread, height()));
    }
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(x - 1, 0, 2, height()));
}

FittedImage::FittedImage(const std::optional<PreviewPicture>* picture, const QString& label, QWidget* parent)
    : QWidget(parent), picture_(picture), badge_(new CompareBadge(label, this)) {
    badge_->move(badgeInset, badgeInset);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FittedImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Until a picture arrives a still spinner is drawn; its phase is fixed at 0, as nothing here
    // animates it.
    if (!*picture_ || (*picture_)->image.isNull()) {
        paintSpinner(painter, QRectF(rect()).center(), 8, 0, palette().color(QPalette::WindowText));
        return;
    }
    // The whole picture, whatever region it shows, fitted with its aspect kept.
    const QImage& image = (*picture_)->image;
    QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), fitted);
    target.moveCenter(QRectF(rect()).center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}

OpeningPhotoIndicator::OpeningPhotoIndicator(std::shared_ptr<platform::dispatch::Clock> clock, QWidget* parent)
    : QWidget(parent), clock_(std::move(clock)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The spinner's diameter of 16 plus 10 points of padding on each side.
    setFixedSize(16 + 20, 16 + 20);
    //: Accessibility label of the spinner shown while a photo opens in the editor
    setAccessibleName(tr("Opening photo"));
    QPointer<OpeningPhotoIndicator> weak(this);
    // Nothing is drawn until the delay has passed, so a photo that opens quickly shows no spinner.
    // The weak pointer keeps the task harmless if the widget is gone when it runs.
    task_ = clock_->after(delay, [weak] {
        if (!weak) return;
        weak->isVisible_ = true;
        weak->shownAt_ = weak->clock_->now();
        weak->tick();
    });
}

// Stops the chain of ticks, each of which schedules the next one.
OpeningPhotoIndicator::~OpeningPhotoIndicator() {
    if (task_) task_->cancel();
}

void OpeningPhotoIndicator::tick() {
    // Progress comes from the time elapsed, not from counting ticks, so late timers do not stretch
    // the fade. Halfway through, done is 0.5 and the opacity 0.25.
    const double t = std::chrono::duration<double>(clock_->now() - shownAt_) / std::chrono::duration<double>(fade);
    const double done = std::clamp(t, 0.0, 1.0);
    opacity_ = done * done; // ease in
    ++phase_;
    update();
    QPointer<OpeningPhotoIndicator> weak(this);
    // Fade steps, then the spinner's turns, on the same clock.
    task_ = clock_->after(std::chrono::milliseconds(done < 1 ? 16 : 80), [weak] {
        if (weak) weak->tick();
    });
}

void OpeningPhotoIndicator::paintEvent(QPaintEvent*) {
    // isVisible_ records that the delay is over and is separate from the widget's own visibility,
    // which the canvas sets.
    if (!isVisible_ || opacity_ <= 0) return;
    QPainter painter(this);
    painter.setOpacity(opacity_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(materialColor(*this));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    paintSpinner(painter, QRectF(rect()).center(), 8, phase_, palette().color(QPalette::WindowText));
}

} // namespace vodaz
