/*
 * Puts the histogram above a row of clipping options and ties that row to the session both ways. A
 * user's click copies the session's clipping settings, changes one field and writes the whole set
 * back. The session's clippingChanged then brings the controls in line through showClipping(), so
 * changes made elsewhere appear too.
 */
#include "VodazVivo/panels/HistogramBlock.h"

#include <array>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VodazVivo/canvas/views/HistogramView.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

// Same order as the items added to the picker, since the item index selects the value: index 1,
// "98%", gives 0.98. Change both together.
constexpr std::array thresholds{0.95, 0.98, 1.0};

void makeSmall(QWidget& widget) {
    auto font = widget.font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    widget.setFont(font);
}

} // namespace

ClippingOptionsRow::ClippingOptionsRow(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), zebra_(new QCheckBox(tr("Zebra"), this)),
      threshold_(new QComboBox(this)), heatmap_(new QCheckBox(tr("Heatmap"), this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    zebra_->setToolTip(tr("Show zebra stripes on highlights above the threshold"));
    threshold_->addItems({tr("95%"), tr("98%"), tr("100%")});
    threshold_->setToolTip(tr("Highlight warning threshold"));
    threshold_->setAccessibleName(tr("Highlight warning threshold"));
    threshold_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    heatmap_->setToolTip(tr("Show an over/under-exposure heatmap"));
    for (QWidget* control : {static_cast<QWidget*>(zebra_), static_cast<QWidget*>(threshold_),
                             static_cast<QWidget*>(heatmap_)})
        makeSmall(*control);
    layout->addWidget(zebra_);
    layout->addWidget(threshold_);
    layout->addStretch(1);
    layout->addWidget(heatmap_);

    // clicked, and activated on the picker, do not fire when code sets the state. showClipping()
    // can therefore update the controls without writing back to the session and starting a loop.
    connect(zebra_, &QCheckBox::clicked, this, [this](bool on) {
        auto clipping = session_->clipping();
        clipping.zebra = on;
        session_->setClipping(clipping);
    });
    connect(heatmap_, &QCheckBox::clicked, this, [this](bool on) {
        auto clipping = session_->clipping();
        clipping.heatmap = on;
        session_->setClipping(clipping);
    });
    connect(threshold_, &QComboBox::activated, this, [this](int index) {
        // Guards the array access below against an index with no matching threshold.
        if (index < 0 || index >= int(thresholds.size())) return;
        auto clipping = session_->clipping();
        clipping.highlightThreshold = thresholds[std::size_t(index)];
        session_->setClipping(clipping);
    });
    connect(session_.get(), &EditorSession::clippingChanged, this, &ClippingOptionsRow::showClipping);
    showClipping();
}

void ClippingOptionsRow::showClipping() {
    const auto& clipping = session_->clipping();
    zebra_->setChecked(clipping.zebra);
    heatmap_->setChecked(clipping.heatmap);
    // Any other threshold selects no item.
    int index = -1;
    // Exact comparison of doubles works for values the picker set, as they come from this very
    // array. A threshold of 0.97 matches nothing and leaves the index at -1, which clears the
    // picker.
    for (std::size_t i = 0; i < thresholds.size(); ++i)
        if (clipping.highlightThreshold == thresholds[i]) index = int(i);
    threshold_->setCurrentIndex(index);
}

// histogram_ is declared before options_, so it is initialized first and takes its copy of the
// session before the move. Swapping the two members would hand the histogram an emptied pointer.
HistogramBlock::HistogramBlock(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), histogram_(HistogramView::forSession(session, this)),
      options_(new ClippingOptionsRow(std::move(session), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(histogram_);
    layout->addWidget(options_);
}

} // namespace vodaz
