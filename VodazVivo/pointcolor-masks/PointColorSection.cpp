/*
 * Shows a photo's point colours as a strip of numbered swatches and edits the selected one with
 * chips, sliders and buttons. The list is read from the session into points_, and the selection is
 * looked up in that copy. A change of ids or of their order rebuilds the swatches, while a change
 * of values only updates them. Either way the editor is then matched to the selection, with its
 * sliders bound by id rather than by position. Edits go to the session, not into points_, so the
 * widgets show them once the list has been read again. Small drawing helpers turn linear colours
 * into what the chips and swatches paint.
 */
#include "VodazVivo/pointcolor-masks/PointColorSection.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/CollapsibleSection.h"
#include "VodazVivo/panels/ObservedScope.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

using veldra::PointColor;

namespace {

// Serves showList both as the key of the observed value and as the way to read it from a recipe.
const auto listPath = VZ_KEY_PATH(veldra::EditRecipe, pointColors);

constexpr int swatchFace = 20;
constexpr int swatchPadding = 3;
// 20 + 2 * 3 = 26 pixels; the padding is where the selection ring is drawn, so selecting a swatch
// does not change its size.
constexpr int swatchSide = swatchFace + 2 * swatchPadding;

// The sRGB transfer curve: a straight line near black, a power curve above, so linear 0.5 becomes
// about 0.735 and 1 stays 1. Negative input takes the straight branch and never reaches pow.
double encodedSRGB(double linear) {
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// Derived from the widget's own text colour, so the outline contrasts with the background in light
// and dark palettes; a quarter opacity keeps it faint.
QColor outlineColor(const QWidget& widget) {
    QColor outline = widget.palette().color(QPalette::WindowText);
    outline.setAlphaF(0.25f);
    return outline;
}

// Speaks a swatch with its "Off" value and its selection.
class SwatchAccessible final : public QAccessibleWidget {
public:
    explicit SwatchAccessible(PointColorSwatch* swatch) : QAccessibleWidget(swatch, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return swatch().accessibleValue();
        return QAccessibleWidget::text(kind);
    }
    // The swatch keeps its selection in a field of its own, not in the button's checked state, so
    // the base class cannot report it.
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = swatch().isSelected();
        return state;
    }

private:
    // The cast holds because the constructor accepts nothing but a PointColorSwatch.
    PointColorSwatch& swatch() const { return *static_cast<PointColorSwatch*>(widget()); }
};

// Qt asks installed factories by class name. The name must stay the fully qualified one: after a
// rename of the class or namespace the comparison would fail silently and swatches would lose
// their value and selection for screen readers.
QAccessibleInterface* swatchAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("vodaz::PointColorSwatch") && object && object->isWidgetType())
        return new SwatchAccessible(static_cast<PointColorSwatch*>(object));
    // Null tells Qt that this factory does not handle the object, so it goes on looking elsewhere.
    return nullptr;
}

// The seven sliders of a point colour; the range rows show the range while they are dragged.
struct PointColorRow {
    // Source text only; pointColorSlider translates it each time it makes a slider.
    const char* title;
    KeyPath<PointColor, double> keyPath;
    AdjustmentSlider::Range range;
    double defaultValue;
    bool showsRange;
};

