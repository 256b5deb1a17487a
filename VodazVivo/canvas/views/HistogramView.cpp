/*
 * Shows the histogram with its clipping indicators and share texts, and reports drags across the
 * tone zones. `HistogramView` holds the data and the interaction; the chart reads both while
 * painting and feeds mouse events to the interaction. New histograms, clipping changes and locale
 * changes all end in `refresh`, which reads the clipping settings through the binding and brings
 * the indicators, labels and chart up to date. `forSession` ties these inputs and the drag
 * callbacks to a session without keeping it alive.
 */
#include "VodazVivo/canvas/views/HistogramView.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VodazVivo/session/EditorSession.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

namespace {
constexpr int chartHeight = 96;
// How far the pointer must move, horizontally or vertically, before a press counts as a drag.
constexpr double dragThreshold = 2;
} // namespace

// The chart with its zone band and title; hover and drags go to the interaction.
class HistogramChart : public QWidget {
public:
    HistogramChart(HistogramView& view, QWidget* parent) : QWidget(parent), view_(view) {
        setFixedHeight(chartHeight);
        // Without tracking, Qt reports moves only while a button is down, and hovering would show
        // no zone.
        setMouseTracking(true);
        setCursor(Qt::SplitHCursor);
        setToolTip(HistogramView::tr("Drag left or right to adjust the tones under the pointer"));
        setAccessibleName(HistogramView::tr("Histogram"));
        // The tones run from dark on the left to bright on the right in every language. The fixed
        // direction keeps the shadow indicator on the dark side.
        setLayoutDirection(Qt::LeftToRight);
    }

protected:
    // This is where the interaction learns its width; until the first resize, hover and drags have
    // no effect.
    void resizeEvent(QResizeEvent*) override { view_.interaction().setWidth(width()); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor background = palette().color(QPalette::WindowText);
        background.setAlphaF(0.1f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);

        const double w = width(), h = height();
        const auto& histogram = view_.histogram();
        // A histogram that counted no pixels leaves just the background, like a missing one.
        if (histogram && histogram->pixelCount > 0) {
            // The channels add up among themselves on a clear layer of their own, which then
            // lies over the background like any drawing.
            const double ratio = devicePixelRatioF();
            // The layer is sized in device pixels and then given the ratio, so the paths keep
            // using widget coordinates. At a ratio of 2, a chart of 200 by 96 gets a layer of 400
            // by 192 and stays sharp.
            QImage layerImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
            layerImage.setDevicePixelRatio(ratio);
            // A new QImage has undefined contents, which the additive drawing below would mix into
            // the colours.
            layerImage.fill(Qt::transparent);
            QPainter layer(&layerImage);
            layer.setRenderHint(QPainter::Antialiasing);
            layer.setPen(Qt::NoPen);
            // One maximum serves the three colours and the luminance line, so their heights can be
            // compared.
            const double maximum = histogram::scaleMaximum(*histogram);
            layer.setCompositionMode(QPainter::CompositionMode_Plus);
            const std::pair<const tessaly::Histogram::Bins*, QColor> channels[] = {
                {&histogram->red, QColor(255, 59, 48)},
                {&histogram->green, QColor(52, 199, 89)},
                {&histogram->blue, QColor(0, 122, 255)},
            };
            for (const auto& [bins, color] : channels) {
                QColor fill = color;
                // Where two channels overlap, their opacities add up to 1.1, which is cut off at
                // fully opaque.
                fill.setAlphaF(0.55f);
                layer.setBrush(fill);
                layer.drawPolygon(histogram::areaPath(*bins, w, h, maximum), Qt::WindingFill);
            }
            // The luminance line is drawn over the colours; in the additive mode it would blend
            // into them.
            layer.setCompositionMode(QPainter::CompositionMode_SourceOver);
            QColor line = palette().color(QPalette::WindowText);
            line.setAlphaF(0.7f);
            layer.setPen(QPen(line, 1));
            layer.setBrush(Qt::NoBrush);
            layer.drawPolygon(histogram::areaPath(histogram->luminance, w, h, maximum));
            // The layer's painter has to finish before the image is drawn elsewhere.
            layer.end();
            painter.drawImage(QPointF(0, 0), layerImage);
        }

        // The zone does not depend on the data, so the band and title appear even over an empty
        // chart.
        if (const auto zone = view_.interaction().shownZone()) {
            const auto band = histogram::band(*zone);
            QColor fill = palette().color(QPalette::WindowText);
            fill.setAlphaF(0.08f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            // The band's fractions are scaled to the chart: at a width of 200, the shadows run
            // from 20 to 70.
            painter.drawRect(QRectF(band.from * w, 0, (band.to - band.from) * w, h));

            QFont font = this->font();
            font.setPointSizeF(font.pointSizeF() * 0.85);
            font.setWeight(QFont::DemiBold);
            painter.setFont(font);
            const QString title = QString::fromStdString(veldra::title(*zone));
            const QFontMetricsF metrics(font);
            // The additions are padding: 6 on the left and right of the text, 2 above and below.
            const QSizeF size(metrics.horizontalAdvance(title) + 12, metrics.height() + 4);
            // The title is centred on the chart rather than on its band, so it stays clear of the
            // edges for the outermost zones, 4 above the bottom.
            const QRectF capsule(QPointF((w - size.width()) / 2, h - 4 - size.height()), size);
            QColor material = palette().color(QPalette::Window);
            material.setAlphaF(0.85f);
            painter.setBrush(material);
            painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(capsule, Qt::AlignCenter, title);
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        // `pressX_` is set only by a left press on the chart, so moves with a button pressed
        // elsewhere start no drag.
        if (pressX_ && (event->buttons() & Qt::LeftButton)) {
            const double translation = event->position().x() - *pressX_;
            // Once past the threshold, the drag stays on even near its start. From a press at 100,
            // a move to 101 reports nothing, one to 103 reports 3, and going back to 101 reports
            // 1, so an adjustment can be taken back. The translation is the horizontal part alone,
            // even if a vertical move started the drag.
            if (dragging_ || std::abs(translation) >= dragThreshold ||
                std::abs(event->position().y() - pressY_) >= dragThreshold) {
                dragging_ = true;
                view_.interaction().dragChanged(*pressX_, translation);
            }
        }
        // During a drag, moves arrive from outside the chart too. They clear the hovered zone,
        // while the drag's own zone stays shown.
        view_.interaction().hover(rect().contains(event->position().toPoint())
                                      ? std::optional<double>(event->position().x())
                                      : std::nullopt);
        update();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        pressX_ = event->position().x();
        pressY_ = event->position().y();
        dragging_ = false;
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        // A click that never passed the threshold began no drag, so it ends none.
        if (dragging_) view_.interaction().dragEnded();
        pressX_.reset();
        dragging_ = false;
        update();
    }
    void leaveEvent(QEvent*) override {
        view_.interaction().hover(std::nullopt);
        update();
    }

private:
    // The view is also the chart's parent and owns it, so the reference holds while events arrive.
    HistogramView& view_;
    std::optional<double> pressX_;
    double pressY_ = 0;
    bool dragging_ = false;
};

ClipIndicator::ClipIndicator(ClipKind kind, QString systemImage, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), systemImage_(std::move(systemImage)) {
    setCheckable(true);
    setFixedSize(20, 20);
    setCursor(Qt::ArrowCursor);
    // The button is reached with Tab, while a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(histogram::indicatorAccessibilityLabel(kind));
    // Fills in the tooltip and the description, so they are set before the view's first `refresh`.
    setState(false, false);
}

void ClipIndicator::setState(bool isOn, bool isClipping) {
    // Setting the check state from code emits `toggled` but not `clicked`. The view listens to
    // `clicked`, so a refresh never writes back into the settings.
    setChecked(isOn);
    isClipping_ = isClipping;
    setToolTip(histogram::indicatorTooltip(kind_, isOn, isClipping));
    setAccessibleDescription(histogram::indicatorAccessibilityValue(isClipping));
    update();
}

void ClipIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The clipping state picks the filled variant, such as `arrowtriangle.down.fill`, so it can be
    // told by shape as well as by colour.
    const QString name = isClipping_ ? systemImage_ + QStringLiteral(".fill") : systemImage_;
    const QSize symbolSize(12, 12);
    QPixmap symbol = platform::symbols::pixmap(name.toStdString(), symbolSize, devicePixelRatioF());
    // Tinted: orange while clipping, the secondary text colour otherwise.
    QColor tint = isClipping_ ? QColor(255, 149, 0) : palette().color(QPalette::PlaceholderText);
    QPainter tinter(&symbol);
    // SourceIn keeps the symbol's opacity and replaces its colour, so the fill tints the shape and
    // not the square around it.
    tinter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tinter.fillRect(symbol.rect(), tint);
    tinter.end();
    // Centres the symbol: 12 within 20 leaves 4 on each side.
    const QPointF origin((width() - symbolSize.width()) / 2.0, (height() - symbolSize.height()) / 2.0);
    painter.drawPixmap(origin, symbol);
}

HistogramView::HistogramView(ClippingBinding clipping, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), clipping_(std::move(clipping)),
      interaction_({std::move(callbacks.onDragBegin), std::move(callbacks.onDragChange), std::move(callbacks.onDragEnd)}) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    chart_ = new HistogramChart(*this, this);
    // The layout belongs to the chart itself, so the indicators lie over the drawing in its top
    // corners.
    auto* indicators = new QHBoxLayout(chart_);
    indicators->setContentsMargins(4, 4, 4, 4);
    shadows_ = new ClipIndicator(ClipKind::shadows, QStringLiteral("arrowtriangle.down"), chart_);
    highlights_ = new ClipIndicator(ClipKind::highlights, QStringLiteral("arrowtriangle.up"), chart_);
    indicators->addWidget(shadows_, 0, Qt::AlignTop);
    indicators->addStretch();
    indicators->addWidget(highlights_, 0, Qt::AlignTop);
    column->addWidget(chart_);

