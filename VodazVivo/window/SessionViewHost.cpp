/*
 * Keeps one child widget in step with the model's editor session, asking the factory for a new one
 * whenever the session changes.
 */
#include "VodazVivo/window/SessionViewHost.h"

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/session/EditorSession.h"

#include <QVBoxLayout>

namespace vodaz {

SessionViewHost::SessionViewHost(AppModel& model, Factory factory, QWidget* parent)
    : QWidget(parent), model_(model), factory_(std::move(factory)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&model_, &AppModel::editorChanged, this, &SessionViewHost::refresh);
    refresh();
}

void SessionViewHost::refresh() {
    const auto& session = model_.editor();
    if (session == shown_.lock() && (view_ || !session)) return;
    if (view_) {
        view_->hide();
        // Deferred deletion lets a call still running inside the old view return first; hiding it
        // takes effect at once.
        view_->deleteLater();
    }
    shown_ = session;
    view_ = session ? factory_(session, this) : nullptr;
    if (view_) layout()->addWidget(view_);
}

} // namespace vodaz