// The order is part of the layout: the constructor puts the first four rows straight into the
// editor and the last three under Refine Range, and bindEditor pairs rows with this table by
// index.
const std::array<PointColorRow, 7>& pointColorRows() {
    static const std::array<PointColorRow, 7> rows{{
        {QT_TRANSLATE_NOOP("vodaz::PointColorSection", "Hue"), VZ_KEY_PATH(PointColor, hueShift), {-100, 100}, 0,
         false},
        {QT_TRANSLATE_NOOP("vodaz::PointColorSection", "Saturation"), VZ_KEY_PATH(PointColor, saturation),
         {-100, 100}, 0, false},
        {QT_TRANSLATE_NOOP("vodaz::PointColorSection", "Luminance"), VZ_KEY_PATH(PointColor, luminance), {-100, 100},
         0, false},
        {QT_TRANSLATE_NOOP("vodaz::PointColorSection", "Range"), VZ_KEY_PATH(PointColor, range), {0, 100}, 50, true},
        {QT_TRANSLATE_NOOP("vodaz::PointColorSection", "Hue Range"), VZ_KEY_PATH(PointColor, hueRange), {0, 100}, 50,
         true},
        {QT_TRANSLATE_NOOP("vodaz::PointColorSection", "Saturation Range"), VZ_KEY_PATH(PointColor, saturationRange),
         {0, 100}, 50, true},
        {QT_TRANSLATE_NOOP("vodaz::PointColorSection", "Luminance Range"), VZ_KEY_PATH(PointColor, luminanceRange),
         {0, 100}, 50, true},
    }};
    return rows;
}

// Builds the slider for one row and one point colour. The session's binding looks the id up at
// each read and write, so it survives reordering; for an id the recipe lacks it reads 0 and
// ignores writes.
AdjustmentSlider pointColorSlider(const std::shared_ptr<EditorSession>& session, const veldra::UUID& id,
                                  const PointColorRow& row) {
    AdjustmentSlider slider;
    slider.title = PointColorSection::tr(row.title);
    auto binding = session->pointColorBinding(id, row.keyPath);
    slider.value = {std::move(binding.get), std::move(binding.set)};
    slider.range = row.range;
    slider.defaultValue = row.defaultValue;
    slider.decimals = 0;
    const bool showsRange = row.showsRange;
    // The callbacks hold the session weakly, so a stored slider does not keep it alive through
    // them, and they do nothing once it is gone.
    slider.onBegin = [weak = std::weak_ptr(session), showsRange] {
        const auto session = weak.lock();
        if (!session) return;
        session->beginInteraction();
        if (showsRange) session->setIsAdjustingPointColorRange(true);
    };
    slider.onCommit = [weak = std::weak_ptr(session), showsRange](const std::string& label) {
        const auto session = weak.lock();
        if (!session) return;
        // Cleared first, so the final preview shows the range only when the switch asks for it.
        if (showsRange) session->setIsAdjustingPointColorRange(false);
        //: History step of a point colour slider; the argument is the slider's step, as in Luminance +30
        const QString text = PointColorSection::tr("Point Color %1").arg(QString::fromStdString(label));
        // The values themselves have already reached the recipe as live changes through the
        // binding; this closes what beginInteraction opened and names it, for example Point Color
        // Luminance +30.
        session->endInteraction(text.toStdString());
    };
    return slider;
}

} // namespace

// Brings a linear colour into 0 to 1 for display while keeping the ratios of its positive
// channels, so an overbright colour keeps its hue instead of clipping to white. For example (2, 1,
// -0.5) is divided by 2 and becomes (1, 0.5, 0).
veldra::ColorVector swatchColor(const veldra::ColorVector& linearRGB) {
    // The 1.0 in the list stops dim colours from being brightened: (0.4, 0.2, 0.1) gets a scale of
    // 1 and stays as it is.
    const double scale = std::max({1.0, linearRGB[0], linearRGB[1], linearRGB[2]});
    veldra::ColorVector shown;
    for (std::size_t i = 0; i < 3; ++i) shown[i] = std::max(0.0, linearRGB[i] / scale);
    return shown;
}

QColor swatchDisplayColor(const veldra::ColorVector& linearRGB) {
    const auto linear = swatchColor(linearRGB);
    // Scaling comes before encoding because the ratios hold only for linear values. The bound of 1
    // keeps each channel in the range QColor::fromRgbF accepts.
    const auto channel = [&](std::size_t i) { return float(encodedSRGB(std::min(1.0, linear[i]))); };
    return QColor::fromRgbF(channel(0), channel(1), channel(2), 1.0f);
}

