/*
 * Fills a toolbar and keeps it matching the model, the agent and the settings. The constructor
 * makes the fixed items once; their signals lead to refresh(), which works out each state anew. A
 * change of card goes through replaceDeviceItems(), which swaps the card's widget and ends in
 * refresh() as well. Items are shown and hidden through the QAction that the toolbar returned for
 * them, since a toolbar manages its widgets' visibility itself, and this is why actions are kept
 * beside the widgets.
 */
#include "VodazVivo/window/MainToolbarItems.h"

#include <QAction>
#include <QButtonGroup>
#include <QMenu>
#include <QSizePolicy>
#include <QToolBar>
#include <QToolButton>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/window/CommandTable.h"
#include "VodazVivo/window/ToolbarItemViews.h"
#include "platform/settings/SettingsStore.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {
namespace {

platform::settings::SettingsStore& settings() { return platform::settings::SettingsStore::shared(); }

// Takes up spare width through its expanding size policy, as a toolbar has no stretch item of its
// own.
QWidget* spacer(QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return widget;
}

} // namespace

// The toolbar is the parent, so this object is destroyed with it and the toolbar_ reference holds
// for its whole life. An activity made here in place of a missing `agent` is this object's child.
MainToolbarItems::MainToolbarItems(AppModel& model, QToolBar& toolbar, AgentActivity* agent,
                                   std::function<void()> openSettings)
    : QObject(&toolbar),
      model_(&model),
      agent_(agent ? agent : new AgentServerActivity(model.agent(), this)),
      toolbar_(toolbar) {
    // The leading items go before what the window placed there already (the save-failure item).
    QAction* leading = toolbar.actions().value(0);
    // Inserting each item before the same action leaves them in the order of the calls. In an
    // empty toolbar `leading` is null, and insertWidget then appends.
    backForward_ = new BackForwardToolbarItem(model, &toolbar);
    toolbar.insertWidget(leading, backForward_);
    auto* gap = new QWidget(&toolbar);
    gap->setFixedWidth(16);
    editorGap_ = toolbar.insertWidget(leading, gap);
    history_ = new EditorHistoryToolbarItems(model, &toolbar);
    historyItem_ = toolbar.insertWidget(leading, history_);

    toolbar.addWidget(spacer(&toolbar));
    modes_ = new QButtonGroup(this);
    modes_->setExclusive(true);
    const std::pair<AppMode, const char*> modes[] = {{AppMode::library, "square.grid.2x2"},
                                                     {AppMode::develop, "slider.horizontal.3"}};
    for (const auto& [mode, symbol] : modes) {
        auto* button = new QToolButton(&toolbar);
        button->setCheckable(true);
        button->setText(title(mode));
        button->setIcon(platform::symbols::icon(symbol));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setToolTip(tr("Switch between browsing and editing"));
        button->setAccessibleName(tr("Mode"));
        // The mode's number is the button's id, which lets idClicked, modeButton() and refresh()
        // go between button and mode by a cast.
        modes_->addButton(button, static_cast<int>(mode));
        toolbar.addWidget(button);
    }
    // idClicked comes from the user's clicks and not from setChecked, so the refresh below cannot
    // set off another choice.
    connect(modes_, &QButtonGroup::idClicked, this, [this](int mode) {
        if (model_) CommandTable::chooseMode(*model_, static_cast<AppMode>(mode));
        // The picker shows the model's mode, whatever the choice did.
        refresh();
    });
    toolbar.addWidget(spacer(&toolbar));

    editorItems_ = new EditorToolbarItems(model, &toolbar);
    // This action also marks where a card's items go. It keeps its place in the toolbar while
    // hidden, so the mark holds outside the editor too.
    editorItem_ = toolbar.addWidget(editorItems_);
    agentIndicator_ = new AgentIndicator(*agent_, std::move(openSettings), &toolbar);
    agentItem_ = toolbar.addWidget(agentIndicator_);

    share_ = new QToolButton(&toolbar);
    share_->setText(tr("Export"));
    share_->setIcon(platform::symbols::icon("square.and.arrow.up"));
    share_->setToolTip(tr("Export the selected photos (%1), or save them as JPEG next to the originals (%2)")
                           .arg(shortcutText("Ctrl+E"), shortcutText("Ctrl+Shift+S")));
    share_->setPopupMode(QToolButton::MenuButtonPopup);
    auto* shareMenu = new QMenu(share_);
    saveAsJPEG_ = shareMenu->addAction(tr("Save as JPEG"), this, [this] {
        // Tests the same condition as the enabled state again, since the selection or the batch
        // may have changed after the last refresh.
        if (model_ && model_->selectedPhotoCount() > 0 && !(model_->batch() && model_->batch()->isRunning()))
            auto saving = model_->saveAsJPEG(model_->selectedPhotoURLs());
    });
    const auto exportPhotos = [this] {
        if (model_) model_->presentExport();
    };
    shareMenu->addAction(tr("Export…"), this, exportPhotos);
    share_->setMenu(shareMenu);
    connect(share_, &QToolButton::clicked, this, exportPhotos);
    // Enabled states are read when the menu opens, so they are never stale.
    connect(shareMenu, &QMenu::aboutToShow, this, &MainToolbarItems::refresh);
    toolbar.addWidget(share_);

    inspector_ = new QToolButton(&toolbar);
    inspector_->setText(tr("Inspector"));
    inspector_->setIcon(platform::symbols::icon("sidebar.right"));
    // The click only flips the stored setting; the tooltip follows through valueChanged. The
    // default of true must be the same here and in refresh(): with nothing stored, the tooltip
    // offers to hide and the first click stores false.
    connect(inspector_, &QToolButton::clicked, this,
            [] { settings().setValue("ShowInspector", !settings().boolValue("ShowInspector", true)); });
    inspectorItem_ = toolbar.addWidget(inspector_);

    // One loop can connect these because the signals have the same type; deviceChanged needs a
    // different slot and is connected apart.
    for (auto signal : {&AppModel::modeChanged, &AppModel::batchChanged, &AppModel::editorChanged})
        connect(&model, signal, this, &MainToolbarItems::refresh);
    connect(agent_, &AgentActivity::changed, this, &MainToolbarItems::refresh);
    // Refreshes too.
    connect(&model, &AppModel::deviceChanged, this, &MainToolbarItems::replaceDeviceItems);
    connect(&settings(), &platform::settings::SettingsStore::valueChanged, this, &MainToolbarItems::refresh);
    refresh();
}

