/*
 * Builds a mode picker over two pages, of which setMode shows one at a time, and fills the point
 * page with a channel's editor and the parametric page with a preview and sliders. Picker clicks
 * and outside callers both go through setMode and setChannel, which also move the picker and so
 * can be entered again from its signal. Mode and channel stay in this widget, while presets, the
 * editor and the sliders work on the session.
 */
#include "VodazVivo/panels/ToneCurveSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/CurveViews.h"
#include "VodazVivo/panels/ObservedScope.h"
#include "VodazVivo/panels/SliderCatalogue.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

using veldra::CurveChannel;

// The order here is the order of the tabs, and a tab's index is turned back into a mode through
// this array.
constexpr ToneCurveSection::CurveMode modes[] = {ToneCurveSection::CurveMode::parametric,
                                                 ToneCurveSection::CurveMode::point};
// The channel picker starts on its first tab and the constructor does not move it, so this list
// has to begin with the initial value of channel_ for picker and editor to agree.
constexpr auto channels = veldra::allCases<CurveChannel>();

const auto toneCurvePath = VZ_KEY_PATH(veldra::EditRecipe, toneCurve);

QTabBar* segmentedPicker(const QString& name, QWidget* parent) {
    auto* picker = new QTabBar(parent);
    picker->setExpanding(true);
    picker->setDrawBase(false);
    picker->setAccessibleName(name);
    return picker;
}

// A titled row holding the picker.
QHBoxLayout* pickerRow(const QString& title, QTabBar* picker, QWidget* parent) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(title, parent);
    label->setBuddy(picker);
    row->addWidget(label);
    row->addWidget(picker, 1);
    return row;
}

} // namespace

QString ToneCurveSection::title(CurveMode mode) {
    switch (mode) {
    //: Tone curve mode
    case CurveMode::parametric: return tr("Parametric");
    //: Tone curve mode
    case CurveMode::point: return tr("Point");
    }
    // Reached only by a value outside the enumeration. Without a default label, compilers can warn
    // when a new mode has no case.
    return {};
}

