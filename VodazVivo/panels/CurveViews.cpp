/*
 * Paints tone curves and connects the editor to the mouse and to assistive technology.
 * CurvePreview draws a curve it is given, while CurveEditorView owns a CurveEditor, forwards
 * left-button events to it with the widget's current size, and repaints when its ObservedScope
 * sees the curve change. Mouse edits and accessible actions both go through the CurveEditor into
 * the session, and the picture follows from there. The accessible classes present the editor as a
 * group with one slider per curve point.
 */
#include "VodazVivo/panels/CurveViews.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleHints>

#include "VodazVivo/panels/ObservedScope.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

const auto toneCurvePath = VZ_KEY_PATH(veldra::EditRecipe, toneCurve);

// The frame, the grid and the curve of a table, as both drawings show them.
void drawCurve(QPainter& painter, const QWidget& widget, const std::vector<double>& table, const QColor& color) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = widget.rect();
    QPainterPath frame;
    frame.addRoundedRect(area, 6, 6);
    painter.fillPath(frame, QColor(0, 0, 0, 51));

    QColor gridColor = widget.palette().color(QPalette::PlaceholderText);
    gridColor.setAlphaF(0.3f);
    painter.setPen(QPen(gridColor, 0.5));
    // Three lines each way, at the quarters: 50, 100 and 150 in a width of 200.
    for (int i = 1; i < 4; ++i) {
        const double x = area.width() * i / 4;
        const double y = area.height() * i / 4;
        painter.drawLine(QPointF(x, 0), QPointF(x, area.height()));
        painter.drawLine(QPointF(0, y), QPointF(area.width(), y));
    }

    if (table.empty()) return;
    QPainterPath path;
    // The last entry falls on the right edge: 128 entries make 127 intervals. A table of one entry
    // uses 1, to avoid dividing by zero.
    const double last = double(table.size() > 1 ? table.size() - 1 : 1);
    path.moveTo(0, (1 - table[0]) * area.height());
    for (std::size_t i = 1; i < table.size(); ++i)
        path.lineTo(double(i) * area.width() / last, (1 - table[i]) * area.height());
    painter.setPen(QPen(color, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

// One handle of the editor: a point, adjustable up and down by a hundredth, each its own step.
class CurveHandleAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The handle knows its point by index only. After a point is removed, the same handle speaks
    // for whichever point now has that index.
    CurveHandleAccessible(CurveEditorView* view, int index) : view_(view), index_(index) {}

    // Checked against the current list each time, so a handle past the end turns invalid when
    // points are removed and valid again when the list grows. The QPointer covers a view that has
    // been destroyed.
    bool isValid() const override { return view_ && index_ < int(view_->editor().points().size()); }
    // No QObject stands behind a handle, so its name, value and place are all worked out here from
    // the view and the index.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Slider; }
    QAccessible::State state() const override { return {}; }
    void setText(QAccessible::Text, const QString&) override {}
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) return CurveEditor::handleName(std::size_t(index_));
        if (t == QAccessible::Value)
            return CurveEditor::handleValue(view_->editor().points()[std::size_t(index_)]);
        return {};
    }
    QRect rect() const override {
        if (!isValid()) return {};
        const QPointF centre =
            CurveEditor::position(view_->editor().points()[std::size_t(index_)], QSizeF(view_->size()));
        const QPoint global = view_->mapToGlobal(centre.toPoint());
        // Nine pixels square around the centre pixel, matching the drawn radius of 4.5: a centre
        // at 100 covers 96 to 104.
        return {global - QPoint(4, 4), QSize(9, 9)};
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // Assistive tools reach the increase and decrease actions through this cast; without it
        // the handle would offer none.
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }
    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
    void doAction(const QString& name) override {
        if (!view_ || (name != increaseAction() && name != decreaseAction())) return;
        // The index needs no check here, because adjust ignores one that is outside the list.
        view_->editor().adjust(std::size_t(index_), name == increaseAction());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<CurveEditorView> view_;
    int index_;
};

// The editor as a container of its handles.
class CurveEditorAccessible final : public QAccessibleWidget {
public:
    explicit CurveEditorAccessible(CurveEditorView* view) : QAccessibleWidget(view, QAccessible::Grouping) {}
    ~CurveEditorAccessible() override {
        // The handles were registered with QAccessible, so they are deleted through it by id; a
        // plain delete would leave the registry pointing at freed objects.
        for (auto* handle : handles_) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(handle));
    }

    // Follows the live list and can be smaller than handles_, which never shrinks.
    int childCount() const override { return int(view()->editor().points().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Handles are made on demand and kept, so an index gives the same object each time. Asking
        // for child 3 first creates 0 to 3, which keeps each handle's position in the vector equal
        // to its index.
        while (int(handles_.size()) <= index) {
            auto* handle = new CurveHandleAccessible(view(), int(handles_.size()));
            QAccessible::registerAccessibleInterface(handle);
            handles_.push_back(handle);
        }
        return handles_[std::size_t(index)];
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Knows only the handles that child has already created; any other interface gives -1.
        const auto found = std::find(handles_.begin(), handles_.end(), child);
        return found == handles_.end() ? -1 : int(found - handles_.begin());
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return view()->editor().accessibleName();
        return QAccessibleWidget::text(t);
    }

private:
    CurveEditorView* view() const { return static_cast<CurveEditorView*>(widget()); }
    mutable std::vector<CurveHandleAccessible*> handles_;
};