    shareRow_ = new QWidget(this);
    // Fixed like the chart's direction, so each share stays below the indicator of its own side.
    shareRow_->setLayoutDirection(Qt::LeftToRight);
    auto* shares = new QHBoxLayout(shareRow_);
    shares->setContentsMargins(0, 0, 0, 0);
    shadowShare_ = new QLabel(shareRow_);
    highlightShare_ = new QLabel(shareRow_);
    const QFont small = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
    for (auto* label : {shadowShare_, highlightShare_}) {
        label->setFont(small);
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    shares->addWidget(shadowShare_);
    shares->addStretch();
    shares->addWidget(highlightShare_);
    // `refresh` casts the row's effect to this type without a check, so the row must keep an
    // opacity effect. The widget owns it.
    shareRow_->setGraphicsEffect(new QGraphicsOpacityEffect(shareRow_));
    column->addWidget(shareRow_);

    // A click has already flipped the button's own check state, so the new value is worked out
    // from the binding instead. The refresh then sets the button from the binding again, and the
    // two agree even if the setting did not take the change.
    connect(shadows_, &QAbstractButton::clicked, this, [this] {
        auto settings = clipping_.get();
        settings.showShadows = !settings.showShadows;
        clipping_.set(settings);
        refresh();
    });
    connect(highlights_, &QAbstractButton::clicked, this, [this] {
        auto settings = clipping_.get();
        settings.showHighlights = !settings.showHighlights;
        clipping_.set(settings);
        refresh();
    });
    // Must come last: `refresh` uses the indicators, labels, opacity effect and chart without
    // testing for null.
    refresh();
}

// The session must not be null, as it is read right away. The callbacks hold it weakly: once it is
// gone, drags do nothing and the clipping settings read as defaults. The parent owns the returned
// view; without a parent, the caller does.
HistogramView* HistogramView::forSession(std::shared_ptr<EditorSession> session, QWidget* parent) {
    std::weak_ptr<EditorSession> weak = session;
    auto* view = new HistogramView(
        {[weak] { auto s = weak.lock(); return s ? s->clipping() : ClippingSettings(); },
         [weak](ClippingSettings value) {
             if (auto s = weak.lock()) s->setClipping(value);
         }},
        {[weak](Zone zone) {
             if (auto s = weak.lock()) s->beginHistogramDrag(zone);
         },
         [weak](Zone zone, double fraction) {
             if (auto s = weak.lock()) s->updateHistogramDrag(zone, fraction);
         },
         [weak](Zone zone) {
             if (auto s = weak.lock()) s->endHistogramDrag(zone);
         }},
        parent);
    // The signal announces later changes, so the current histogram is fetched once here.
    view->setHistogram(session->histogram());
    // With the view as the context object, Qt drops the connection when the view is destroyed, and
    // the captured pointer is never used after that.
    connect(session.get(), &EditorSession::histogramChanged, view, [view, weak] {
        if (auto s = weak.lock()) view->setHistogram(s->histogram());
    });
    connect(session.get(), &EditorSession::clippingChanged, view, &HistogramView::clippingChanged);
    return view;
}

QWidget* HistogramView::chart() const { return chart_; }

void HistogramView::setHistogram(std::optional<tessaly::Histogram> histogram) {
    histogram_ = std::move(histogram);
    refresh();
}

void HistogramView::clippingChanged() { refresh(); }

void HistogramView::changeEvent(QEvent* event) {
    // Shares follow the user's locale as it changes.
    if (event->type() == QEvent::LocaleChange) refresh();
    QWidget::changeEvent(event);
}

void HistogramView::refresh() {
    const auto settings = clipping_.get();
    shadows_->setState(settings.showShadows, histogram::isClipping(histogram_, ClipKind::shadows));
    highlights_->setState(settings.showHighlights, histogram::isClipping(histogram_, ClipKind::highlights));
    const QLocale locale = this->locale();
    // Without data, zero stands in, so the labels still have text and the hidden row keeps its
    // height.
    const double shadowShare = histogram_ ? histogram_->shadowClipping : 0;
    const double highlightShare = histogram_ ? histogram_->highlightClipping : 0;
    //: Share of clipped shadow pixels, e.g. “Shadows 0.4%”
    shadowShare_->setText(tr("Shadows %1").arg(histogram::formatShare(shadowShare, locale)));
    //: Share of clipped highlight pixels, e.g. “Highlights 1.2%”
    highlightShare_->setText(tr("Highlights %1").arg(histogram::formatShare(highlightShare, locale)));
    // Without data the row keeps its height but shows nothing and says nothing.
    static_cast<QGraphicsOpacityEffect*>(shareRow_->graphicsEffect())->setOpacity(histogram_ ? 1.0 : 0.0);
    for (auto* label : {shadowShare_, highlightShare_})
        label->setAccessibleName(histogram_ ? label->text() : QString());
    chart_->setAccessibleDescription(histogram::chartAccessibilityValue(histogram_, locale));
    // The chart paints straight from the view's histogram and keeps no copy, so it has to be told
    // to repaint.
    chart_->update();
}

} // namespace vodaz
