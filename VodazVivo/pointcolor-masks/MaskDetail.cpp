/*
 * Shows and edits one mask: its name, state, drawing tools, components, amount and adjustments.
 * MaskDetail observes single values of the mask by its id and passes the component list on to one
 * ComponentRow per component, which keeps its own copy of that component. User input goes back
 * through the session, where the mask and component are looked up by id again, so a control may
 * outlive the thing it edits. Slider drags write in place without a label, and the commit at their
 * end names the history step. Brush settings belong to the session and not to the mask.
 */
#include "VodazVivo/pointcolor-masks/MaskDetail.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/HueDialView.h"
#include "VodazVivo/panels/ObservedScope.h"
#include "VodazVivo/panels/SliderCatalogue.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

namespace {

using veldra::MaskComponent;
using veldra::MaskOperation;
using veldra::MaskShape;

// The position in this array is the shared index of the operation picker's items and of the
// buttons for new shapes. Changing the order changes both together.
constexpr MaskOperation operations[] = {MaskOperation::add, MaskOperation::subtract, MaskOperation::intersect};

QString operationTitle(MaskOperation operation) {
    switch (operation) {
    case MaskOperation::add: return QCoreApplication::translate("MaskDetail", "Add");
    case MaskOperation::subtract: return QCoreApplication::translate("MaskDetail", "Subtract");
    case MaskOperation::intersect: return QCoreApplication::translate("MaskDetail", "Intersect");
    }
    return {};
}

// The commit of a mask control's gesture: "Mask <label>", then the standard end.
std::function<void(const std::string&)> maskCommit(const std::shared_ptr<EditorSession>& session) {
    // Wraps the usual commit so that only the label differs: "Exposure +0.30" reaches history as
    // "Mask Exposure +0.30".
    return [commit = AdjustmentSlider::commitAction(session)](const std::string& label) {
        //: A history step for a mask slider whose argument is a slider step such as Exposure +0.30
        const QString step = QCoreApplication::translate("AdjustmentSlider", "Mask %1");
        commit(step.arg(QString::fromStdString(label)).toStdString());
    };
}

// The component with the id in the mask with the id, as the recipe holds it now.
const MaskComponent* findComponent(const veldra::EditRecipe& recipe, const veldra::UUID& maskID,
                                   const veldra::UUID& componentID) {
    for (const auto& mask : recipe.masks) {
        if (mask.id != maskID) continue;
        for (const auto& component : mask.components)
            if (component.id == componentID) return &component;
        // Once the mask is found, no other mask is searched for the component.
        return nullptr;
    }
    return nullptr;
}

// Observes one member of one mask. The key joins the mask's id with the member's name, so two
// members or two masks do not share an entry.
template <typename T>
ObservedRecipeValue<std::optional<T>>& observedMaskValue(EditorSession& session, const veldra::UUID& id,
                                                         const char* name, T veldra::LocalMask::*field) {
    return session.observedValue<std::optional<T>>(MaskValueKey(id, name),
                                                   [id, field](const veldra::EditRecipe& recipe) -> std::optional<T> {
                                                       for (const auto& mask : recipe.masks)
                                                           if (mask.id == id) return mask.*field;
                                                       // The mask may be gone while its controls still
                                                       // exist. An empty value says so, and the callers
                                                       // choose what to show then.
                                                       return std::nullopt;
                                                   });
}

} // namespace

const char* symbolName(MaskDrawingKind kind) {
    switch (kind) {
    case MaskDrawingKind::linearGradient: return "rectangle.tophalf.inset.filled";
    case MaskDrawingKind::radialGradient: return "circle.dashed";
    case MaskDrawingKind::brush: return "paintbrush.pointed";
    }
    return "";
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // A palette role instead of a fixed colour lets the caption follow the widget's theme.
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}

// --- BrushControls ---

