#pragma once

// The History tab: one row per step of the open photo's edit history, oldest first, the current
// step selected and the steps a redo would bring back dimmed. Selecting a row jumps there.

#include <memory>

#include <QWidget>

class QListWidget;

namespace vodaz {

class EditorSession;

class HistoryPanel final : public QWidget {
    Q_OBJECT

public:
    explicit HistoryPanel(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }

private:
    void showHistory();
    void jumpToSelection();

    std::shared_ptr<EditorSession> session_;
    QListWidget* list_;
};

} // namespace vodaz