// --- ColorTargetToggle ---

ColorTargetToggle::ColorTargetToggle(std::shared_ptr<EditorSession> session, ColorTarget target, QWidget* parent)
    : QToolButton(parent), session_(std::move(session)), target_(target) {
    if (target_ == ColorTarget::pointColor) {
        setText(tr("Sample a Color"));
        setIcon(platform::symbols::icon("eyedropper"));
        setToolTip(tr("Click a color in the photo to add a point color; drag up or down on it to change it"));
    } else {
        setText(tr("Targeted Adjustment"));
        setIcon(platform::symbols::icon("dot.circle.and.hand.point.up.left.fill"));
        setToolTip(tr("Drag up or down on a color in the photo to change it in the Color Mixer"));
    }
    // The button shows its icon alone, so the text is never drawn and serves as the spoken name.
    setAccessibleName(text());
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setAutoRaise(true);
    setCheckable(true);
    // Qt has already flipped the checked state when clicked arrives: the session's answer replaces it.
    connect(this, &QToolButton::clicked, this, [this] {
        session_->toggleColorTarget(target_);
        showState();
    });
    // The checked state depends on the active tool and on its target, and either can change
    // without the other, so both signals are followed.
    connect(session_.get(), &EditorSession::toolChanged, this, &ColorTargetToggle::showState);
    connect(session_.get(), &EditorSession::colorTargetChanged, this, &ColorTargetToggle::showState);
    showState();
}

// Two toggles with different targets can never both be checked, since the session's single target
// must equal the toggle's own. setChecked does not emit clicked, so this cannot toggle the session
// again.
void ColorTargetToggle::showState() {
    setChecked(session_->tool() == EditorTool::colorTarget && session_->colorTarget() == target_);
}

// --- ColorChip ---

ColorChip::ColorChip(veldra::ColorVector color, const QString& title, QWidget* parent)
    : QWidget(parent), color_(color) {
    setFixedSize(34, 20);
    setToolTip(title);
    setAccessibleName(title);
}

// refreshEditor calls this on each refresh, so an equal colour returns early and costs no repaint.
void ColorChip::setColor(const veldra::ColorVector& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void ColorChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards on each side, so the one pixel outline falls on whole pixels and is not
    // cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(outlineColor(*this), 1));
    painter.setBrush(swatchDisplayColor(color_));
    painter.drawRoundedRect(box, 4, 4);
}

// --- PointColorSwatch ---

PointColorSwatch::PointColorSwatch(PointColor point, int number, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), point_(std::move(point)), number_(number), isSelected_(isSelected) {
    // A static initialiser runs once, with the first swatch, so the factory is installed a single
    // time however often the strip is rebuilt.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(swatchAccessible);
        return true;
    }();
    (void)accessibleInstalled;
    setFixedSize(swatchSide, swatchSide);
    setCursor(Qt::PointingHandCursor);
    //: Accessibility label and tooltip of a point colour swatch; the argument is its number
    const QString label = tr("Point Color %1").arg(number_);
    setAccessibleName(label);
    setToolTip(label);
}

// Changes the colour but not the number, so it suits only a swatch that keeps its place; showList
// rebuilds the strip when the order changes.
void PointColorSwatch::setPoint(PointColor point) {
    if (point == point_) return;
    point_ = std::move(point);
    update();
}

void PointColorSwatch::setSelected(bool selected) {
    if (selected == isSelected_) return;
    isSelected_ = selected;
    update();
}

QString PointColorSwatch::accessibleValue() const {
    //: Accessibility value of a disabled point colour
    return point_.isEnabled ? QString() : tr("Off");
}

QSize PointColorSwatch::sizeHint() const { return {swatchSide, swatchSide}; }

