/*
 * Decides whether the application may quit. confirmQuit has the model save what is still pending,
 * quitWarning turns the names that could not be saved into texts, and the alert function puts them
 * to the user, whose answer is the result. The alert can be replaced, so the decision can run
 * without a dialog.
 */
#include "VodazVivo/window/AppDelegate.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include "VodazVivo/app/AppModel.h"

namespace vodaz {

std::optional<QuitWarning> quitWarning(const std::vector<std::string>& unsavedNames) {
    if (unsavedNames.empty()) return std::nullopt;
    QuitWarning warning;
    if (unsavedNames.size() == 1)
        //: Quit alert; the argument is a file name
        warning.message = AppDelegate::tr("Edits to “%1” couldn’t be saved.").arg(QString::fromStdString(unsavedNames[0]));
    else
        //: Quit alert title
        warning.message = AppDelegate::tr("Edits to some photos couldn’t be saved.");
    //: Quit alert message
    warning.informativeText = AppDelegate::tr("If you quit now, these edits are lost. The originals are unchanged.");
    return warning;
}

AppDelegate::AppDelegate(QuitAlert alert, QObject* parent) : QObject(parent), alert_(std::move(alert)) {
    // The lambda is needed because runQuitAlert also takes a parent, and a std::function cannot
    // make use of a default argument.
    if (!alert_) alert_ = [](const QuitWarning& warning) { return runQuitAlert(warning); };
}

bool AppDelegate::confirmQuit() {
    // A destroyed model also reads as null here, since model_ is a QPointer.
    if (!model_) return true;
    const auto warning = quitWarning(model_->flushUnsavedEdits());
    if (!warning) return true;
    return alert_(*warning);
}

bool AppDelegate::runQuitAlert(const QuitWarning& warning, QWidget* parent) {
    QMessageBox alert(QMessageBox::Warning, QString(), warning.message, QMessageBox::NoButton, parent);
    alert.setInformativeText(warning.informativeText);
    alert.setWindowModality(Qt::ApplicationModal);
    //: Quit alert button
    auto* quit = alert.addButton(tr("Quit Anyway"), QMessageBox::DestructiveRole);
    quit->setObjectName("quitAnyway");
    auto* cancel = alert.addButton(QMessageBox::Cancel);
    cancel->setObjectName("cancel");
    // Return must not lose the edits: no button answers it.
    for (auto* button : {quit, cancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    alert.setEscapeButton(cancel);
    alert.exec();
    // Escape and closing the box count as Cancel, so they give false.
    return alert.clickedButton() == quit;
}

} // namespace vodaz
