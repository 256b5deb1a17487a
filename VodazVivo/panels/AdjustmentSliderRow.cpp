/*
 * Lays out one slider row and keeps its widgets in step with its AdjustmentSlider. Input goes one
 * way: the control's signals, Return in the field, a double-click on the title and the context
 * menu become calls on slider_, which writes through its binding. Display goes the other way: the
 * scope runs showValue, which reads the binding again and sets the control and the field.
 */
#include "VodazVivo/panels/AdjustmentSliderRow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

#include "VodazVivo/panels/ContinuousSlider.h"
#include "VodazVivo/panels/ObservedScope.h"

namespace vodaz {

namespace {

constexpr int fieldWidth = 56;

// Speaks the slider as the row's title with its value, sign and unit.
class SliderAccessible final : public QAccessibleWidget {
public:
    explicit SliderAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Slider) {}

    // The nearest AdjustmentSliderRow above the widget supplies the value text: with a range of
    // -100 to 100 and no decimals, 25 is spoken as "+25" in an English locale. Outside a row, and
    // for other kinds of text, the base class answers.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            for (auto* parent = widget()->parentWidget(); parent; parent = parent->parentWidget())
                if (auto* row = qobject_cast<AdjustmentSliderRow*>(parent)) return row->slider().spokenValue(QLocale());
        }
        return QAccessibleWidget::text(kind);
    }
};

// Null leaves the object to other factories and Qt's defaults. The class name carries its
// namespace because the meta-object reports it that way.
QAccessibleInterface* sliderAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("vodaz::ContinuousSlider") && object && object->isWidgetType())
        return new SliderAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

AdjustmentSliderRow::AdjustmentSliderRow(AdjustmentSlider slider, QWidget* parent)
    : QWidget(parent), slider_(std::move(slider)), title_(new QLabel(this)), field_(new QLineEdit(this)),
      control_(new ContinuousSlider(this)), scope_(nullptr) {
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(sliderAccessible);
        return true;
    }();
    (void)accessibleInstalled;

    title_->setWordWrap(true);
    title_->installEventFilter(this);

    field_->setFixedWidth(fieldWidth);
    field_->setFrame(false);
    // Plain: the number sits on the row's own background.
    QPalette plain = field_->palette();
    plain.setColor(QPalette::Base, Qt::transparent);
    field_->setPalette(plain);
    field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        const QString typed = field_->text();
        // Cleared before submit because the write can make the scope run showValue, which leaves
        // modified text alone while the field has focus. The typed text is copied first for the
        // same reason.
        field_->setModified(false);
        slider_.submit(typed, QLocale());
        // Needed even when no value changes: after text such as "abc" nothing is written, so the
        // field is set back to the current number here.
        showValue();
    });

    connect(control_, &ContinuousSlider::dragBegan, this, [this] { slider_.beginDrag(); });
    connect(control_, &ContinuousSlider::dragMoved, this, [this](double v) { slider_.dragTo(v); });
    connect(control_, &ContinuousSlider::dragEnded, this, [this] { slider_.endDrag(); });
    connect(control_, &ContinuousSlider::keyMoved, this, [this](double v) { slider_.keyTo(v); });

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(4);
    header->addWidget(title_, 1);
    header->addWidget(field_, 0, Qt::AlignRight | Qt::AlignTop);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addLayout(header);
    column->addWidget(control_);

    applyFields();
    scope_ = new ObservedScope([this] { showValue(); }, this);
}

AdjustmentSliderRow::~AdjustmentSliderRow() = default;

// The fields come first so that the control has the new range when the value arrives; the refresh
// then reads through the new binding.
void AdjustmentSliderRow::setSlider(AdjustmentSlider slider) {
    slider_ = std::move(slider);
    applyFields();
    scope_->refresh();
}

void AdjustmentSliderRow::applyFields() {
    title_->setText(slider_.title);
    control_->setRange(slider_.range.lowerBound, slider_.range.upperBound);
    control_->setAccessibleName(slider_.title);
    field_->setAccessibleName(slider_.fieldAccessibleName());
    const QString tip = slider_.tooltip();
    setToolTip(tip);
    for (QWidget* part : std::initializer_list<QWidget*>{title_, field_, control_}) {
        part->setToolTip(tip);
        part->setEnabled(slider_.isEnabled);
    }
}

void AdjustmentSliderRow::showValue() {
    const double value = slider_.currentValue();
    control_->setValue(value);
    // Text being typed stays until Return or until the field is left.
    if (!(field_->hasFocus() && field_->isModified())) {
        field_->setText(slider_.fieldText(QLocale()));
        field_->setModified(false);
    }
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(control_, value);
        QAccessible::updateAccessibility(&event);
    }
}

// The menu deletes itself when it closes, so a caller must not use the pointer after that. The row
// is its parent and removes one that was never shown.
QMenu* AdjustmentSliderRow::makeContextMenu() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* reset = menu->addAction(slider_.resetMenuTitle());
    reset->setEnabled(slider_.isEnabled);
    connect(reset, &QAction::triggered, this, [this] { slider_.reset(); });
    return menu;
}

void AdjustmentSliderRow::contextMenuEvent(QContextMenuEvent* event) { makeContextMenu()->popup(event->globalPos()); }

bool AdjustmentSliderRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == title_ && event->type() == QEvent::MouseButtonDblClick) {
        if (slider_.isEnabled) slider_.reset();
        return true;
    }
    // Dropping the flag first lets showValue overwrite the uncommitted text. The event is then
    // passed on, since the field still has to handle losing focus.
    if (watched == field_ && event->type() == QEvent::FocusOut) {
        field_->setModified(false);
        showValue();
    }
    return QWidget::eventFilter(watched, event);
}

void AdjustmentSliderRow::changeEvent(QEvent* event) {
    // A new locale changes how the number is written but not the value, so the scope would not run
    // by itself.
    if (event->type() == QEvent::LocaleChange) showValue();
    QWidget::changeEvent(event);
}

} // namespace vodaz