// Paints from the bottom up: the picked colour rather than the edited one, its outline, the slash
// of a disabled point colour, then the selection ring.
void PointColorSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face(swatchPadding, swatchPadding, swatchFace, swatchFace);
    painter.setPen(Qt::NoPen);
    painter.setBrush(swatchDisplayColor(point_.targetLinearRGB()));
    painter.drawEllipse(face);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(outlineColor(*this), 1));
    painter.drawEllipse(face.adjusted(0.5, 0.5, -0.5, -0.5));
    if (!point_.isEnabled) {
        // 20 - 4 = 16 pixels, centred on the face by the offset of 2 used for the origin below.
        const QPixmap slash = platform::symbols::icon("slash.circle").pixmap(swatchFace - 4, swatchFace - 4);
        // White on a faint dark shadow, readable on light and dark colours alike.
        QImage shape = slash.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage white = shape;
        QPainter tint(&white);
        // SourceIn keeps the symbol's transparency and replaces its colour, so the fill turns just
        // the drawn shape white, whatever colour the icon came in.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(white.rect(), Qt::white);
        tint.end();
        QImage shadow = shape;
        QPainter dark(&shadow);
        dark.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // Alpha 84 of 255 is about a third, and copies that overlap add up to a darker shade.
        dark.fillRect(shadow.rect(), QColor(0, 0, 0, 84));
        dark.end();
        const QPointF origin = face.topLeft() + QPointF(2, 2);
        // Four copies, each one pixel off in one direction, leave a thin dark rim around the white
        // symbol, which must be drawn last to lie on top.
        for (const QPointF offset : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
            painter.drawImage(origin + offset, shadow);
        painter.drawImage(origin, white);
    }
    if (isSelected_) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // The pen is 2 wide and centred 1 pixel inside the edge, so it covers the outer 2 pixels.
        // The face starts at 3, which leaves a gap of 1 between ring and colour.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

// --- PointColorSection ---

PointColorSection::PointColorSection(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)),
      toggle_(new ColorTargetToggle(session_, ColorTarget::pointColor, this)), hint_(new QLabel(this)),
      strip_(new QScrollArea(this)), swatchHost_(new QWidget), editor_(new QWidget(this)),
      originalChip_(nullptr), editedChip_(nullptr), enabledBox_(nullptr), refinements_(nullptr),
      visualizeBox_(nullptr), moveEarlier_(nullptr), moveLater_(nullptr), delete_(nullptr) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // 1. Header.
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(tr("Point Color"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title, 1);
    header->addWidget(toggle_);
    layout->addLayout(header);

    // 2. The hint without point colours.
    hint_->setText(tr("Pick a color in the photo with the eyedropper, then change its hue, saturation and luminance. "
                      "Pixels of similar color change with it."));
    hint_->setWordWrap(true);
    QFont caption = hint_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    hint_->setFont(caption);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(hint_);

    // 3.1 The swatch strip.
    auto* swatchLayout = new QHBoxLayout(swatchHost_);
    swatchLayout->setContentsMargins(2, 3, 2, 3);
    swatchLayout->setSpacing(6);
    swatchLayout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The host was created without a parent; the scroll area takes ownership of it here.
    strip_->setWidget(swatchHost_);
    strip_->setWidgetResizable(true);
    strip_->setFrameShape(QFrame::NoFrame);
    // With both scroll bars hidden, showSelection has to scroll a newly selected swatch into view
    // itself.
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The 6 are the host layout's top and bottom margins of 3, giving 26 + 6 = 32.
    strip_->setFixedHeight(swatchSide + 6);
    layout->addWidget(strip_);

    // 3.2 The editor of the selected point colour.
    auto* editorLayout = new QVBoxLayout(editor_);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->setSpacing(8);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    //: Tooltip of the chip with the picked colour
    originalChip_ = new ColorChip({}, tr("Original"), editor_);
    auto* arrow = new QLabel(editor_);
    arrow->setPixmap(platform::symbols::icon("arrow.forward").pixmap(14, 14, QIcon::Disabled));
    arrow->setAccessibleName({});
    //: Tooltip of the chip with the picked colour as the point colour changes it
    editedChip_ = new ColorChip({}, tr("Edited"), editor_);
    //: Whether a point colour applies
    enabledBox_ = new QCheckBox(tr("Enabled"), editor_);
    chips->addWidget(originalChip_, 0, Qt::AlignVCenter);
    chips->addWidget(arrow, 0, Qt::AlignVCenter);
    chips->addWidget(editedChip_, 0, Qt::AlignVCenter);
    chips->addStretch(1);
    chips->addWidget(enabledBox_, 0, Qt::AlignVCenter);
    editorLayout->addLayout(chips);
    // clicked comes from the user alone, unlike toggled, so the setChecked in refreshEditor is not
    // mistaken for an edit.
    connect(enabledBox_, &QCheckBox::clicked, this, [this](bool enabled) {
        if (!boundID_) return;
        const QString label = enabled ?
                                  //: History step
                                  tr("Enable Point Color")
                                  :
                                  //: History step
                                  tr("Disable Point Color");
        // The last argument makes this a finished edit with its own history step, not a live
        // change as with the sliders.
        session_->setPointColorEnabled(*boundID_, enabled, label.toStdString(), false);
        // Qt has already flipped the box, so it is set again from the point colour in points_.
        refreshEditor();
    });

    // The rows need a slider before anything is selected. This placeholder id lasts until
    // bindEditor replaces the sliders, and showSelection keeps the editor hidden while nothing is
    // selected.
    const veldra::UUID unbound;
    const auto& rowTable = pointColorRows();
    for (std::size_t i = 0; i < 4; ++i) {
        rows_[i] = new AdjustmentSliderRow(pointColorSlider(session_, unbound, rowTable[i]), editor_);
        editorLayout->addWidget(rows_[i]);
    }
    auto* refineBody = new QWidget;
    auto* refineLayout = new QVBoxLayout(refineBody);
    refineLayout->setContentsMargins(0, 0, 0, 0);
    refineLayout->setSpacing(8);
    // Continues where the loop above stopped; together they must fill the whole of rows_, because
    // bindEditor calls each entry without a null check.
    for (std::size_t i = 4; i < 7; ++i) {
        rows_[i] = new AdjustmentSliderRow(pointColorSlider(session_, unbound, rowTable[i]), refineBody);
        refineLayout->addWidget(rows_[i]);
    }
    refinements_ = new CollapsibleSection(tr("Refine Range"), refineBody, editor_);
    // The section asks to be expanded and does not do so by itself; its request is passed straight
    // back, so the session is not involved.
    connect(refinements_, &CollapsibleSection::expansionRequested, refinements_, &CollapsibleSection::setExpanded);
    editorLayout->addWidget(refinements_);

    visualizeBox_ = new QCheckBox(tr("Visualize Range"), editor_);
    visualizeBox_->setToolTip(tr("Shows the pixels outside the selected point color’s range in gray"));
    visualizeBox_->setChecked(session_->visualizePointColorRange());
    connect(visualizeBox_, &QCheckBox::clicked, this,
            [this](bool on) { session_->setVisualizePointColorRange(on); });
    // Follows changes made elsewhere; setChecked does not emit clicked, so the value is not sent
    // back to the session.
    connect(session_.get(), &EditorSession::visualizePointColorRangeChanged, this,
            [this] { visualizeBox_->setChecked(session_->visualizePointColorRange()); });
    editorLayout->addWidget(visualizeBox_);

    auto* actions = new QHBoxLayout;
    moveEarlier_ = new QPushButton(tr("Move Earlier"), editor_);
    moveLater_ = new QPushButton(tr("Move Later"), editor_);
    delete_ = new QPushButton(tr("Delete Point Color"), editor_);
    QPalette destructive = delete_->palette();
    destructive.setColor(QPalette::ButtonText, QColor(0xd7, 0x26, 0x1e));
    delete_->setPalette(destructive);
    for (auto* button : {moveEarlier_, moveLater_, delete_}) {
        QFont small = button->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        button->setFont(small);
    }
    actions->addWidget(moveEarlier_);
    actions->addWidget(moveLater_);
    actions->addStretch(1);
    actions->addWidget(delete_);
    editorLayout->addLayout(actions);
    connect(moveEarlier_, &QPushButton::clicked, this, [this] {
        if (boundID_) session_->movePointColor(*boundID_, -1);
    });
    connect(moveLater_, &QPushButton::clicked, this, [this] {
        if (boundID_) session_->movePointColor(*boundID_, 1);
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        if (boundID_) session_->deletePointColor(*boundID_);
    });
    layout->addWidget(editor_);
    layout->addStretch(1);

    // ensureValidSelection changes the selection while points_ is new and swatches_ still old.
    // Without the guard a third point colour could be looked up among two swatches, and
    // swatches_.at(2) would throw.
    connect(session_.get(), &EditorSession::selectedPointColorIDChanged, this, [this] {
        if (!repairing_) showSelection();
    });
    // Made last, because showList works on the widgets built above and they must exist when it
    // first runs.
    listScope_ = new ObservedScope([this] { showList(); }, this);
}

