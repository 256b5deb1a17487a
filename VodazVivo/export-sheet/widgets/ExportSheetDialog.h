/*
 * Presents export settings through a dialog that holds no setting values of its own: its fields
 * are widget pointers, a pointer to the model and a refresh flag. The make and add helpers build
 * the sections, and the refresh methods then carry model state into the widgets. The pointers
 * start null, so building has to come before any refresh.
 */
#pragma once

// The export and conversion sheet: widgets bound to an ExportSheet, which holds every rule.
// Opened for the application model's photos with `onCard` telling a card conversion from an
// export; Run hands the work to the application model and closes, Cancel and Escape close
// without storing anything.

#include <QDialog>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <vector>

#include "VodazVivo/export-sheet/ExportSheet.h"
#include "platform/dispatch/Clock.h"

// Forward declarations are enough because the class holds these types only through pointers, which
// spares includers the Qt widget headers.
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QColorDialog;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vodaz {

class AppModel;
class WatermarkPreview;

class ExportSheetDialog final : public QDialog {
    Q_OBJECT

public:
    static constexpr int minimumSheetWidth = 540;
    static constexpr int minimumSheetHeight = 460;
    // Sits 120 device-independent pixels above the minimum height (580 - 460); keep it at or above
    // that minimum.
    static constexpr int idealSheetHeight = 580;

    ExportSheetDialog(AppModel& appModel, std::vector<std::filesystem::path> urls, bool onCard,
                      QWidget* parent = nullptr, std::shared_ptr<platform::dispatch::Clock> clock = nullptr);
    ~ExportSheetDialog() override;

    // Dereferences without a null check, so sheet_ must be set first. The const covers only the
    // pointer: callers can still change the model through a const dialog.
    ExportSheet& sheet() const { return *sheet_; }

protected:
    void showEvent(QShowEvent* event) override;
    // QDialog routes accept() and reject() through here, and Escape calls reject(), so this one
    // override sees every such way of closing.
    void done(int result) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    // Qt ends an accepted drag with either a leave or a drop, not both, so drop feedback has to be
    // cleared on both paths.
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class DropHighlight;
    class SourceStack;
    // Returned and stored by value; a copy shares the same two widgets and owns neither.
    struct SliderRow {
        QSlider* slider = nullptr;
        QLabel* value = nullptr;
    };

    QWidget* makeHeader();
    QWidget* makeEmptyState();
    QWidget* makeForm();
    QWidget* makeFooter();
    void addMoreOptions(QFormLayout* form);
    void addWatermark(QFormLayout* form);
    SliderRow addSliderRow(QFormLayout* form, const QString& title, int minimum, int maximum);
    // label is an optional out-parameter, null when the caller has no use for the row's label.
    QButtonGroup* addSegments(QFormLayout* form, const QString& title, const QStringList& items, QLabel** label = nullptr);

    // Shows the model's state; every widget is written without echoing back into the model.
    void refresh();
    void refreshFooter();
    void refreshPreview();
    void confirmRemoveAll();
    void showCardAlert();
    void chooseColor();
    void setDropTargeted(bool targeted);
    void commitSizeField(int index);

    ExportSheet* sheet_ = nullptr;
    WatermarkPreview* preview_ = nullptr;
    // Qt setters such as QSlider::setValue emit change signals for programmatic writes too, so a
    // handler needs a way to tell a refresh from a user's edit.
    bool refreshing_ = false;

    // Header
    SourceStack* stack_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* removeAll_ = nullptr;
    QStackedWidget* body_ = nullptr;
    DropHighlight* highlight_ = nullptr;

    // File
    QComboBox* preset_ = nullptr;
    QButtonGroup* format_ = nullptr;
    QWidget* qualityRow_ = nullptr;
    QSlider* quality_ = nullptr;
    QLabel* qualityValue_ = nullptr;
    QComboBox* size_ = nullptr;
    std::vector<QLineEdit*> sizeFields_;

    // Save To
    QComboBox* folder_ = nullptr;
    QLabel* staleWarning_ = nullptr;
    QLineEdit* fileName_ = nullptr;
    QLabel* example_ = nullptr;
    QLabel* cardNote_ = nullptr;

    // More options
    QToolButton* moreOptions_ = nullptr;
    QLabel* optionsSummary_ = nullptr;
    QWidget* moreOptionsContent_ = nullptr;
    QFormLayout* moreForm_ = nullptr;
    QButtonGroup* crop_ = nullptr;
    QButtonGroup* look_ = nullptr;
    QLabel* lookCaption_ = nullptr;
    QComboBox* colorSpace_ = nullptr;
    QComboBox* metadata_ = nullptr;
    QLineEdit* copyright_ = nullptr;
    QLineEdit* creator_ = nullptr;
    QComboBox* sharpening_ = nullptr;
    QButtonGroup* amount_ = nullptr;
    QWidget* amountRow_ = nullptr;
    QLineEdit* resolution_ = nullptr;
    QComboBox* subfolder_ = nullptr;

    // Watermark
    QButtonGroup* watermarkKind_ = nullptr;
    QLabel* watermarkNote_ = nullptr;
    QLineEdit* watermarkText_ = nullptr;
    QComboBox* font_ = nullptr;
    QPushButton* color_ = nullptr;
    QWidget* imageRow_ = nullptr;
    QLabel* imageName_ = nullptr;
    QLabel* watermarkMessage_ = nullptr;
    QComboBox* position_ = nullptr;
    SliderRow markSize_;
    SliderRow margin_;
    SliderRow opacity_;
    QLabel* previewImage_ = nullptr;
    QProgressBar* previewBusy_ = nullptr;
    QWidget* previewRow_ = nullptr;

    // Footer
    QLabel* pixelLine_ = nullptr;
    QLabel* sizeLine_ = nullptr;
    QProgressBar* estimating_ = nullptr;
    QPushButton* run_ = nullptr;

    // QPointer turns null when its dialog is destroyed, where a raw pointer would dangle; test it
    // before each use.
    QPointer<QMessageBox> removeAllConfirmation_;
    QPointer<QMessageBox> cardAlert_;
    QPointer<QColorDialog> colorDialog_;
};

} // namespace vodaz
