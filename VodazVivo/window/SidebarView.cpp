/*
 * Fills a tree with the rows SidebarModel lists and turns clicks, activations and menu choices on
 * them into calls on that model. Rows that stand for something carry a SidebarItem in their data;
 * reading it back is how a click, a menu request or a search learns what a row means. When the
 * model reports a change, the whole tree is thrown away and built again, so row, section and
 * button pointers hold only until the next rebuild. The highlight is then set from the model's
 * selection, as it is after a click.
 */
#include "VodazVivo/window/SidebarView.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "platform/symbols/Symbols.h"

// Lets a QVariant carry a SidebarItem, as the row data does. The macro has to stand outside any
// namespace and ahead of the first use of the type in a QVariant.
Q_DECLARE_METATYPE(vodaz::SidebarItem)

namespace vodaz {

namespace {

constexpr int itemRole = Qt::UserRole;

// None for a null row and for rows given no item, which are the section headers and the row
// holding the Open Folder button. Callers can therefore pass the result of itemAt() unchecked.
std::optional<SidebarItem> itemOf(const QTreeWidgetItem* row) {
    if (!row || !row->data(0, itemRole).isValid()) return std::nullopt;
    return row->data(0, itemRole).value<SidebarItem>();
}

// The tree owns the header, so clear() deletes it. Setting ItemIsEnabled alone takes away
// ItemIsSelectable, so a click cannot highlight a header. The font shrinks to nine tenths: 10 pt
// becomes 9 pt.
QTreeWidgetItem* section(QTreeWidget* tree, const QString& title) {
    auto* header = new QTreeWidgetItem(tree, {title});
    header->setFlags(Qt::ItemIsEnabled);
    auto font = header->font(0);
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    header->setFont(0, font);
    header->setForeground(0, tree->palette().brush(QPalette::PlaceholderText));
    header->setExpanded(true);
    return header;
}

// A card's or drive's row: symbol, name over the detail line, and the eject button.
QWidget* deviceRow(SidebarModel& sidebar, const tessaly::MediaVolume& volume) {
    // Made without a parent; the tree takes ownership when rebuild() passes it to setItemWidget().
    auto* row = new QWidget;
    row->setObjectName("deviceRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 4, 2);
    layout->setSpacing(6);
    auto* symbol = new QLabel(row);
    symbol->setPixmap(platform::symbols::pixmap(SidebarModel::symbol(volume), {16, 16}, row->devicePixelRatioF()));
    layout->addWidget(symbol);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* name = new QLabel(QString::fromStdString(volume.name), row);
    // The name comes from the volume. Without this, QLabel would guess the format and could render
    // a name holding tags as rich text.
    name->setTextFormat(Qt::PlainText);
    lines->addWidget(name);
    auto* detail = new QLabel(SidebarModel::volumeSubtitle(volume), row);
    detail->setObjectName("detail");
    auto font = detail->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    detail->setFont(font);
    detail->setForegroundRole(QPalette::PlaceholderText);
    lines->addWidget(detail);
    layout->addLayout(lines);
    layout->addStretch(1);
    row->setToolTip(SidebarModel::volumeHelp(volume));
    // Clicks on the labels fall through to the row, which selects it.
    for (auto* label : {symbol, name, detail}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (SidebarModel::canEject(volume)) {
        auto* eject = new QToolButton(row);
        eject->setObjectName("eject");
        eject->setAutoRaise(true);
        eject->setIcon(platform::symbols::icon("eject.fill"));
        eject->setAccessibleName(SidebarModel::ejectTitle(volume));
        eject->setToolTip(SidebarModel::ejectHelp(volume));
        // The volume is captured by value because the model's list may change while the button
        // exists. With the sidebar as context object, the connection ends with it, so the captured
        // reference is not used afterwards.
        QObject::connect(eject, &QToolButton::clicked, &sidebar, [&sidebar, volume] { sidebar.eject(volume); });
        layout->addWidget(eject);
    }
    return row;
}

} // namespace

OpenFolderButton::OpenFolderButton(AppModel& model, QWidget* parent) : QPushButton(parent) {
    setObjectName("openFolder");
    //: Button that asks for a folder of photos to open
    setText(tr("Open Folder…"));
    setIcon(platform::symbols::icon("folder.badge.vivo"));
    //: Help text of the Open Folder button; the argument is the command's shortcut
    setToolTip(tr("Open a folder of photos (%1)").arg(QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText)));
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, &model, [model = QPointer<AppModel>(&model)] {
        if (model) model->chooseFolder();
    });
}

// The SidebarModel is a child of the view and lives as long as it does. Its signal reports later
// changes only, so the constructor ends with a first rebuild().
SidebarView::SidebarView(AppModel& model, QWidget* parent)
    : QTreeWidget(parent), sidebar_(new SidebarModel(model, this)) {
    setObjectName("sidebarView");
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(8);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    connect(sidebar_, &SidebarModel::changed, this, &SidebarView::rebuild);
    // A click acts also on the row already highlighted, so clicks, not selection changes, count.
    connect(this, &QTreeWidget::itemClicked, this, &SidebarView::userChose);
    connect(this, &QTreeWidget::itemActivated, this, &SidebarView::userChose);
    rebuild();
}

// Deletes the old rows together with the widgets set on them, then refills both sections in the
// model's order.
void SidebarView::rebuild() {
    clear();
    //: Section header of the sidebar
    folders_ = section(this, tr("Folders"));
    auto* openRow = new QTreeWidgetItem(folders_);
    // This row only makes room for the button. It is not selectable and gets no item, so choosing
    // it does not reach the model.
    openRow->setFlags(Qt::ItemIsEnabled);
    openFolder_ = new OpenFolderButton(sidebar_->model());
    openFolder_->setFlat(true);
    openFolder_->setStyleSheet("text-align: left; padding: 2px 4px;");
    setItemWidget(openRow, 0, openFolder_);
    for (const auto& folder : sidebar_->folders()) {
        // The row shows the last path component and the tooltip the full path: /photos/trips/2024
        // reads "2024", and the tooltip tells it from another folder of that name.
        auto* row = new QTreeWidgetItem(folders_, {QString::fromStdString(folder.filename().string())});
        row->setIcon(0, platform::symbols::icon("folder"));
        row->setToolTip(0, QString::fromStdString(folder.string()));
        row->setData(0, itemRole, QVariant::fromValue(SidebarItem{SidebarItem::Kind::folder, folder}));
    }
    // The old section went with clear(), so the pointer must not outlive it when no volume is
    // left; row() skips a null section.
    devices_ = nullptr;
    if (!sidebar_->volumes().empty()) {
        //: Section header of the sidebar
        devices_ = section(this, tr("Devices"));
        for (const auto& volume : sidebar_->volumes()) {
            auto* row = new QTreeWidgetItem(devices_);
            row->setData(0, itemRole, QVariant::fromValue(SidebarItem{SidebarItem::Kind::device, volume.url}));
            row->setToolTip(0, SidebarModel::volumeHelp(volume));
            auto* widget = deviceRow(*sidebar_, volume);
            // The item itself has no text, so without this hint the tree would not reserve the
            // height that the two lines of the widget need.
            row->setSizeHint(0, widget->sizeHint());
            setItemWidget(row, 0, widget);
        }
    }
    // Top-level rows show no expand arrow here, so the sections are opened in code, once they have
    // their children.
    expandAll();
    showSelection();
}

// Kind and path must both match, so a recent folder and a device at the same path stay separate
// rows. The button's row yields no item and thus equals none.
QTreeWidgetItem* SidebarView::row(const SidebarItem& item) const {
    for (auto* section : {folders_, devices_}) {
        if (!section) continue;
        for (int i = 0; i < section->childCount(); ++i)
            if (itemOf(section->child(i)) == item) return section->child(i);
    }
    return nullptr;
}

// Clearing first matters when the model has no selection or names a place without a row, such as
// an open folder missing from the recent ones: then nothing stays highlighted.
void SidebarView::showSelection() {
    clearSelection();
    if (const auto selected = sidebar_->selection())
        if (auto* shown = row(*selected)) shown->setSelected(true);
}

// A header or the button's row has no item and only gets the highlight restored. The item is a
// copy, so the row is not touched after select(), which may lead to a rebuild that deletes it.
void SidebarView::userChose(QTreeWidgetItem* row) {
    if (const auto item = itemOf(row)) sidebar_->select(item);
    // The highlight is the model's again, whatever the click did.
    showSelection();
}

// The actions are children of the view, but the caller should delete them after use, as
// contextMenuEvent() does; otherwise they pile up until the view goes. The list is empty for a row
// without an item and for a device no longer mounted.
QList<QAction*> SidebarView::contextActions(QTreeWidgetItem* row) {
    QList<QAction*> actions;
    const auto item = itemOf(row);
    if (!item) return actions;
    auto& model = sidebar_->model();
    const auto url = item->url;
    const auto addAction = [&](const QString& title, auto handler) {
        auto* action = new QAction(title, this);
        connect(action, &QAction::triggered, this, handler);
        actions.push_back(action);
    };
    //: Context-menu item that shows a folder or volume in the file manager
    const QString showInFileManager = tr("Show in File Manager");
    if (item->kind == SidebarItem::Kind::folder) {
        addAction(showInFileManager, [&model, url] { model.showInFileManager(url); });
        return actions;
    }
    // The row stores only the path, so the volume is looked up in the current list. Comparing
    // iterators from separate volumes() calls works because it returns a reference to one vector.
    const auto volume = std::find_if(sidebar_->volumes().begin(), sidebar_->volumes().end(),
                                     [&](const auto& candidate) { return candidate.url == url; });
    if (volume == sidebar_->volumes().end()) return actions;
    //: Context-menu item of a card or drive in the sidebar
    addAction(tr("Show Photos"), [this, volume = *volume] { sidebar_->showPhotos(volume); });
    addAction(showInFileManager, [&model, url] { model.showInFileManager(url); });
    if (SidebarModel::canEject(*volume)) {
        auto* separator = new QAction(this);
        separator->setSeparator(true);
        actions.push_back(separator);
        // The handler keeps its own copy of the volume, since the list the iterator points into
        // may change while the menu is open.
        addAction(SidebarModel::ejectHelp(*volume), [this, volume = *volume] { sidebar_->eject(volume); });
    }
    return actions;
}

void SidebarView::contextMenuEvent(QContextMenuEvent* event) {
    const auto actions = contextActions(itemAt(event->pos()));
    if (actions.isEmpty()) return;
    QMenu menu(this);
    menu.addActions(actions);
    menu.exec(event->globalPos());
    // exec() returns after the menu has closed and the chosen handler has run, so the actions can
    // go now.
    qDeleteAll(actions);
}

} // namespace vodaz