PointColorSection::~PointColorSection() = default;

void PointColorSection::showList() {
    points_ = session_->observedValue(listPath, listPath).value();
    std::vector<veldra::UUID> ids;
    ids.reserve(points_.size());
    for (const auto& point : points_) ids.push_back(point.id);
    // An unset shownIDs_ differs even from an empty list, so the first run always takes this
    // branch. The comparison covers order too: A, B becoming B, A rebuilds the strip and so
    // renumbers it.
    if (!shownIDs_ || *shownIDs_ != ids) {
        shownIDs_ = std::move(ids);
        // Must come before the rebuild, which reads the session's selection to mark the new
        // swatches.
        ensureValidSelection();
        rebuildSwatches();
    } else {
        // Equal ids in equal order mean that both lists have the same length and that each index
        // refers to the same point colour.
        for (std::size_t i = 0; i < swatches_.size(); ++i) swatches_[i]->setPoint(points_[i]);
    }
    showSelection();
}

// Keeps a selection that is still listed. Otherwise the last point colour is selected, or none
// when the list is empty.
void PointColorSection::ensureValidSelection() {
    const auto& selected = session_->selectedPointColorID();
    repairing_ = true;
    if (points_.empty()) {
        session_->setSelectedPointColorID(std::nullopt);
    } else if (!selected || std::none_of(points_.begin(), points_.end(),
                                         [&](const PointColor& point) { return point.id == *selected; })) {
        session_->setSelectedPointColorID(points_.back().id);
    }
    repairing_ = false;
}

