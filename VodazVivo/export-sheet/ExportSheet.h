#pragma once

// One presentation of the export or conversion sheet, without widgets: its texts and rules over
// an ExportSheetModel, the background work that keeps the model's checks and estimate current,
// the source and folder choosers, and the run that hands everything to the application model.
// The dialog binds its widgets to this and keeps no rules of its own.
//
// Main thread only. The protected-media test runs once at start(); the watermark check runs at
// start() and again whenever the settings' watermark changes; the estimate at start() and
// whenever the sources, the settings or the look change. close() (and destruction) cancels them.

#include <QByteArray>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "VodazVivo/export-sheet/ExportSheetModel.h"
#include "platform/dispatch/Clock.h"

namespace vodaz {

class AppModel;

class ExportSheet final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;

    // The numbers behind the size fields.
    enum class SizeField { longEdge, shortEdge, fitWidth, fitHeight, megapixels };
    struct SizeFieldRow {
        SizeField field;
        QString title;
        friend bool operator==(const SizeFieldRow&, const SizeFieldRow&) = default;
    };
    // One row of the sub-folder picker: the date pattern (none for no sub-folder) and its title.
    struct SubfolderItem {
        std::optional<QString> format;
        QString title;
    };
    enum class FolderChoice { cancelled, chosen, onMemoryCard };
    // The sheet's fixed texts: labels, notes, help texts and the texts of its alerts.
    enum class Text {
        headerNote,
        addPhotos,
        addPhotosHelp,
        removeAll,
        dropPhotosHere,
        dropDescription,
        choosePhotos,
        preset,
        presetFooter,
        file,
        format,
        quality,
        smaller,
        better,
        size,
        saveTo,
        folder,
        staleFolderWarning,
        fileName,
        example,
        originalName,
        numberWith4Digits,
        captureDate,
        cardNote,
        moreOptions,
        noCrop,
        crop,
        cropHelp,
        look,
        colorSpace,
        metadata,
        fromTheOriginal,
        copyright,
        creator,
        outputSharpening,
        amount,
        resolutionHelp,
        resolutionPpi,
        subfolderHelp,
        subfolder,
        watermark,
        watermarkNote,
        watermarkPlaceholder,
        watermarkText,
        systemFont,
        font,
        color,
        chooseImage,
        imageRow,
        position,
        watermarkSize,
        margin,
        opacity,
        previewAccessibility,
        previewRow,
        cancel,
        custom,
        nextToOriginals,
        chooseFolder,
        watermarkImageHint,
        removeAllTitle,
        removeAllMessage,
        confirmRemoveAll,
        cardAlertTitle,
        cardAlertMessage,
    };
    static QString text(Text text);

    static constexpr int minimumQualityStep = 6;   // 0.30
    static constexpr int maximumQualityStep = 20;  // 1.00
    static inline const QString moreOptionsKey = QStringLiteral("ExportSheetShowsMoreOptions");

    // The sheet over a new model of `urls` and the application model's remembered settings and
    // look. `clock` runs the estimate's wait; by default the event loop's timers.
    ExportSheet(AppModel& appModel, std::vector<Path> urls, bool onCard,
                std::shared_ptr<platform::dispatch::Clock> clock = nullptr, QObject* parent = nullptr);
    ~ExportSheet() override;

    AppModel& appModel() const { return appModel_; }
    ExportSheetModel& model() const { return *model_; }
    bool onCard() const { return onCard_; }

    // MARK: Frame

    QString title() const;
    QString summary() const;
    QString runTitle() const;
    static QString summary(const std::vector<Path>& urls);
    static QString runTitle(bool onCard, std::size_t sourceCount);

    // Starts the checks and the estimate; once, when the sheet is shown.
    void start();
    // Cancels every task; the sheet stores nothing.
    void close();
    bool isStarted() const { return started_; }

    // MARK: Sources

    // The local supported images and folders of a "text/uri-list" drop, in order.
    static std::vector<Path> droppedSources(const QByteArray& uriList);
    // Adds what the drop holds; false (and nothing changes) when it holds nothing usable.
    bool drop(const QByteArray& uriList);
    // Asks for photos and folders and adds them; nothing happens when the chooser is cancelled.
    void chooseSources();
    // Removes every source and the protected-sources mark with them.
    void removeAll();
    // The first three sources, for the stack of thumbnails.
    std::vector<Path> stackedSources() const;

    // MARK: File

    // Quality as whole steps of 0.05, 6...20; setting writes n / 20.
    int qualityStep() const;
    void setQualityStep(int step);
    static QString percentText(double fraction, const QLocale& locale = QLocale());
    std::vector<SizeFieldRow> sizeFields() const;
    static std::vector<SizeFieldRow> sizeFields(const tessaly::ExportSize& size);
    QString sizeFieldText(SizeField field, const QLocale& locale = QLocale()) const;
    // Parses the typed text in the locale's format; text that is no finite number in it changes
    // nothing (false). A changed value is committed into the settings.
    bool setSizeFieldText(SizeField field, const QString& text, const QLocale& locale = QLocale());

    // MARK: Save To

    bool destinationIsFolder() const;
    QString folderTitle() const;
    QString destinationHelp() const;
    bool originalsEnabled() const;
    bool showsStaleFolderWarning() const;
    bool showsCardNote() const;
    void chooseOriginals();
    // The folder chooser; a folder on a memory card is refused and changes nothing.
    FolderChoice chooseFolder();
    bool showsMoreOptions() const;
    void setShowsMoreOptions(bool shows);

    // MARK: More options

    QString lookCaption() const;
    bool copyrightEnabled() const;
    bool creatorEnabled() const;
    std::vector<SubfolderItem> subfolderItems() const;
    // The resolution field: empty for none; false for text that is no whole number.
    bool setResolutionText(const QString& text, const QLocale& locale = QLocale());

    // MARK: Watermark

    // The families of installed fonts, sorted, without hidden ones; built once per process.
    static const QStringList& watermarkFontFamilies();
    // Asks for a picture and makes it the watermark; nothing happens when cancelled.
    void chooseWatermarkImage();

    // MARK: Estimate and run

    static QString pixelSizeLine(const ExportSheetModel::Estimate& estimate);
    static QString sizeText(const ExportSheetModel::Estimate& estimate, const QLocale& locale = QLocale());
    // The second line under the pixel sizes; empty for none.
    QString fileSizeLine(const QLocale& locale = QLocale()) const;
    // The estimate read as one element; empty without an estimate.
    QString estimateAccessibilityLabel(const QLocale& locale = QLocale()) const;
    bool canRun() const;
    // Hands the sources, settings and look to the application model, then asks to be closed.
    void run();

Q_SIGNALS:
    // The sheet should be closed now (after a run).
    void closeRequested();
    // A folder on a memory card was chosen.
    void cardAlertRequested();

private:
    void restartTasks();

    AppModel& appModel_;
    bool onCard_;
    std::unique_ptr<ExportSheetModel> model_;
    bool started_ = false;
    std::optional<std::optional<tessaly::Watermark>> checkedWatermark_;
    std::optional<ExportSheetModel::EstimateInput> estimatedInput_;
};

} // namespace vodaz
