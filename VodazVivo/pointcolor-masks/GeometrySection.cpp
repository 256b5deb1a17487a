/*
 * Builds the geometry controls and keeps them in step with the session. User actions go straight
 * to the session, while two observed scopes and the tool signal bring changes back to the aspect
 * picker, the reset button and the crop switch. Handlers listen to signals that Qt sends for user
 * input, so showing a value does not write it again. The typed ratio is the exception to this
 * round trip: its two numbers live in the widget until they are applied.
 */
#include "VodazVivo/pointcolor-masks/GeometrySection.h"

#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "VodazVivo/panels/AdjustmentSlider.h"
#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/ObservedScope.h"
#include "VodazVivo/panels/SliderCatalogue.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

namespace {

// Serves as both key and path when the stored ratio is observed.
const auto aspectPath = VZ_KEY_PATH(veldra::EditRecipe, geometry.aspectRatio);

// A typed ratio beyond this either way makes a crop too thin to see or handle.
constexpr double largestCustomRatio = 100;

} // namespace

// Because the stored ratio is appended when it is missing, a search for it in the result always
// succeeds; showAspectRatio depends on that. A cropped 7:3 that is no standard choice would come
// last in the list.
std::vector<veldra::AspectRatio> GeometrySection::aspectItems(const veldra::AspectRatio& stored) {
    auto items = veldra::AspectRatio::standardChoices();
    if (std::find(items.begin(), items.end(), stored) == items.end()) items.push_back(stored);
    return items;
}

// Both numbers are tested before the division, so it never divides by zero.
std::optional<veldra::AspectRatio> GeometrySection::customRatio(double width, double height) {
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return std::nullopt;
    const double ratio = width / height;
    // Both ends are allowed: 1 by 100 passes, while 5 by 0.04 gives 125 and is refused. A quotient
    // that overflows to infinity fails the upper test.
    if (!(ratio >= 1 / largestCustomRatio && ratio <= largestCustomRatio)) return std::nullopt;
    return veldra::AspectRatio::ratio(width, height);
}

