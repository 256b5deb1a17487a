/*
 * Asks the user about save conflicts and destinations with Qt dialogs, as coroutines that never
 * block in a nested event loop. Each question picks a parent window, builds its dialog, connects
 * answerOf to it and only then presents it. The answer travels through a future that the coroutine
 * awaits. An empty answer stands for cancelling as well as for a dialog destroyed before it was
 * answered.
 */
#include "VodazVivo/outputpanels/WidgetOutputPanels.h"

#include <memory>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>

#include "Tessaly/export/ExportFolders.h"

namespace vodaz {

namespace {

using Path = std::filesystem::path;

// Goes through Qt's file name encoding, the counterpart of textOf, rather than assuming the text's
// bytes match the file system's.
Path pathOf(const QString& text) { return Path(QFile::encodeName(text).toStdString()); }
QString textOf(const Path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }

// The dialog's answer once it is finished, read by `read` from the finished dialog; nothing when
// it is destroyed first. The dialog deletes itself once answered.
template <typename T, typename Read>
QFuture<std::optional<T>> answerOf(QDialog* dialog, Read read) {
    // Shared because two handlers hold it and a QPromise cannot be copied.
    auto promise = std::make_shared<QPromise<std::optional<T>>>();
    // An answered dialog reports twice, first as finished and then as destroyed after deleteLater.
    // Only the first may settle the promise.
    auto settled = std::make_shared<bool>(false);
    promise->start();
    auto settle = [promise, settled](std::optional<T> answer) {
        if (*settled) return;
        *settled = true;
        // The flag is already set, so code that resumes on this result and destroys the dialog
        // cannot settle it again.
        promise->addResult(std::move(answer));
        promise->finish();
    };
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, read, settle](int result) {
        // Read while the dialog's widgets still exist, before its deletion is scheduled.
        settle(read(result));
        dialog->deleteLater();
    });
    // By now the dialog is being torn down, so nothing is read from it. This covers a parent
    // window that closes and takes its dialog along, which would otherwise leave the waiting
    // coroutine suspended.
    QObject::connect(dialog, &QObject::destroyed, [settle] { settle(std::nullopt); });
    return promise->future();
}

// Qt's own file dialog has no message line: one is added below its controls.
void addMessage(QFileDialog* panel, const QString& message) {
    auto* label = new QLabel(message, panel);
    label->setObjectName(QStringLiteral("message"));
    label->setWordWrap(true);
    // A new last row, spanning every column.
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout()))
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
}

// The file or folder the panel was confirmed with; nothing when cancelled.
QCoro::Task<std::optional<Path>> chosenFile(QFileDialog* panel) {
    // Connected before the panel is shown, so no answer can be missed.
    auto answer = answerOf<Path>(panel, [panel](int result) -> std::optional<Path> {
        const auto files = panel->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty()) return std::nullopt;
        return pathOf(files.front());
    });
    WidgetOutputPanels::present(panel);
    co_return co_await answer;
}

QFileDialog* makePanel(QWidget* parent, const QString& title) {
    auto* panel = new QFileDialog(parent, title);
    // addMessage needs the layout of Qt's own dialog; a native one would not show the label.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setDirectory(textOf(tessaly::picturesDirectory()));
    return panel;
}

} // namespace

WidgetOutputPanels::WidgetOutputPanels(std::function<QWidget*()> mainWindow) : mainWindow_(std::move(mainWindow)) {}

// Chooses the parent for a new question. If a dialog with a parent is active, that parent's window
// is used, so the question is not destroyed along with the dialog. A hidden main window does not
// count, and null means the question stands alone.
QWidget* WidgetOutputPanels::questionWindow(QWidget* activeWindow, QWidget* mainWindow) {
    if (activeWindow) {
        if (qobject_cast<QDialog*>(activeWindow) && activeWindow->parentWidget())
            return activeWindow->parentWidget()->window();
        return activeWindow;
    }
    if (mainWindow && mainWindow->isVisible()) return mainWindow;
    return nullptr;
}

// With a parent, open() blocks only that window. Without one, the dialog blocks the whole
// application; the modality must be set before show() to take effect. Both return at once.
void WidgetOutputPanels::present(QDialog* dialog) {
    if (dialog->parentWidget()) {
        dialog->open();
    } else {
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
    }
}

