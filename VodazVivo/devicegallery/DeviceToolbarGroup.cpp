/*
 * Lays out the gallery's toolbar controls in one row and keeps them in step with
 * DeviceToolbarItems, which supplies their labels, ranges, states and actions. Input goes out
 * through that object; state comes back through refresh, which runs at the end of construction, on
 * its changed signal and when the stored thumbnail size changes. refresh sets the state again
 * without asking what changed, so its own writes must not be mistaken for input.
 */
#include "VodazVivo/devicegallery/DeviceToolbarGroup.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "platform/settings/SettingsStore.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

DeviceToolbarGroup::DeviceToolbarGroup(DeviceGalleryModel& gallery, DeviceGalleryActions actions, QWidget* parent)
    : QWidget(parent), items_(new DeviceToolbarItems(gallery, std::move(actions), this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // Made without a parent: adding it to the layout already installed on this widget makes it a
    // child, so Qt deletes it with the group. The slider and both buttons rely on the same.
    filter_ = new QWidget;
    filter_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    filter_->setAccessibleName(DeviceToolbarItems::filterLabel());
    filter_->setToolTip(DeviceToolbarItems::filterHelp());
    auto* segmentsLayout = new QHBoxLayout(filter_);
    segmentsLayout->setContentsMargins(0, 0, 0, 0);
    segmentsLayout->setSpacing(0);
    segments_ = new QButtonGroup(this);
    segments_->setExclusive(true);
    const auto titles = DeviceToolbarItems::filterTitles();
    for (int index = 0; index < titles.size(); ++index) {
        auto* button = new QToolButton;
        button->setText(titles[index]);
        button->setCheckable(true);
        button->setToolTip(DeviceToolbarItems::filterHelp());
        // The id is the index in filterTitles; chooseFilter, filterSegment and segment all use it,
        // so the order of the titles must match them.
        segments_->addButton(button, index);
        segmentsLayout->addWidget(button);
    }
    // idClicked follows clicks and not setChecked, so refresh can check a segment without choosing
    // the filter again.
    connect(segments_, &QButtonGroup::idClicked, this, [this](int index) { items_->chooseFilter(index); });
    layout->addWidget(filter_);

    slider_ = new QSlider(Qt::Horizontal);
    slider_->setRange(DeviceToolbarItems::sliderMinimum, DeviceToolbarItems::sliderMaximum);
    slider_->setSingleStep(DeviceToolbarItems::sliderScale);
    slider_->setPageStep(20 * DeviceToolbarItems::sliderScale);
    slider_->setFixedWidth(100);
    slider_->setAccessibleName(DeviceToolbarItems::sizeLabel());
    slider_->setToolTip(DeviceToolbarItems::sizeHelp());
    connect(slider_, &QSlider::valueChanged, this, [](int value) { DeviceToolbarItems::slide(value); });
    layout->addWidget(slider_);

    copy_ = new QToolButton;
    copy_->setText(DeviceToolbarItems::copyTitle());
    copy_->setIcon(platform::symbols::icon("square.and.arrow.down.on.square"));
    copy_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(copy_, &QToolButton::clicked, this, [this] { items_->copy(); });
    layout->addWidget(copy_);

    eject_ = new QToolButton;
    eject_->setText(DeviceToolbarItems::ejectTitle());
    eject_->setIcon(platform::symbols::icon("eject"));
    eject_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(eject_, &QToolButton::clicked, this, [this] { items_->eject(); });
    layout->addWidget(eject_);

    connect(items_, &DeviceToolbarItems::changed, this, &DeviceToolbarGroup::refresh);
    // The store signals for any key, hence the test. Naming this as the context ends the
    // connection with the widget, which the lambda points to.
    connect(&platform::settings::SettingsStore::shared(), &platform::settings::SettingsStore::valueChanged, this,
            [this](const QString& key) {
                if (key == DeviceGalleryView::thumbnailSizeKey) refresh();
            });
    refresh();
}

// The cast holds because only QToolButtons join the group; an index without a button gives null.
QToolButton* DeviceToolbarGroup::segment(int index) const { return static_cast<QToolButton*>(segments_->button(index)); }

void DeviceToolbarGroup::refresh() {
    const bool filterEnabled = items_->isFilterEnabled();
    filter_->setEnabled(filterEnabled);
    // The group is exclusive, so checking one segment unchecks the others.
    if (auto* checked = segments_->button(items_->filterSegment())) checked->setChecked(true);
    slider_->setEnabled(items_->isSizeEnabled());
    {
        // Unlike idClicked, valueChanged also fires for setValue. Without the blocker, showing the
        // stored size would send the slider's integer position back through slide.
        const QSignalBlocker quiet(slider_);
        const double size = DeviceGalleryView::thumbnailSizeFrom(
            platform::settings::SettingsStore::shared().number(DeviceGalleryView::thumbnailSizeKey));
        slider_->setValue(DeviceToolbarItems::sliderValue(size));
    }
    copy_->setEnabled(items_->isCopyEnabled());
    copy_->setToolTip(items_->copyHelp());
    eject_->setToolTip(items_->ejectHelp());
}

} // namespace vodaz