// Null for a number that no button was added with.
QAbstractButton* MainToolbarItems::modeButton(int mode) const { return modes_->button(mode); }

void MainToolbarItems::setDeviceItemsFactory(DeviceItemsFactory factory) {
    deviceItemsFactory_ = std::move(factory);
    // Forgetting the card makes the comparison in replaceDeviceItems() fail, so a card already
    // shown gets its items from the new factory.
    shownDevice_.reset();
    replaceDeviceItems();
}

void MainToolbarItems::replaceDeviceItems() {
    const auto device = model_ ? model_->device() : nullptr;
    // Nothing is rebuilt when the card is the same and its items are there, or when there is no
    // card or no factory to make them.
    if (device == shownDevice_ && (deviceItems_ || !device || !deviceItemsFactory_)) return refresh();
    if (deviceItem_) {
        // The action leaves the toolbar at once, but deletion waits for the event loop, so a
        // handler still running in one of the old widgets can return first.
        toolbar_.removeAction(deviceItem_);
        deviceItem_->deleteLater();
        deviceItems_->deleteLater();
    }
    // The old card's model may live on elsewhere and would otherwise go on calling refresh().
    disconnect(deviceGone_);
    deviceItem_ = nullptr;
    deviceItems_ = nullptr;
    // Holding the pointer keeps the card's model alive as long as its items are in the toolbar.
    shownDevice_ = device;
    if (device && deviceItemsFactory_) {
        deviceItems_ = deviceItemsFactory_(*model_, device);
        deviceItem_ = toolbar_.insertWidget(automaticStart(), deviceItems_);
        deviceGone_ = connect(device.get(), &DeviceGalleryModel::isGoneChanged, this, &MainToolbarItems::refresh);
    }
    refresh();
}

// Depends on current state alone, so repeated calls and their order do not matter. Once the model
// is gone the toolbar stays as it was.
void MainToolbarItems::refresh() {
    if (!model_) return;
    const bool develop = model_->mode() == AppMode::develop;
    modes_->button(static_cast<int>(model_->mode()))->setChecked(true);
    // Develop mode alone is not enough: without an open editor the undo, compare and zoom items
    // have nothing to act on.
    const bool editing = develop && model_->editor();
    editorGap_->setVisible(editing);
    historyItem_->setVisible(editing);
    editorItem_->setVisible(editing);
    // Over a card the card's own items take the place, outside the editor.
    agentItem_->setVisible(agent_ && agent_->hasConnections() && !(model_->device() && !develop));
    saveAsJPEG_->setEnabled(model_->selectedPhotoCount() > 0 && !(model_->batch() && model_->batch()->isRunning()));
    inspectorItem_->setVisible(develop);
    // Items of an unmounted card, or those out of place in develop mode, are hidden and not
    // removed, so returning to the library needs no rebuild.
    if (deviceItem_) deviceItem_->setVisible(!develop && shownDevice_ && !shownDevice_->isGone());
    inspector_->setToolTip((settings().boolValue("ShowInspector", true) ? tr("Hide Inspector (%1)")
                                                                         : tr("Show Inspector (%1)"))
                               .arg(shortcutText("Ctrl+Alt+I")));
}

} // namespace vodaz