ToneCurveSection::ToneCurveSection(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), modePicker_(segmentedPicker(tr("Curve"), this)),
      channelPicker_(nullptr), presetButton_(nullptr), pointPage_(new QWidget(this)), pointLayout_(nullptr),
      editor_(nullptr), parametricPage_(new QWidget(this)), preview_(nullptr), previewScope_(nullptr) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // 1. The mode.
    for (const auto mode : modes) modePicker_->addTab(title(mode));
    layout->addLayout(pickerRow(tr("Curve"), modePicker_, this));
    // Connected after the tabs are added: QTabBar selects the first tab as it is added, and that
    // signal would replace the initial point mode with parametric. The range check covers the -1
    // sent when no tab is current.
    connect(modePicker_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index < int(std::size(modes))) setMode(modes[index]);
    });

    // 2. Point mode: channel, editor, presets and the hint.
    pointLayout_ = new QVBoxLayout(pointPage_);
    pointLayout_->setContentsMargins(0, 0, 0, 0);
    pointLayout_->setSpacing(8);
    channelPicker_ = segmentedPicker(tr("Channel"), pointPage_);
    for (const auto channel : channels) channelPicker_->addTab(CurveEditor::channelTitle(channel));
    pointLayout_->addLayout(pickerRow(tr("Channel"), channelPicker_, pointPage_));
    connect(channelPicker_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index < int(channels.size())) setChannel(channels[std::size_t(index)]);
    });
    editor_ = new CurveEditorView(session_, channel_, pointPage_);
    pointLayout_->addWidget(editor_);

    presetButton_ = new QToolButton(pointPage_);
    presetButton_->setText(tr("Preset"));
    presetButton_->setPopupMode(QToolButton::InstantPopup);
    auto* presets = new QMenu(presetButton_);
    for (const auto preset : veldra::allCases<veldra::ToneCurve::Preset>()) {
        // The preset is captured by value for each action, but channel_ is read on the click, so a
        // preset applies to the channel selected at that moment.
        presets->addAction(QString::fromStdString(veldra::title(preset)), this,
                           [this, preset] { session_->applyToneCurvePreset(preset, channel_); });
    }
    presetButton_->setMenu(presets);
    auto* hint = new QLabel(tr("Click to add a point · drag to move · double-click to remove"), pointPage_);
    QFont caption = hint->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    hint->setFont(caption);
    hint->setForegroundRole(QPalette::PlaceholderText);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* presetRow = new QHBoxLayout;
    presetRow->addWidget(presetButton_);
    presetRow->addStretch(1);
    presetRow->addWidget(hint, 1);
    pointLayout_->addLayout(presetRow);
    layout->addWidget(pointPage_);

    // 3. Parametric mode: the whole curve and its seven sliders.
    auto* parametricLayout = new QVBoxLayout(parametricPage_);
    parametricLayout->setContentsMargins(0, 0, 0, 0);
    parametricLayout->setSpacing(10);
    preview_ = new CurvePreview(parametricPage_);
    parametricLayout->addWidget(preview_);
    // The preview gets the entire tone curve, not one slider's value, so preview_ must exist
    // before this scope is made.
    previewScope_ = new ObservedScope(
        [this] { preview_->setCurve(session_->observedValue(toneCurvePath, toneCurvePath).value()); }, this);
    const std::pair<CatalogueSlider, QString> sliders[] = {
        {CatalogueSlider::curveHighlights, tr("Highlights")}, {CatalogueSlider::curveLights, tr("Lights")},
        {CatalogueSlider::curveDarks, tr("Darks")},           {CatalogueSlider::curveShadows, tr("Shadows")},
        {CatalogueSlider::shadowSplit, tr("Shadow Split")},   {CatalogueSlider::midtoneSplit, tr("Midtone Split")},
        {CatalogueSlider::highlightSplit, tr("Highlight Split")},
    };
    // parametricPage_ owns the rows; rows_ only lists them, in the order shown.
    for (const auto& [slider, sliderTitle] : sliders) {
        rows_.push_back(new AdjustmentSliderRow(catalogueSlider(slider, sliderTitle, session_), parametricPage_));
        parametricLayout->addWidget(rows_.back());
    }
    layout->addWidget(parametricPage_);
    layout->addStretch(1);

    // Point mode has index 1 and the picker stands at 0, so this already calls setMode through the
    // signal. The direct call below is for a starting mode at index 0, where no signal would come
    // and neither page would be hidden.
    modePicker_->setCurrentIndex(int(std::find(std::begin(modes), std::end(modes), mode_) - std::begin(modes)));
    setMode(mode_);
}

void ToneCurveSection::setMode(CurveMode mode) {
    mode_ = mode;
    const int index = int(std::find(std::begin(modes), std::end(modes), mode) - std::begin(modes));
    // Moving the picker calls setMode again with the same mode. That inner call finds the index
    // equal and stops there, so the recursion is one level deep.
    if (modePicker_->currentIndex() != index) modePicker_->setCurrentIndex(index);
    pointPage_->setVisible(mode == CurveMode::point);
    parametricPage_->setVisible(mode == CurveMode::parametric);
}

void ToneCurveSection::setChannel(CurveChannel channel) {
    const int index = int(std::find(channels.begin(), channels.end(), channel) - channels.begin());
    // This must come before the comparison below. When code changes the channel, moving the picker
    // enters setChannel again, and the inner call replaces the editor; back here channel_ already
    // matches, so the editor is not replaced twice. After a click the index is already right and
    // the first call does the work.
    if (channelPicker_->currentIndex() != index) channelPicker_->setCurrentIndex(index);
    if (channel == channel_) return;
    channel_ = channel;
    // The editor's channel is fixed: a new channel gets a new editor in its place.
    auto* replacement = new CurveEditorView(session_, channel_, pointPage_);
    // replaceWidget hands back the old layout item, which the caller must delete, but leaves the
    // old widget alive, so that is deleted separately. A pointer taken earlier from curveEditor()
    // is invalid from then on.
    delete pointLayout_->replaceWidget(editor_, replacement);
    delete editor_;
    editor_ = replacement;
}

} // namespace vodaz