QWidget* WidgetOutputPanels::parentWindow() const {
    // `mainWindow_` is called for each question, so a replaced window is noticed, and it may be
    // empty.
    return questionWindow(QApplication::activeWindow(), mainWindow_ ? mainWindow_() : nullptr);
}

QMessageBox* WidgetOutputPanels::makeConflictAlert(QWidget* parent, const Path& destination, int openConflicts) {
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setText(conflictMessage(destination));
    box->setInformativeText(conflictInformativeText());
    auto* keepBoth = box->addButton(keepBothTitle(), QMessageBox::AcceptRole);
    // askConflict recognises the buttons by object name, since their titles are translated.
    keepBoth->setObjectName(QStringLiteral("keepBoth"));
    auto* replace = box->addButton(replaceTitle(), QMessageBox::DestructiveRole);
    replace->setObjectName(QStringLiteral("replace"));
    auto* cancel = box->addButton(cancelTitle(), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Return keeps both files and Escape cancels, so replacing takes a deliberate choice.
    box->setDefaultButton(keepBoth);
    box->setEscapeButton(cancel);
    // With a single conflict there is nothing further to apply the answer to, so the box has no
    // check box and askConflict tests for null.
    if (openConflicts >= 2) box->setCheckBox(new QCheckBox(applyToAllTitle(), box));
    return box;
}

QFileDialog* WidgetOutputPanels::makeJPEGSavePanel(QWidget* parent, const Path& photo) {
    //: Title of the Save as JPEG save panel
    auto* panel = makePanel(parent, QApplication::translate("AppModel", "Save as JPEG"));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    //: File type filter of the Save as JPEG save panel
    panel->setNameFilter(QApplication::translate("AppModel", "JPEG image (*.jpg *.jpeg *.jpe)"));
    // Added to a name typed without an extension: "beach" becomes "beach.jpg".
    panel->setDefaultSuffix(QStringLiteral("jpg"));
    panel->selectFile(jpegFileName(photo));
    addMessage(panel, jpegDestinationMessage(photo));
    return panel;
}

QFileDialog* WidgetOutputPanels::makeJPEGFolderPanel(QWidget* parent) {
    //: Title of the Save as JPEG folder panel
    auto* panel = makePanel(parent, QApplication::translate("AppModel", "Save as JPEG"));
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    // Only a folder can be confirmed, so chosenFile returns a folder from this panel.
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setLabelText(QFileDialog::Accept, chooseTitle());
    addMessage(panel, jpegFolderMessage());
    return panel;
}

// `destination` is taken by value because a coroutine's reference parameter could dangle once it
// suspends.
QCoro::Task<std::optional<OutputPanels::ConflictAnswer>> WidgetOutputPanels::askConflict(Path destination,
                                                                                         int openConflicts) {
    auto* box = makeConflictAlert(parentWindow(), destination, openConflicts);
    // The dialog's result number is ignored, as it does not identify custom buttons; the clicked
    // button decides.
    auto answer = answerOf<ConflictAnswer>(box, [box](int) -> std::optional<ConflictAnswer> {
        const auto* clicked = box->clickedButton();
        const bool applyToAll = box->checkBox() && box->checkBox()->isChecked();
        if (!clicked) return std::nullopt;
        if (clicked->objectName() == QLatin1String("keepBoth"))
            return ConflictAnswer{tessaly::SaveAsJPEG::Conflict::keepBoth, applyToAll};
        if (clicked->objectName() == QLatin1String("replace"))
            return ConflictAnswer{tessaly::SaveAsJPEG::Conflict::replace, applyToAll};
        // Cancel, also when reached by Escape, ends here as no answer, whatever the check box
        // says.
        return std::nullopt;
    });
    present(box);
    co_return co_await answer;
}

QCoro::Task<std::optional<OutputPanels::Path>> WidgetOutputPanels::chooseJPEGDestination(Path photo) {
    // The panel deletes itself once answered, so nothing here has to release it.
    auto choosing = chosenFile(makeJPEGSavePanel(parentWindow(), photo));
    co_return co_await choosing;
}

QCoro::Task<std::optional<OutputPanels::Path>> WidgetOutputPanels::chooseJPEGFolder() {
    auto choosing = chosenFile(makeJPEGFolderPanel(parentWindow()));
    co_return co_await choosing;
}

} // namespace vodaz
