/*
 * Draws the command table as menus and redraws them when something they depend on changes. refresh
 * reconnects to the model's present parts, drops the old menus and fills new ones from the table;
 * signals from those parts and from the settings lead to scheduleRefresh, which bundles them into
 * one later refresh. A chosen action carries nothing but its id back to the table's trigger. The
 * commands object is held by reference and must outlive the bar.
 */
#include "VodazVivo/window/CommandMenuBar.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMetaMethod>
#include <QTimer>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/app/UndoState.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/libraryviews/SortFilterMenu.h"
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/window/VodazCommands.h"
#include "platform/settings/SettingsStore.h"

namespace vodaz {

CommandMenuBar::CommandMenuBar(VodazCommands& commands, CommandTable::Hooks hooks, QWidget* parent)
    : QMenuBar(parent), commands_(commands), table_(commands, std::move(hooks)) {
    setNativeMenuBar(false);
    // Connected once here; watchSources drops and renews the other connections at each rebuild.
    connect(&platform::settings::SettingsStore::shared(), &platform::settings::SettingsStore::valueChanged, this,
            &CommandMenuBar::scheduleRefresh);
    refresh();
}

void CommandMenuBar::editFocusedWidget(const QString& id) {
    auto* focused = QApplication::focusWidget();
    if (!focused) return;
    const QByteArray slot = id.toLatin1();
    // Text fields and views offer these as slots; other widgets have nothing to cut.
    if (focused->metaObject()->indexOfMethod(slot + "()") >= 0) QMetaObject::invokeMethod(focused, slot.constData());
}

void CommandMenuBar::scheduleRefresh() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a signal sent during it queues another one.
        refreshScheduled_ = false;
        refresh();
    });
}

void CommandMenuBar::watch(QObject* object) {
    if (!object) return;
    // Found by name in the meta-object, so the slot must keep this name and stay without
    // parameters.
    const auto slot = metaObject()->method(metaObject()->indexOfSlot("scheduleRefresh()"));
    const auto* meta = object->metaObject();
    // Every signal of the object: what the titles and states read changes through one of them.
    for (int index = QObject::staticMetaObject.methodCount(); index < meta->methodCount(); ++index) {
        const auto method = meta->method(index);
        if (method.methodType() == QMetaMethod::Signal)
            sourceConnections_.push_back(connect(object, method, this, slot));
    }
}

// Runs at each rebuild because the editor, device and batch can be replaced; old connections go
// first, or one signal would arrive several times.
void CommandMenuBar::watchSources() {
    for (const auto& connection : sourceConnections_) disconnect(connection);
    sourceConnections_.clear();
    auto* model = commands_.model();
    if (!model) return;
    watch(model);
    watch(&model->library());
    watch(&model->undoState());
    watch(model->editor().get());
    watch(model->device().get());
    watch(model->batch().get());
}

void CommandMenuBar::fill(QMenu* menu, const std::vector<CommandItem>& items) {
    for (const auto& entry : items) {
        if (entry.isSeparator()) {
            menu->addSeparator();
            continue;
        }
        if (entry.isSubmenu || !entry.children.empty()) {
            auto* submenu = menu->addMenu(entry.title);
            submenu->setObjectName(entry.id);
            submenu->setEnabled(entry.enabled);
            fill(submenu, entry.children);
            // An enabled entry implies a model and an open folder, so the model is dereferenced
            // unchecked.
            if (entry.id == QLatin1String("sortFilter") && entry.enabled)
                fillSortFilterMenu(*submenu, commands_.model()->library());
            continue;
        }
        auto* action = menu->addAction(entry.title);
        action->setObjectName(entry.id);
        action->setEnabled(entry.enabled);
        if (!entry.key.isEmpty()) action->setShortcut(QKeySequence(entry.key, QKeySequence::PortableText));
        // Replaces the shortcut just set; Ctrl+= zooms in without Shift on layouts where plus is
        // shifted.
        if (entry.id == QLatin1String("zoomIn")) action->setShortcuts({QKeySequence("Ctrl++"), QKeySequence("Ctrl+=")});
        if (entry.checked) {
            action->setCheckable(true);
            action->setChecked(*entry.checked);
        }
        // The entry belongs to a temporary table, so the action keeps a copy of the id.
        const QString id = entry.id;
        connect(action, &QAction::triggered, this, [this, id] { table_.trigger(id); });
    }
}

void CommandMenuBar::refresh() {
    ++refreshCount_;
    watchSources();
    // Menus go later: a triggered action may be the one being rebuilt.
    for (auto* action : actions()) {
        removeAction(action);
        if (auto* menu = action->menu()) menu->deleteLater();
    }
    for (const auto& menu : table_.menus()) {
        auto* widget = addMenu(menu.title);
        widget->setObjectName(menu.title);
        fill(widget, menu.items);
    }
}

} // namespace vodaz