void PointColorSection::rebuildSwatches() {
    auto* swatchLayout = swatchHost_->layout();
    for (auto* swatch : swatches_) {
        swatchLayout->removeWidget(swatch);
        swatch->hide();
        // A swatch's own context menu may be what removed it.
        swatch->deleteLater();
    }
    swatches_.clear();
    const auto& selected = session_->selectedPointColorID();
    for (std::size_t i = 0; i < points_.size(); ++i) {
        // Copied for the click handler, since points_ is replaced with every showList and a
        // reference into it would dangle.
        const auto id = points_[i].id;
        auto* swatch = new PointColorSwatch(points_[i], int(i) + 1, selected == id, swatchHost_);
        swatch->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(swatch, &PointColorSwatch::clicked, this, [this, id] { session_->setSelectedPointColorID(id); });
        connect(swatch, &PointColorSwatch::customContextMenuRequested, this, [this, swatch](const QPoint& at) {
            // The position is looked up when the menu is requested; a swatch already taken off the
            // strip is not found and opens nothing.
            const auto found = std::find(swatches_.begin(), swatches_.end(), swatch);
            if (found == swatches_.end()) return;
            std::unique_ptr<QMenu> menu(makeSwatchMenu(int(found - swatches_.begin())));
            // exec returns only after the menu closes, and the chosen action may have removed this
            // swatch by then, so nothing uses it afterwards.
            menu->exec(swatch->mapToGlobal(at));
        });
        swatchLayout->addWidget(swatch);
        swatches_.push_back(swatch);
    }
}

