#pragma once

// The application's answer to a quit request (the Quit command, closing the main window, logout):
// a last attempt to save every edit the model still holds, and a warning when some still cannot
// be saved. The model is handed over by the main window's start-up task; before that, quitting
// goes ahead at once.
//
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "VodazVivo/app/AppModel.h"

class QWidget;

namespace vodaz {


// The warning's texts for the names that could not be saved.
struct QuitWarning {
    QString message;
    QString informativeText;
};
// None for an empty list.
std::optional<QuitWarning> quitWarning(const std::vector<std::string>& unsavedNames);

class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // Shows the warning and returns true when the user chose to quit anyway.
    using QuitAlert = std::function<bool(const QuitWarning&)>;

    // `alert` defaults to runQuitAlert.
    explicit AppDelegate(QuitAlert alert = {}, QObject* parent = nullptr);

    AppModel* model() const { return model_; }
    // Held weakly: the delegate never keeps the model alive.
    void setModel(AppModel* model) { model_ = model; }

    // True: quit now. False: keep running, with every unsaved edit still held.
    bool confirmQuit();

    // The modal warning: "Quit Anyway" (destructive, not the default) and "Cancel" (Escape);
    // Return chooses neither.
    static bool runQuitAlert(const QuitWarning& warning, QWidget* parent = nullptr);

private:
    QPointer<AppModel> model_;
    QuitAlert alert_;
};

} // namespace vodaz