GeometrySection::GeometrySection(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), cropSwitch_(new QCheckBox(tr("Crop Tool"), this)),
      aspectPicker_(new QComboBox(this)), widthField_(new QLineEdit(this)), heightField_(new QLineEdit(this)),
      applyCustom_(new QPushButton(tr("Apply Custom Ratio"), this)),
      autoStraighten_(new QPushButton(tr("Auto Straighten"), this)), reset_(new QPushButton(tr("Reset Geometry"), this)),
      aspectScope_(nullptr), resetScope_(nullptr) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // 1. The crop tool.
    cropSwitch_->setToolTip(tr("Shows the whole frame with an adjustable crop rectangle (C, with the photo selected)"));
    layout->addWidget(cropSwitch_);
    // Called once for the first state and then at each tool change, so the switch also follows a
    // tool chosen elsewhere.
    const auto showTool = [this] { cropSwitch_->setChecked(session_->tool() == EditorTool::crop); };
    showTool();
    connect(session_.get(), &EditorSession::toolChanged, this, showTool);
    // Only the user's toggle sets the tool: showing another tool's change must not undo it.
    connect(cropSwitch_, &QCheckBox::clicked, this,
            [this](bool on) { session_->setTool(on ? EditorTool::crop : EditorTool::none); });

    // 2. The aspect ratio.
    const QString aspectTitle = tr("Aspect Ratio");
    auto* aspectLabel = new QLabel(aspectTitle, this);
    aspectLabel->setBuddy(aspectPicker_);
    aspectPicker_->setAccessibleName(aspectTitle);
    auto* aspectRow = new QHBoxLayout;
    aspectRow->addWidget(aspectLabel);
    aspectRow->addWidget(aspectPicker_, 1);
    layout->addLayout(aspectRow);
    // This signal comes from a user's choice and not from setCurrentIndex, so showAspectRatio can
    // set the index without writing the ratio back.
    connect(aspectPicker_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= int(aspectItems_.size())) return;
        session_->setAspectRatio(aspectItems_[std::size_t(index)]);
        // Shows what the recipe holds after the call, which may also remove a custom entry that is
        // no longer stored.
        showAspectRatio();
    });
    aspectScope_ = new ObservedScope([this] { showAspectRatio(); }, this);

    // 3. The custom ratio.
    auto* customRow = new QWidget(this);
    customRow->setAccessibleName(tr("Custom aspect ratio"));
    auto* customLayout = new QHBoxLayout(customRow);
    customLayout->setContentsMargins(0, 0, 0, 0);
    widthField_->setAccessibleName(tr("Width"));
    heightField_->setAccessibleName(tr("Height"));
    widthField_->setFixedWidth(50);
    heightField_->setFixedWidth(50);
    customLayout->addWidget(widthField_);
    customLayout->addWidget(new QLabel(QStringLiteral(":"), customRow));
    customLayout->addWidget(heightField_);
    customLayout->addWidget(applyCustom_);
    customLayout->addStretch(1);
    layout->addWidget(customRow);
    // A field takes the number when its text is a number; other text keeps the last one.
    const auto readField = [](QLineEdit* field, double& into) {
        bool ok = false;
        const double value = QLocale().toDouble(field->text().trimmed(), &ok);
        if (ok) into = value;
    };
    // The edited signal is silent for setText, so the formatted text from showCustomValues is not
    // read back as input.
    connect(widthField_, &QLineEdit::textEdited, this, [this, readField] { readField(widthField_, customWidth_); });
    connect(heightField_, &QLineEdit::textEdited, this, [this, readField] { readField(heightField_, customHeight_); });
    // Leaving the field rewrites it from the stored number. Typing "abc" over 5 therefore ends
    // with 5 in the field again.
    connect(widthField_, &QLineEdit::editingFinished, this, &GeometrySection::showCustomValues);
    connect(heightField_, &QLineEdit::editingFinished, this, &GeometrySection::showCustomValues);
    connect(applyCustom_, &QPushButton::clicked, this, &GeometrySection::applyCustomRatio);
    showCustomValues();

    // 4. Straighten.
    rows_.push_back(new AdjustmentSliderRow(
        catalogueSlider(CatalogueSlider::straighten, tr("Straighten"), session_, QStringLiteral("°")), this));
    layout->addWidget(rows_.back());

    // 5. Automatic straightening.
    autoStraighten_->setToolTip(tr("Level the horizon automatically using horizon detection"));
    connect(autoStraighten_, &QPushButton::clicked, this, [this] {
        // Runs on: the task holds the session until it ends; the notices tell the outcome.
        auto straightening = session_->autoStraighten();
    });
    layout->addWidget(autoStraighten_, 0, Qt::AlignLeft);

    // 6. Turns and flips.
    struct Turn {
        QString title;
        const char* symbol;
        QString help;
        // A plain function pointer is enough, since the functions below capture nothing and
        // receive the session as an argument.
        void (*action)(EditorSession&);
    };
    const Turn turns[] = {
        {tr("Rotate Left"), "rotate.left", tr("Rotate the photo 90° counterclockwise"),
         [](EditorSession& s) { s.rotate(-1); }},
        {tr("Rotate Right"), "rotate.right", tr("Rotate the photo 90° clockwise"),
         [](EditorSession& s) { s.rotate(1); }},
        {tr("Flip Horizontal"), "arrow.left.and.right.righttriangle.left.righttriangle.right",
         tr("Flip the photo horizontally"), [](EditorSession& s) { s.flipHorizontal(); }},
        {tr("Flip Vertical"), "arrow.up.and.down.righttriangle.up.righttriangle.down", tr("Flip the photo vertically"),
         [](EditorSession& s) { s.flipVertical(); }},
    };
    auto* turnRow = new QHBoxLayout;
    for (const auto& turn : turns) {
        auto* button = new QToolButton(this);
        button->setText(turn.title);
        button->setAccessibleName(turn.title);
        button->setIcon(platform::symbols::icon(turn.symbol));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setToolTip(turn.help);
        // The action is copied into the handler. The loop variable refers to the local table,
        // which is gone by the time a button is clicked.
        connect(button, &QToolButton::clicked, this, [this, action = turn.action] { action(*session_); });
        turnButtons_.push_back(button);
        turnRow->addWidget(button);
    }
    turnRow->addStretch(1);
    layout->addLayout(turnRow);

    // 7 and 8. Perspective.
    layout->addWidget(new QLabel(tr("Perspective"), this));
    const std::pair<CatalogueSlider, QString> perspective[] = {
        {CatalogueSlider::perspectiveVertical, tr("Vertical")},
        {CatalogueSlider::perspectiveHorizontal, tr("Horizontal")},
        {CatalogueSlider::perspectiveRotate, tr("Rotate")},
        {CatalogueSlider::perspectiveAspect, tr("Aspect")},
        {CatalogueSlider::perspectiveScale, tr("Scale")},
        {CatalogueSlider::perspectiveXOffset, tr("X Offset")},
        {CatalogueSlider::perspectiveYOffset, tr("Y Offset")},
    };
    // These rows follow the straighten row in the list, so the order of this table is also the
    // order that sliderRows() hands out.
    for (const auto& [slider, title] : perspective) {
        rows_.push_back(new AdjustmentSliderRow(catalogueSlider(slider, title, session_), this));
        layout->addWidget(rows_.back());
    }

    // 9. Reset, enabled while the geometry is not neutral.
    connect(reset_, &QPushButton::clicked, this, [this] { session_->resetGeometry(); });
    layout->addWidget(reset_, 0, Qt::AlignLeft);
    layout->addStretch(1);
    resetScope_ = new ObservedScope(
        [this] {
            // Observes the single yes or no rather than the whole geometry, under a key of its own
            // since no one recipe member holds it.
            const bool neutral = session_
                                     ->observedValue<bool>("GeometrySection.isNeutral",
                                                           [](const veldra::EditRecipe& recipe) {
                                                               return recipe.geometry.isNeutral();
                                                           })
                                     .value();
            reset_->setEnabled(!neutral);
        },
        this);
}