// The menu has no parent and belongs to the caller. An index outside the list gives an empty menu.
// The actions hold the id rather than the index, so they still reach the right point colour if the
// list changes while the menu is open.
QMenu* PointColorSection::makeSwatchMenu(int index) {
    auto* menu = new QMenu;
    if (index < 0 || std::size_t(index) >= points_.size()) return menu;
    const auto id = points_[std::size_t(index)].id;
    auto* earlier = menu->addAction(tr("Move Earlier"), this, [this, id] { session_->movePointColor(id, -1); });
    earlier->setEnabled(index > 0);
    auto* later = menu->addAction(tr("Move Later"), this, [this, id] { session_->movePointColor(id, 1); });
    later->setEnabled(std::size_t(index) + 1 < points_.size());
    menu->addSeparator();
    menu->addAction(tr("Delete Point Color"), this, [this, id] { session_->deletePointColor(id); });
    return menu;
}

// Searches points_ and not the session's recipe, so the result is a valid index into the copy
// shown here. Nothing is returned without a selection or when the selected id is not in that copy.
std::optional<std::size_t> PointColorSection::selectedIndex() const {
    const auto& selected = session_->selectedPointColorID();
    if (!selected) return std::nullopt;
    const auto found = std::find_if(points_.begin(), points_.end(),
                                    [&](const PointColor& point) { return point.id == *selected; });
    if (found == points_.end()) return std::nullopt;
    return std::size_t(found - points_.begin());
}

void PointColorSection::showSelection() {
    hint_->setVisible(points_.empty());
    strip_->setVisible(!points_.empty());
    const auto& selected = session_->selectedPointColorID();
    for (auto* swatch : swatches_) swatch->setSelected(selected == swatch->point().id);
    const auto index = selectedIndex();
    if (!index) {
        editor_->hide();
        return;
    }
    // boundID_ survives hiding the editor, so returning to the same point colour needs no new
    // binding: the sliders find it by id.
    const bool newSelection = boundID_ != points_[*index].id;
    if (newSelection) bindEditor(points_[*index].id);
    refreshEditor();
    editor_->show();
    // Scrolls for a new selection only, so a mere change of values, as during a slider drag, does
    // not move the strip under the user.
    if (newSelection) strip_->ensureWidgetVisible(swatches_.at(*index), 2, 0);
}

// Gives the existing rows new sliders instead of creating new rows, so the widgets and the state
// of Refine Range stay as they are.
void PointColorSection::bindEditor(const veldra::UUID& id) {
    boundID_ = id;
    const auto& rowTable = pointColorRows();
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setSlider(pointColorSlider(session_, id, rowTable[i]));
}

void PointColorSection::refreshEditor() {
    const auto index = selectedIndex();
    if (!index) return;
    const PointColor& point = points_[*index];
    const auto picked = point.targetLinearRGB();
    originalChip_->setColor(picked);
    // A disabled point colour changes nothing in the photo, so both chips then show the picked
    // colour.
    editedChip_->setColor(point.isEnabled ? veldra::PointColorMath::apply(point, picked, picked) : picked);
    enabledBox_->setChecked(point.isEnabled);
    moveEarlier_->setEnabled(*index > 0);
    // Matches movePointColor, which ignores a move past either end: with three point colours the
    // last has index 2, and 2 + 1 < 3 fails.
    moveLater_->setEnabled(*index + 1 < points_.size());
}

} // namespace vodaz
