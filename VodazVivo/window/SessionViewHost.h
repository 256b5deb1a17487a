#pragma once

// Holds the view of the editor's current session: a fresh view for each session the model
// opens, none while no photo is open. The canvas and the inspector live in these, so a view
// never outlives or mixes up its session.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace vodaz {

class AppModel;
class EditorSession;

class SessionViewHost final : public QWidget {
    Q_OBJECT

public:
    using Factory = std::function<QWidget*(const std::shared_ptr<EditorSession>& session, QWidget* parent)>;

    SessionViewHost(AppModel& model, Factory factory, QWidget* parent = nullptr);

    QWidget* view() const { return view_; }

private:
    void refresh();

    AppModel& model_;
    Factory factory_;
    std::weak_ptr<EditorSession> shown_;
    QPointer<QWidget> view_;
};

} // namespace vodaz
