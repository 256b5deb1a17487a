#pragma once

// The first column of the main window: "Folders" with the Open Folder button and the recent
// folders, and "Devices" with the mounted cards and drives while there are any. The highlighted
// row is always the one the model implies; a click acts through SidebarModel.

#include <QPushButton>
#include <QTreeWidget>

#include "VodazVivo/window/SidebarModel.h"

namespace vodaz {

// "Open Folder…": asks for a folder and opens it.
class OpenFolderButton final : public QPushButton {
    Q_OBJECT

public:
    explicit OpenFolderButton(AppModel& model, QWidget* parent = nullptr);
};

class SidebarView final : public QTreeWidget {
    Q_OBJECT

public:
    explicit SidebarView(AppModel& model, QWidget* parent = nullptr);

    SidebarModel& sidebar() const { return *sidebar_; }
    // The row of an item, none when it is not listed.
    QTreeWidgetItem* row(const SidebarItem& item) const;
    QTreeWidgetItem* devicesSection() const { return devices_; }
    OpenFolderButton* openFolderButton() const { return openFolder_; }
    // The context menu's actions for a row, as shown on a right click.
    QList<QAction*> contextActions(QTreeWidgetItem* row);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void rebuild();
    void showSelection();
    void userChose(QTreeWidgetItem* row);

    SidebarModel* sidebar_;
    QTreeWidgetItem* folders_ = nullptr;
    QTreeWidgetItem* devices_ = nullptr;
    OpenFolderButton* openFolder_ = nullptr;
};

} // namespace vodaz