void GeometrySection::showAspectRatio() {
    const auto& stored = session_->observedValue(aspectPath, aspectPath).value();
    auto items = aspectItems(stored);
    // The picker is refilled only when its choices differ, which is when a custom ratio appears,
    // changes or goes. Moving between two standard ratios changes just the index.
    if (items != aspectItems_) {
        aspectItems_ = std::move(items);
        aspectPicker_->clear();
        for (const auto& item : aspectItems_) aspectPicker_->addItem(QString::fromStdString(item.label()));
    }
    // The search finds an entry in any case, because aspectItems has put the stored ratio in the
    // list.
    const auto found = std::find(aspectItems_.begin(), aspectItems_.end(), stored);
    aspectPicker_->setCurrentIndex(int(found - aspectItems_.begin()));
}

void GeometrySection::showCustomValues() {
    const QLocale locale;
    // Twelve significant digits without trailing zeros: 5 shows as "5" and 2.35 as "2.35", free of
    // the tail a binary fraction can have.
    widthField_->setText(locale.toString(customWidth_, 'g', 12));
    heightField_->setText(locale.toString(customHeight_, 'g', 12));
}

void GeometrySection::applyCustomRatio() {
    // A pair that customRatio refuses is ignored, and the stored ratio stays.
    if (const auto ratio = customRatio(customWidth_, customHeight_)) session_->setAspectRatio(*ratio);
}

void GeometrySection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The decimal sign may differ in the new locale. Writing the fields from the numbers avoids
    // reading old text by new rules.
    if (event->type() == QEvent::LocaleChange) showCustomValues();
}

} // namespace vodaz
