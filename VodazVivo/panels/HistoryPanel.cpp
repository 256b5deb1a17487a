/*
 * Mirrors the session's edit history in a list and turns a selected row into a jump. The two
 * directions meet in the list's selection: showHistory() sets it with signals blocked, while a
 * user's selection reaches jumpToSelection(). That method finds the entry by the id stored in the
 * row, asks the session to jump and then redraws the list.
 */
#include "VodazVivo/panels/HistoryPanel.h"

#include <QListWidget>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

HistoryPanel::HistoryPanel(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), list_(new QListWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setAccessibleName(tr("Edit history"));
    layout->addWidget(list_);
    connect(list_, &QListWidget::itemSelectionChanged, this, &HistoryPanel::jumpToSelection);
    connect(session_.get(), &EditorSession::historyChanged, this, &HistoryPanel::showHistory);
    showHistory();
}

void HistoryPanel::showHistory() {
    // Shown without the list reporting a selection of its own, so nothing jumps back.
    const QSignalBlocker blocker(list_);
    const auto& history = session_->history();
    const auto entries = history.entries();
    const auto current = std::size_t(history.currentIndex());
    while (list_->count() > int(entries.size())) delete list_->takeItem(list_->count() - 1);
    const QBrush primary = list_->palette().brush(QPalette::Text);
    const QBrush secondary = list_->palette().brush(QPalette::PlaceholderText);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto* item = list_->item(int(i));
        if (!item) {
            item = new QListWidgetItem;
            list_->addItem(item);
        }
        item->setText(QString::fromStdString(entries[i].label));
        // The id identifies the step when the row is selected, so the jump does not depend on the
        // row number or on labels, which may repeat.
        item->setData(Qt::UserRole, QString::fromStdString(entries[i].id.uuidString()));
        // With five entries and a current index of 2, rows 0 to 2 get the normal text colour and
        // rows 3 and 4 the dimmed one.
        item->setForeground(i <= current ? primary : secondary);
    }
    list_->setCurrentRow(int(current), QItemSelectionModel::ClearAndSelect);
}

void HistoryPanel::jumpToSelection() {
    const auto selected = list_->selectedItems();
    if (selected.isEmpty()) return;
    const auto id = veldra::UUID::fromString(selected.front()->data(Qt::UserRole).toString().toStdString());
    const auto entries = session_->history().entries();
    for (const auto& entry : entries)
        if (id && entry.id == *id) {
            // A copy: the jump replaces the history the entry lives in.
            const veldra::HistoryEntry chosen = entry;
            session_->jumpToHistoryEntry(chosen);
            break;
        }
    // An id no entry has, or a jump that changed nothing: the current step stays selected.
    showHistory();
}

} // namespace vodaz
