/*
 * Builds the whole panel in the constructor and keeps no photo state of its own. Clicks start
 * tasks on the session, the strength row reads and writes the session directly, and the session's
 * signals bring changes back to the row and the busy indicator.
 */
#include "VodazVivo/panels/SmartSection.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/ObservedScope.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

SmartSection::SmartSection(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), auto_(new QPushButton(tr("Auto"), this)),
      autoLandscape_(new QPushButton(tr("Auto Landscape"), this)), busy_(new QProgressBar(this)),
      strength_(nullptr), recover_(new QPushButton(tr("Recover Dynamic Range"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto_->setToolTip(tr("Estimate exposure, tone and white balance from this photo’s histogram"));
    autoLandscape_->setToolTip(
        tr("Auto for landscapes and sunsets: protects the sky, lifts the foreground and keeps the light’s color"));
    // An empty range of 0 to 0 makes QProgressBar show endless activity, so there is no percentage
    // to print; the accessible name says what is going on instead.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(48, 10);
    busy_->setAccessibleName(tr("Analyzing"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(auto_);
    buttons->addWidget(autoLandscape_);
    buttons->addWidget(busy_);
    // The stretch takes up the spare width, so the buttons stay put when the indicator appears or
    // hides.
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // Each task holds the session until it ends, also past this panel; its result is not needed.
    connect(auto_, &QPushButton::clicked, this, [this] { auto task = session_->autoAdjust(false); });
    connect(autoLandscape_, &QPushButton::clicked, this, [this] { auto task = session_->autoAdjust(true); });
    connect(recover_, &QPushButton::clicked, this, [this] { auto task = session_->recoverDynamicRange(); });

    // The strength is the session's own setting: moving it records nothing.
    AdjustmentSlider strength;
    strength.title = tr("Recovery Strength");
    // Both functions borrow the session through a bare pointer and rely on session_ to keep it
    // alive.
    strength.value = {[s = session_.get()] { return s->dynamicRangeStrength(); },
                      [s = session_.get()](double v) { s->setDynamicRangeStrength(v); }};
    strength.range = {0, 100};
    strength.defaultValue = 60;
    // Callbacks that do nothing, not unset ones, so they can be called without a check.
    strength.onBegin = [] {};
    strength.onCommit = [](const std::string&) {};
    strength_ = new AdjustmentSliderRow(std::move(strength), this);
    // With the row as the context object, Qt drops the connection when the row is destroyed.
    connect(session_.get(), &EditorSession::dynamicRangeStrengthChanged, strength_,
            [row = strength_] { row->scope().refresh(); });
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    column->addWidget(strength_);
    column->addWidget(recover_, 0, Qt::AlignLeft);
    recover_->setToolTip(
        tr("Protect highlights and lift shadows based on the photo’s clipping and luminance distribution"));
    layout->addLayout(column);
    layout->addStretch(1);

    // The signal reports only later changes, so an analysis already running when the panel opens
    // has to be read here.
    busy_->setVisible(session_->isAnalyzing());
    connect(session_.get(), &EditorSession::isAnalyzingChanged, this,
            [this] { busy_->setVisible(session_->isAnalyzing()); });
}

} // namespace vodaz