QAccessibleInterface* editorAccessibleFactory(const QString& className, QObject* object) {
    // Qt offers the factory other classes too, and null leaves those to other factories. The name
    // has to match the meta-object's, namespace included, and the cast below relies on that match.
    if (className == QLatin1String("vodaz::CurveEditorView") && object && object->isWidgetType())
        return new CurveEditorAccessible(static_cast<CurveEditorView*>(object));
    return nullptr;
}

CurveEditor::Duration doubleClickInterval() {
    // The platform's own interval, so a click's commit is held for as long as Qt may still report
    // a double-click.
    return std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

} // namespace

CurvePreview::CurvePreview(QWidget* parent) : QWidget(parent) {
    // Input values run from left to right in right-to-left languages too.
    setLayoutDirection(Qt::LeftToRight);
    setFixedHeight(120);
    setAccessibleName(tr("Tone curve preview"));
}

void CurvePreview::setCurve(veldra::ToneCurve curve) {
    curve_ = std::move(curve);
    update();
}

void CurvePreview::paintEvent(QPaintEvent*) {
    // Computed at each paint from the stored curve, so setCurve only has to store it and ask for a
    // repaint. The table is as long as the editor's, which gives both drawings the same
    // resolution.
    drawnTable_ = curve_.lookupTable(veldra::CurveChannel::rgb, CurveEditor::tableSize);
    QPainter painter(this);
    drawCurve(painter, *this, drawnTable_, palette().color(QPalette::WindowText));
}

CurveEditorView::CurveEditorView(std::shared_ptr<EditorSession> session, veldra::CurveChannel channel,
                                 QWidget* parent)
    : QWidget(parent), editor_(std::move(session), channel, doubleClickInterval()), scope_(nullptr) {
    // The static initialiser runs once per process, so the factory is installed with the first
    // view and shared by later ones.
    static const bool installed = [] {
        QAccessible::installFactory(editorAccessibleFactory);
        return true;
    }();
    (void)installed;
    setLayoutDirection(Qt::LeftToRight);
    setFixedHeight(200);
    setAccessibleName(editor_.accessibleName());
    // Reads the channel's list so that only a change of the curve repaints.
    scope_ = new ObservedScope(
        [this] {
            (void)editor_.points();
            // Only schedules a paint; the table and the handles are read again in paintEvent.
            update();
        },
        this);
}

CurveEditorView::~CurveEditorView() = default;

QColor CurveEditorView::channelColor() const {
    switch (editor_.channel()) {
    case veldra::CurveChannel::rgb: return palette().color(QPalette::WindowText);
    case veldra::CurveChannel::red: return QColor(255, 59, 48);
    case veldra::CurveChannel::green: return QColor(40, 205, 65);
    case veldra::CurveChannel::blue: return QColor(0, 122, 255);
    }
    // Reached only by a value outside the enumeration, which gets the same colour as rgb.
    return palette().color(QPalette::WindowText);
}

void CurveEditorView::paintEvent(QPaintEvent*) {
    drawnTable_ = editor_.table();
    const QColor color = channelColor();
    QPainter painter(this);
    drawCurve(painter, *this, drawnTable_, color);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // Handles use the same mapping and size as the hit test, so they're drawn where the editor
    // looks for them. The hit distance of 12 reaches well past the drawn radius of 4.5.
    for (const auto& point : editor_.points())
        painter.drawEllipse(CurveEditor::position(point, size()), 4.5, 4.5);
}

void CurveEditorView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    editor_.press(event->position(), size());
}

void CurveEditorView::mouseMoveEvent(QMouseEvent* event) {
    // A move event carries no button of its own, so the held buttons are tested. If a release was
    // lost, later moves without the button change nothing, and the next press closes the open
    // gesture.
    if (!(event->buttons() & Qt::LeftButton)) return;
    editor_.move(event->position(), size());
}

void CurveEditorView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    editor_.release(event->position(), size());
}

// Qt sends press, release, double-click, release, with the double-click in place of a second
// press. It mustn't be passed on as a press, which would run the held commit before doubleClick
// could take the first click back. The final release finds no open gesture and does nothing.
void CurveEditorView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    editor_.doubleClick(event->position(), size());
}

} // namespace vodaz
