#pragma once

// The output jobs' questions as Qt widgets. The alert is a QMessageBox ("Keep Both" first and
// default, "Replace" destructive, "Cancel"; "Apply to All" only while two or more clashes are
// open); the panels are Qt's own file dialogs, opening in the pictures folder. Each opens
// window-modal on the window the user works in and is awaited through its finished signal, so
// the main loop keeps running; a dialog destroyed unanswered (its window closed) counts as
// cancelled.

#include <functional>

#include <QPointer>
#include <QWidget>

#include "VodazVivo/app/OutputPanels.h"

class QDialog;
class QFileDialog;
class QMessageBox;

namespace vodaz {

class WidgetOutputPanels final : public OutputPanels {
public:
    // `mainWindow` gives the application's main window, or nothing.
    explicit WidgetOutputPanels(std::function<QWidget*()> mainWindow);

    QCoro::Task<std::optional<ConflictAnswer>> askConflict(Path destination, int openConflicts) override;
    QCoro::Task<std::optional<Path>> chooseJPEGDestination(Path photo) override;
    QCoro::Task<std::optional<Path>> chooseJPEGFolder() override;

    // The window a question opens on: the active window (its parent's window when the active one
    // is a dialog), else the main window when it is shown; nothing (application-modal) otherwise.
    static QWidget* questionWindow(QWidget* activeWindow, QWidget* mainWindow);
    // Shows the dialog window-modal on its parent, application-modal without one. Never blocks.
    static void present(QDialog* dialog);

    // The dialogs, built but not shown (tests look at them).
    static QMessageBox* makeConflictAlert(QWidget* parent, const Path& destination, int openConflicts);
    static QFileDialog* makeJPEGSavePanel(QWidget* parent, const Path& photo);
    static QFileDialog* makeJPEGFolderPanel(QWidget* parent);

private:
    QWidget* parentWindow() const;

    std::function<QWidget*()> mainWindow_;
};

} // namespace vodaz
