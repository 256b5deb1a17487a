/*
 * Shows the state of automatic sky and subject selection and runs the Masks panel: tool switch,
 * add menu, mask picker and the selected mask's detail. Controls write to the session only, and
 * the widgets are refreshed from its signals and its observed mask summaries, so a change made
 * elsewhere takes the same path as a click here. The picker and the detail both work from one
 * cached list of summaries, which has to be updated before either is refreshed. The detail is
 * replaced only when the selected mask's id changes, not when its values do.
 */
#include "VodazVivo/pointcolor-masks/MasksPanel.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "VodazVivo/panels/ObservedScope.h"
#include "VodazVivo/pointcolor-masks/MaskDetail.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

SegmentationBadge::SegmentationBadge(Kind kind, QWidget* parent)
    : QWidget(parent), kind_(kind), busy_(new QProgressBar(this)), text_(new QLabel(this)), warning_(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // Equal minimum and maximum turn the bar into a busy indicator, as no progress figure is
    // available.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(28, 8);
    QFont font = text_->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    text_->setFont(font);
    text_->setText(kind == Kind::sky ? tr("Finding sky…") : tr("Finding subject…"));
    warning_->setPixmap(platform::symbols::icon("exclamationmark.triangle").pixmap(16, 16));
    layout->addWidget(busy_);
    layout->addWidget(text_);
    layout->addWidget(warning_);
    // Idle is neither running nor unavailable, so the badge starts hidden.
    showState(SegmentationState::idle());
}

// Running shows the bar and text, unavailable shows the warning icon, and any other state hides
// the whole badge. The running text depends only on the badge's kind, so the constructor sets it
// once.
void SegmentationBadge::showState(const SegmentationState& state) {
    const bool running = state.kind() == SegmentationState::Kind::running;
    const bool unavailable = state.kind() == SegmentationState::Kind::unavailable;
    busy_->setVisible(running);
    text_->setVisible(running);
    warning_->setVisible(unavailable);
    const QString reason = QString::fromStdString(state.reason());
    // The icon has no text of its own, so the reason is given as tool tip and accessible name.
    // Both are emptied in other states so that an old reason does not linger.
    warning_->setToolTip(unavailable ? reason : QString());
    warning_->setAccessibleName(!unavailable ? QString()
                                : kind_ == SegmentationBadge::Kind::sky
                                    ? tr("Sky selection unavailable: %1").arg(reason)
                                    : tr("Subject selection unavailable: %1").arg(reason));
    setVisible(running || unavailable);
}

MasksPanel::MasksPanel(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), toolSwitch_(new QCheckBox(tr("Mask Tool"), this)),
      addMask_(new QToolButton(this)), menu_(new QMenu(addMask_)),
      skyBadge_(new SegmentationBadge(SegmentationBadge::Kind::sky, this)),
      subjectBadge_(new SegmentationBadge(SegmentationBadge::Kind::subject, this)), pickerRow_(new QWidget(this)),
      picker_(new QComboBox(pickerRow_)), detailSlot_(new QWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // 1. The mask tool.
    toolSwitch_->setToolTip(
        tr("Shows the full frame and lets you draw gradients and brush strokes (M, with the photo selected)"));
    layout->addWidget(toolSwitch_);
    // The session owns the tool state and the check box mirrors it. This runs once by hand for the
    // starting state, then on each toolChanged.
    const auto showTool = [this] { toolSwitch_->setChecked(session_->tool() == EditorTool::mask); };
    showTool();
    connect(session_.get(), &EditorSession::toolChanged, this, showTool);
    // clicked is emitted for user clicks but not for setChecked(), so showTool cannot loop back
    // into the session.
    connect(toolSwitch_, &QCheckBox::clicked, this, [this](bool on) {
        // Toggling is relative, so it is done only when the box and the session disagree;
        // otherwise a click could switch the tool the wrong way.
        if (on != (session_->tool() == EditorTool::mask)) session_->toggleTool(EditorTool::mask);
        // Read back from the session, in case the toggle did not leave the tool as the click
        // asked.
        toolSwitch_->setChecked(session_->tool() == EditorTool::mask);
    });

    // 2. Add Mask and the badges.
    addMask_->setText(tr("Add Mask"));
    addMask_->setIcon(platform::symbols::icon("plus"));
    addMask_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addMask_->setPopupMode(QToolButton::InstantPopup);
    addMask_->setMenu(menu_);
    buildMenu();
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(addMask_, 0, Qt::AlignVCenter);
    addRow->addStretch(1);
    addRow->addWidget(skyBadge_, 0, Qt::AlignVCenter);
    addRow->addWidget(subjectBadge_, 0, Qt::AlignVCenter);
    layout->addLayout(addRow);
    const auto showSky = [this] { skyBadge_->showState(session_->skyState()); };
    const auto showSubject = [this] { subjectBadge_->showState(session_->subjectState()); };
    showSky();
    showSubject();
    connect(session_.get(), &EditorSession::skyStateChanged, this, showSky);
    connect(session_.get(), &EditorSession::subjectStateChanged, this, showSubject);

    // 3. The picker, or the hints.
    const QString pickerTitle = tr("Mask");
    picker_->setAccessibleName(pickerTitle);
    auto* pickerLayout = new QHBoxLayout(pickerRow_);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    auto* pickerLabel = new QLabel(pickerTitle, pickerRow_);
    pickerLabel->setBuddy(picker_);
    pickerLayout->addWidget(pickerLabel);
    pickerLayout->addWidget(picker_, 1);
    layout->addWidget(pickerRow_);
    // activated reports only the user's choices, so the setCurrentIndex() in showSelection() does
    // not write a selection back. Picker items and masks_ share one order, which lets the index
    // find the id.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < int(masks_.size())) session_->setSelectedMaskID(masks_[std::size_t(index)].id);
    });
    hints_ = {
        captionLabel(tr("Masks apply adjustments to part of the photo. Use Select Sky with negative Highlights to "
                        "recover a bright sky independently of the foreground."),
                     this),
        captionLabel(tr("For a backlit subject, choose Add Mask › Brighten Subject."), this)};
    for (auto* hint : hints_) layout->addWidget(hint);

    // 4. The detail.
    auto* detailLayout = new QVBoxLayout(detailSlot_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(detailSlot_);
    layout->addStretch(1);

    // showMasks() uses the hints and the detail slot's layout, so the scope is created after both.
    new ObservedScope([this] { showMasks(); }, this);
    // A new selection leaves the list as it is, so the picker's items are not rebuilt.
    connect(session_.get(), &EditorSession::selectedMaskIDChanged, this, [this] {
        showSelection();
        showDetail();
    });
}