BrushControls::BrushControls(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), erase_(new QCheckBox(tr("Erase (or hold Alt)"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    struct Setting {
        QString title;
        // The slider shows the member times `scale`, and a write divides by it again. Size uses
        // 100, so its default of 8 on the slider is 0.08 in the brush settings.
        double BrushSettings::*field;
        double scale;
        AdjustmentSlider::Range range;
        double defaultValue;
        int decimals;
    };
    const Setting settings[] = {
        {tr("Size"), &BrushSettings::size, 100, {0.5, 40}, 8, 1},
        {tr("Feather"), &BrushSettings::feather, 1, {0, 100}, 60, 0},
        {tr("Flow"), &BrushSettings::flow, 1, {1, 100}, 50, 0},
        {tr("Density"), &BrushSettings::density, 1, {1, 100}, 100, 0},
    };
    for (const auto& setting : settings) {
        AdjustmentSlider slider;
        slider.title = setting.title;
        slider.value = {
            [this, field = setting.field, scale = setting.scale] { return session_->brush().*field * scale; },
            [this, field = setting.field, scale = setting.scale](double value) {
                // Changes one member of a fresh copy and hands the whole back, so the other
                // settings keep the values they have now.
                auto brush = session_->brush();
                brush.*field = value / scale;
                session_->setBrush(brush);
            }};
        slider.range = setting.range;
        slider.defaultValue = setting.defaultValue;
        slider.decimals = setting.decimals;
        // Begin and commit do nothing because brush settings are not part of the recipe: a drag
        // here opens no gesture and leaves no history step.
        slider.onBegin = [] {};
        slider.onCommit = [](const std::string&) {};
        rows_.push_back(new AdjustmentSliderRow(std::move(slider), this));
        layout->addWidget(rows_.back());
    }
    layout->addWidget(erase_);
    // Listens to the user's click; setChecked in showBrush does not send it, so showing the state
    // causes no write.
    connect(erase_, &QCheckBox::clicked, this, [this](bool on) {
        auto brush = session_->brush();
        brush.erase = on;
        session_->setBrush(brush);
    });
    // The brush is session state outside the recipe, so the rows are refreshed by hand whenever
    // the session reports a change.
    const auto showBrush = [this] {
        for (auto* row : rows_) row->scope().refresh();
        erase_->setChecked(session_->brush().erase);
    };
    showBrush();
    connect(session_.get(), &EditorSession::brushChanged, this, showBrush);
}

// --- ComponentRow ---

ComponentRow::ComponentRow(std::shared_ptr<EditorSession> session, veldra::UUID maskID, MaskComponent component,
                           bool isFirst, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), maskID_(maskID), component_(std::move(component)),
      kind_(new QLabel(QString::fromStdString(component_.shape.kindName()), this)),
      invert_(new QCheckBox(tr("Invert"), this)), remove_(new QToolButton(this)) {
    // The layout must exist before the switch below, since addShapeRow appends to it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // 1. Kind, operation, inversion and removal.
    QFont headline = kind_->font();
    headline.setBold(true);
    kind_->setFont(headline);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(kind_);
    header->addStretch(1);
    // The handlers carry the id and search for it at the time of the edit. A position or pointer
    // could belong to another component by then.
    const auto componentID = component_.id;
    // The first component has nothing before it to combine with and gets no picker, so
    // `operation_` needs a test before use, as in showComponent.
    if (!isFirst) {
        operation_ = new QComboBox(this);
        operation_->setAccessibleName(tr("Operation"));
        operation_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        for (const auto op : operations) operation_->addItem(operationTitle(op));
        header->addWidget(operation_);
        connect(operation_, &QComboBox::activated, this, [this, componentID](int index) {
            if (index < 0 || index >= int(std::size(operations))) return;
            const auto op = operations[index];
            //: History step
            session_->updateMask(maskID_, tr("Mask Operation").toStdString(), false,
                                 [componentID, op](veldra::LocalMask& mask) {
                                     // If the component has gone in the meantime, nothing matches
                                     // and the mask keeps its components unchanged.
                                     for (auto& c : mask.components)
                                         if (c.id == componentID) c.operation = op;
                                 });
        });
    }
    header->addWidget(invert_);
    connect(invert_, &QCheckBox::clicked, this, [this, componentID](bool on) {
        //: History step
        session_->updateMask(maskID_, tr("Invert Mask").toStdString(), false,
                             [componentID, on](veldra::LocalMask& mask) {
                                 for (auto& c : mask.components)
                                     if (c.id == componentID) c.inverted = on;
                             });
    });
    remove_->setIcon(platform::symbols::icon("minus.circle"));
    remove_->setText(tr("Remove Component"));
    remove_->setAccessibleName(remove_->text());
    remove_->setToolTip(tr("Remove this component"));
    remove_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    remove_->setAutoRaise(true);
    header->addWidget(remove_);
    connect(remove_, &QToolButton::clicked, this, [this, componentID] {
        session_->updateMask(
            maskID_, tr("Remove Mask Component").toStdString(), false, [componentID](veldra::LocalMask& mask) {
                // Removal alters the list of ids, which makes MaskDetail::showComponents build new
                // rows; this row is then on its way out.
                std::erase_if(mask.components, [&](const MaskComponent& c) { return c.id == componentID; });
            });
    });
    layout->addLayout(header);

    // 2. The shape's own controls.
    using Kind = MaskShape::Kind;
    // The controls are chosen once, from the kind the component has now. showComponent refreshes
    // them but does not replace them, so a component must keep its kind for as long as it keeps
    // its id.
    switch (component_.shape.kind()) {
    case Kind::linearGradient:
        shapeText_ = captionLabel(tr("Drag the handles on the photo to move the gradient."), this);
        break;
    case Kind::radialGradient:
        addShapeRow(
            tr("Feather"), [](const MaskShape& s) { return s.as<MaskShape::RadialGradient>()->feather; },
            [](const MaskShape& s, double v) {
                // Copies the whole shape and changes one member, so the gradient's position and
                // size stay as they are.
                auto shape = *s.as<MaskShape::RadialGradient>();
                shape.feather = v;
                return MaskShape(shape);
            },
            {0, 100}, 0);
        break;
    case Kind::brush: shapeText_ = captionLabel(strokesText(), this); break;
    case Kind::luminanceRange: {
        using Range = MaskShape::LuminanceRange;
        // Builds a row for one member, stored as a fraction where `scale` is 100: 25 on the Lower
        // slider is stored as 0.25. Feather has scale 1 and is stored as shown.
        const auto row = [this](QString title, double Range::*field, double scale, double reset) {
            addShapeRow(
                std::move(title), [field, scale](const MaskShape& s) { return s.as<Range>()->*field * scale; },
                [field, scale](const MaskShape& s, double v) {
                    auto shape = *s.as<Range>();
                    shape.*field = v / scale;
                    return MaskShape(shape);
                },
                {0, 100}, reset);
        };
        row(tr("Lower"), &Range::lower, 100, 0);
        row(tr("Upper"), &Range::upper, 100, upperReset);
        row(tr("Feather"), &Range::feather, 1, 0);
        break;
    }
    case Kind::colorRange: {
        using Range = MaskShape::ColorRange;
        hue_ = new HueDialView(tr("Hue"),
                               {[this] { return component_.shape.as<Range>()->hue; },
                                [this](double v) {
                                    // Starts from the row's current copy of the shape, so a hue
                                    // change keeps the range, saturation and feather set before
                                    // it.
                                    auto shape = *component_.shape.as<Range>();
                                    shape.hue = v;
                                    writeShape(shape);
                                }},
                               1, std::nullopt, AdjustmentSlider::beginAction(session_), maskCommit(session_),
                               session_->clock(), this);
        layout->addWidget(hue_);
        // Like the helper for luminance, but with a range per row, because the hue range runs from
        // 5 to 180 and cannot be closed to nothing.
        const auto row = [this](QString title, double Range::*field, double scale, AdjustmentSlider::Range range,
                                double reset) {
            addShapeRow(
                std::move(title), [field, scale](const MaskShape& s) { return s.as<Range>()->*field * scale; },
                [field, scale](const MaskShape& s, double v) {
                    auto shape = *s.as<Range>();
                    shape.*field = v / scale;
                    return MaskShape(shape);
                },
                range, reset);
        };
        row(tr("Hue Range"), &Range::hueRange, 1, {5, 180}, hueRangeReset);
        row(tr("Min. Saturation"), &Range::minimumSaturation, 100, {0, 100}, 0);
        row(tr("Feather"), &Range::feather, 1, {0, 100}, 0);
        break;
    }
    case Kind::sky:
        shapeText_ = captionLabel(
            tr("Sky found by region growing on color, texture and connectivity to the top of the frame."), this);
        break;
    case Kind::subject:
        shapeText_ = captionLabel(tr("Subject found with OpenCV foreground segmentation."), this);
        break;
    }
    // Shapes with sliders or a dial have no caption, so the pointer is tested first.
    if (shapeText_) layout->addWidget(shapeText_);
    // Fills the controls through the same path as later updates, so the first state needs no code
    // of its own.
    showComponent(component_);
}

void ComponentRow::addShapeRow(QString title, std::function<double(const MaskShape&)> read,
                               std::function<MaskShape(const MaskShape&, double)> replace,
                               AdjustmentSlider::Range range, double reset) {
    // Reads and writes go through `component_`, not through a value captured now, so the row keeps
    // working after showComponent replaces the copy.
    auto slider =
        AdjustmentSlider::wired(std::move(title), session_,
                                {[this, read] { return read(component_.shape); },
                                 [this, replace](double v) { writeShape(replace(component_.shape, v)); }},
                                range, reset, 0);
    // Replaces the commit that `wired` supplied, so that the history step carries the mask prefix.
    slider.onCommit = maskCommit(session_);
    shapeRows_.push_back(new AdjustmentSliderRow(std::move(slider), this));
    // The cast relies on the constructor having installed a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->addWidget(shapeRows_.back());
}

void ComponentRow::writeShape(MaskShape shape) {
    // A write to a component or mask that is gone does nothing, not even a preview.
    const auto* stored = findComponent(session_->recipe(), maskID_, component_.id);
    // An equal shape is dropped so that a drag resting on one value makes no further updates, and
    // a shape with a number that is not finite does not reach the recipe.
    if (!stored || stored->shape == shape || !veldra::hasFiniteNumbers(shape)) return;
    // Shown at once, so the gesture's next read and its commit see the written value.
    component_.shape = shape;
    // The empty label and `true` mark this as a write within a gesture; the commit set in
    // addShapeRow, or given to the hue dial, supplies the label at the end.
    session_->updateMask(maskID_, {}, true, [id = component_.id, &shape](veldra::LocalMask& mask) {
        for (auto& c : mask.components)
            if (c.id == id) c.shape = shape;
    });
}

QString ComponentRow::strokesText() const {
    const auto* brush = component_.shape.as<MaskShape::Brush>();
    //: Number of brush strokes in a mask
    return tr("%1 strokes").arg(brush ? qsizetype(brush->strokes.size()) : 0);
}

// Replaces the row's copy and shows it. MaskDetail calls this whenever the component list changes
// but its ids do not, which includes changes this row wrote itself.
void ComponentRow::showComponent(MaskComponent component) {
    component_ = std::move(component);
    // The assignment above comes first because the sliders and the dial read their values from
    // `component_` when they refresh.
    if (operation_) {
        const auto found = std::find(std::begin(operations), std::end(operations), component_.operation);
        operation_->setCurrentIndex(int(found - std::begin(operations)));
    }
    invert_->setChecked(component_.inverted);
    for (auto* row : shapeRows_) row->scope().refresh();
    if (hue_) hue_->refresh();
    // Strokes are added on the photo and not in this row, so their count has to be written again
    // at each update.
    if (component_.shape.kind() == MaskShape::Kind::brush) shapeText_->setText(strokesText());
}

// --- MaskDetail ---

MaskDetail::MaskDetail(std::shared_ptr<EditorSession> session, veldra::UUID maskID, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), maskID_(maskID), name_(new QLineEdit(this)),
      enabled_(new QCheckBox(tr("Enabled"), this)), overlay_(new QCheckBox(tr("Show Overlay"), this)),
      drawing_(new QWidget(this)), draw_(new QComboBox(drawing_)), brush_(new BrushControls(session_, drawing_)),
      componentsBox_(new QWidget(this)), delete_(new QPushButton(tr("Delete Mask"), this)) {
    // The sections are added from top to bottom, and most of them start by showing the present
    // state before they follow changes.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // 1. The name.
    const QString nameTitle = tr("Name");
    name_->setPlaceholderText(nameTitle);
    name_->setAccessibleName(nameTitle);
    auto* nameRow = new QHBoxLayout;
    auto* nameLabel = new QLabel(nameTitle, this);
    nameLabel->setBuddy(name_);
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(name_, 1);
    layout->addLayout(nameRow);
    connect(name_, &QLineEdit::returnPressed, this, &MaskDetail::commitName);
    // Enter sends both signals, so commitName can run twice for one edit. Once showName has taken
    // over the new name, the second run finds nothing changed and returns early.
    connect(name_, &QLineEdit::editingFinished, this, &MaskDetail::commitName);
    new ObservedScope([this] { showName(); }, this);

    // 2. Enabled.
    layout->addWidget(enabled_);
    connect(enabled_, &QCheckBox::clicked, this, [this](bool on) {
        session_->setMaskEnabled(maskID_, on, (on ? tr("Enable Mask") : tr("Disable Mask")).toStdString(), false);
    });
    new ObservedScope(
        [this] {
            enabled_->setChecked(observedMaskValue(*session_, maskID_, "isEnabled", &veldra::LocalMask::isEnabled)
                                     .value()
                                     .value_or(true));
        },
        this);

    // 3. Show Overlay.
    layout->addWidget(overlay_);
    connect(overlay_, &QCheckBox::clicked, this, [this](bool on) { session_->setShowMaskOverlay(on); });
    // The overlay switch is session state, so it follows a session signal instead of an observed
    // recipe value.
    const auto showOverlay = [this] { overlay_->setChecked(session_->showMaskOverlay()); };
    showOverlay();
    connect(session_.get(), &EditorSession::showMaskOverlayChanged, this, showOverlay);

    // 4. Drawing on the photo, while the mask tool is on.
    auto* drawingLayout = new QVBoxLayout(drawing_);
    drawingLayout->setContentsMargins(0, 0, 0, 0);
    drawingLayout->setSpacing(8);
    const QString drawTitle = tr("Draw");
    draw_->setAccessibleName(drawTitle);
    for (const auto kind : maskDrawingKinds)
        draw_->addItem(platform::symbols::icon(symbolName(kind)), QString::fromStdString(title(kind)));
    auto* drawRow = new QHBoxLayout;
    drawRow->addWidget(new QLabel(drawTitle, drawing_));
    drawRow->addWidget(draw_, 1);
    drawingLayout->addLayout(drawRow);
    connect(draw_, &QComboBox::activated, this, [this](int index) {
        // The item position is looked up in `maskDrawingKinds`, while showDrawing uses the number
        // of the enum value as position. The two agree as long as the array keeps the order of the
        // enum.
        if (index >= 0 && index < int(std::size(maskDrawingKinds)))
            session_->setMaskDrawingKind(maskDrawingKinds[index]);
    });
    const QString newShapesTitle = tr("New Shapes");
    auto* newShapesRow = new QHBoxLayout;
    newShapesRow->setSpacing(0);
    newShapesRow->addWidget(new QLabel(newShapesTitle, drawing_));
    newShapesRow->addStretch(1);
    // A button group is exclusive by default, so checking one operation unchecks the others.
    auto* group = new QButtonGroup(this);
    for (const auto op : operations) {
        auto* button = new QToolButton(drawing_);
        button->setText(operationTitle(op));
        button->setAccessibleName(newShapesTitle + QStringLiteral(": ") + button->text());
        button->setCheckable(true);
        group->addButton(button);
        newShapesRow->addWidget(button);
        newShapes_.push_back(button);
        connect(button, &QToolButton::clicked, this, [this, op] { session_->setNewComponentOperation(op); });
    }
    drawingLayout->addLayout(newShapesRow);
    drawingLayout->addWidget(brush_);
    layout->addWidget(drawing_);
    connect(session_.get(), &EditorSession::toolChanged, this, &MaskDetail::showDrawing);
    connect(session_.get(), &EditorSession::maskDrawingKindChanged, this, &MaskDetail::showDrawing);
    connect(session_.get(), &EditorSession::newComponentOperationChanged, this, &MaskDetail::showDrawing);
    showDrawing();

    // 5. The components.
    auto* componentsLayout = new QVBoxLayout(componentsBox_);
    componentsLayout->setContentsMargins(0, 0, 0, 0);
    componentsLayout->setSpacing(12);
    layout->addWidget(componentsBox_);
    // This scope observes the component list alone, so a change of name or amount does not pass
    // through the rows.
    new ObservedScope([this] { showComponents(); }, this);

    // 6. The amount: written in place during the drag, one step at its end.
    const auto id = maskID_;
    amount_ = new AdjustmentSliderRow(
        AdjustmentSlider::wired(tr("Mask Amount"), session_,
                                {[this] {
                                     return observedMaskValue(*session_, maskID_, "amount", &veldra::LocalMask::amount)
                                         .value()
                                         .value_or(100);
                                 },
                                 [this, id](double v) {
                                     const auto stored = EditorSession::maskValue(
                                         session_->recipe(), id, VZ_KEY_PATH(veldra::LocalMask, amount));
                                     // Nothing is written for a mask that is gone or for the
                                     // amount already stored.
                                     if (!stored || *stored == v) return;
                                     session_->updateMask(id, {}, true,
                                                          [v](veldra::LocalMask& mask) { mask.amount = v; });
                                 }},
                                {0, 100}, 100, 0),
        this);
    layout->addWidget(amount_);

    // 7 and 8. The adjustments.
    layout->addWidget(new QLabel(tr("Adjustments"), this));
    // Indexed by the number of the slider's enum value, not by its place in the catalogue. The
    // titles must stay in the order of the enum, or rows would carry the wrong names.
    const QString titles[] = {tr("Exposure"),   tr("Contrast"),  tr("Highlights"),  tr("Shadows"),
                              tr("Whites"),     tr("Blacks"),    tr("Temperature"), tr("Tint"),
                              tr("Saturation"), tr("Sharpness"), tr("Clarity"),     tr("Dehaze")};
    for (const auto& entry : maskCatalogueEntries()) {
        adjustments_.push_back(new AdjustmentSliderRow(
            AdjustmentSlider::maskSlider(entry.slider, titles[int(entry.slider)], session_, maskID_), this));
        layout->addWidget(adjustments_.back());
    }

    // 9. Delete.
    QPalette destructive = delete_->palette();
    destructive.setColor(QPalette::ButtonText, QColor(0xd7, 0x30, 0x27));
    delete_->setPalette(destructive);
    connect(delete_, &QPushButton::clicked, this, [this] { session_->deleteMask(maskID_); });
    layout->addWidget(delete_, 0, Qt::AlignLeft);
}

// Qt destroys the child widgets in the base class destructor, after the members of this class are
// gone. A commit arriving then would run on a half-destroyed object, so both connections from the
// field end here.
MaskDetail::~MaskDetail() {
    // The field loses its focus while it is destroyed: that is no commit.
    QObject::disconnect(name_, nullptr, this, nullptr);
}

// Compares the field with the name it last showed. If "Sky" was shown and the field reads "Sky at
// du", the user is typing and the text stays; if it still reads "Sky", it takes the new name.
void MaskDetail::showName() {
    const QString name = QString::fromStdString(
        observedMaskValue(*session_, maskID_, "name", &veldra::LocalMask::name).value().value_or(std::string()));
    // An edit in progress is left alone; a field showing the old name follows the new one.
    if (name_->text() == shownName_) name_->setText(name);
    // Remembered even when the field was left alone, so an edit that is later given up falls back
    // to the newest name.
    shownName_ = name;
}

void MaskDetail::commitName() {
    // Spaces at the ends are cut before the comparison, so adding only such spaces is no rename.
    const QString typed = name_->text().trimmed();
    if (typed.isEmpty() || typed == shownName_ ||
        !EditorSession::maskValue(session_->recipe(), maskID_, VZ_KEY_PATH(veldra::LocalMask, name))) {
        // An empty or unchanged name, or a mask that is gone, puts the last known name back and
        // makes no history step.
        name_->setText(shownName_);
        return;
    }
    name_->setText(typed);
    session_->renameMask(maskID_, typed.toStdString(), tr("Rename Mask").toStdString(), false);
}

// Reads the three session values afresh at any of the three signals, so it does not matter which
// of them changed or in what order.
void MaskDetail::showDrawing() {
    drawing_->setVisible(session_->tool() == EditorTool::mask);
    const auto kind = session_->maskDrawingKind();
    draw_->setCurrentIndex(int(kind));
    brush_->setVisible(kind == MaskDrawingKind::brush);
    const auto op = session_->newComponentOperation();
    // Works by position, since the buttons were made from `operations` in that order.
    for (std::size_t i = 0; i < newShapes_.size(); ++i) newShapes_[i]->setChecked(operations[i] == op);
}

void MaskDetail::showComponents() {
    const auto& components =
        observedMaskValue(*session_, maskID_, "components", &veldra::LocalMask::components).value();
    // Lives for the whole program, so the reference below stays valid when the mask is gone and
    // the list is empty.
    static const std::vector<MaskComponent> none;
    const auto& list = components ? *components : none;
    // The form with both ends also compares the lengths, so an added, removed or reordered
    // component counts as a difference.
    const bool sameIDs =
        std::equal(list.begin(), list.end(), rows_.begin(), rows_.end(),
                   [](const MaskComponent& c, const ComponentRow* row) { return c.id == row->component().id; });
    if (sameIDs) {
        // Keeping the widgets matters during a drag: the slider's own write comes back through
        // here, and a rebuild would destroy the slider under the pointer.
        for (std::size_t i = 0; i < list.size(); ++i) rows_[i]->showComponent(list[i]);
        return;
    }
    for (auto* row : rows_) {
        // Deletion waits for the event loop, so the old row is hidden now to avoid showing it
        // beside the new ones. It cannot be deleted at once, because this may run inside a click
        // on the row's own remove button.
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    ++componentBuilds_;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The first position is decided anew at each build. When the first component is removed,
        // the next one becomes first and loses its operation picker.
        rows_.push_back(new ComponentRow(session_, maskID_, list[i], i == 0, componentsBox_));
        componentsBox_->layout()->addWidget(rows_.back());
        // Qt does not show a child by itself when it is created after its parent became visible.
        rows_.back()->show();
    }
}

} // namespace vodaz