void MasksPanel::buildMenu() {
    // Qt menus do not show their actions' tool tips by default; Brighten Subject has one.
    menu_->setToolTipsVisible(true);
    menu_->addSection(tr("Draw on the Photo"));
    for (const auto kind : maskDrawingKinds) {
        menu_->addAction(platform::symbols::icon(symbolName(kind)), QString::fromStdString(title(kind)), this,
                         [this, kind] {
                             // The next shape drawn on the photo starts a new mask.
                             session_->setMaskDrawingKind(kind);
                             session_->setSelectedMaskID(std::nullopt);
                             session_->setTool(EditorTool::mask);
                         });
    }
    menu_->addSection(tr("Range"));
    const auto addRange = [this](veldra::MaskComponent component) {
        // The name is read before the component is moved from.
        auto name = component.shape.kindName();
        session_->addMask(std::move(component), std::move(name), false);
    };
    // addRange is captured by value because it is a local that is gone by the time the action
    // fires. The component is built inside the handler, so each use gets a new id.
    menu_->addAction(tr("Luminance Range"), this, [addRange] { addRange(MasksSection::luminanceRangeComponent()); });
    menu_->addAction(tr("Color Range"), this, [addRange] { addRange(MasksSection::colorRangeComponent()); });
    menu_->addSection(tr("Automatic"));
    // Each runs on by itself: the panel follows it through the states and the recipe only.
    menu_->addAction(tr("Select Sky"), this, [this] { auto task = session_->selectSky(); });
    menu_->addAction(tr("Select Subject"), this, [this] { auto task = session_->selectSubject(); });
    auto* brighten =
        menu_->addAction(tr("Brighten Subject"), this, [this] { auto task = session_->brightenSubject(); });
    brighten->setToolTip(tr("Selects the subject and brightens it, for a backlit person or object"));
}

void MasksPanel::showMasks() {
    const auto& masks =
        session_->observedValue<std::vector<MaskSummary>>(MasksSection::observedKey, &MasksSection::maskSummaries)
            .value();
    // The first pass must run even for an empty list, which equals the initial masks_, to choose
    // between picker and hints. Later, only a change of ids, names or order rebuilds the items.
    if (pickerBuilds_ == 0 || masks != masks_) {
        masks_ = masks;
        ++pickerBuilds_;
        picker_->clear();
        for (const auto& mask : masks_) picker_->addItem(QString::fromStdString(mask.name));
        pickerRow_->setVisible(!masks_.empty());
        for (auto* hint : hints_) hint->setVisible(masks_.empty());
    }
    // Needed after a rebuild too: adding the first item to an empty combo box makes index 0
    // current, whatever the session has selected.
    showSelection();
    showDetail();
}

// With masks A, B and C and B selected, the index becomes 1. No selection, or an id missing from
// the list, gives -1, which leaves the picker blank.
void MasksPanel::showSelection() {
    const auto& selected = session_->selectedMaskID();
    const auto found = std::find_if(masks_.begin(), masks_.end(),
                                    [&](const MaskSummary& mask) { return selected && mask.id == *selected; });
    picker_->setCurrentIndex(found == masks_.end() ? -1 : int(found - masks_.begin()));
}

void MasksPanel::showDetail() {
    // The id the detail should show, or none if nothing is selected or the selected mask is not in
    // the list. It is a lambda because the answer can change while the old detail is being closed.
    const auto wanted = [this]() -> std::optional<veldra::UUID> {
        const auto& selected = session_->selectedMaskID();
        if (!selected) return std::nullopt;
        const bool listed =
            std::any_of(masks_.begin(), masks_.end(), [&](const MaskSummary& mask) { return mask.id == *selected; });
        return listed ? selected : std::nullopt;
    };
    // Also returns when there is no detail and none is wanted. Keeping the same mask's detail
    // preserves its widgets, including a half-typed name.
    if ((detail_ ? std::optional(detail_->maskID()) : std::nullopt) == wanted()) return;
    if (detail_) {
        // A name being typed belongs to the mask it was typed for. Committing may rename and so
        // come back here: the old detail is out of the way first.
        auto* old = std::exchange(detail_, nullptr);
        old->commitName();
        old->hide();
        // Deletion waits for the event loop, since this call may have started in one of the old
        // detail's own handlers.
        old->deleteLater();
        // A nested call made during commitName() has already built the new detail. Going on would
        // put a second one in the slot and lose the pointer to the first.
        if (detail_) return;
    }
    // Asked afresh, because the commit may have changed the list or the selection.
    if (const auto id = wanted()) {
        detail_ = new MaskDetail(session_, *id, detailSlot_);
        detailSlot_->layout()->addWidget(detail_);
        detail_->show();
        ++detailBuilds_;
    }
}

} // namespace vodaz
