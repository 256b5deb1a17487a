/*
 * Presents an ExportSheetModel as the texts, steps and choices of an export or conversion sheet,
 * and turns the user's input into model updates. Model signals lead to restartTasks(), which works
 * only between start() and close() and repeats the watermark check or the size estimate only when
 * its own input differs from the last. Panels come from the application model, and a chosen output
 * folder is tested for protected media before it is stored. run() hands sources and settings to
 * the application model, then closes the sheet. The card flag picks the Convert or Export wording
 * and goes along with the run.
 */
#include "VodazVivo/export-sheet/ExportSheet.h"

#include <QCollator>
#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "Brenlo/SecurityScope.h"
#include "Tessaly/export/DateText.h"
#include "Tessaly/export/ExportFolders.h"
#include "Tessaly/media/MediaScanner.h"
#include "Tessaly/media/MediaVolume.h"
#include "Tessaly/processing/PhotoFileType.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/session/QtTimerClock.h"
#include "platform/settings/SettingsStore.h"
#include "platform/text/ByteCount.h"
#include "platform/workspace/FilePanels.h"

namespace vodaz {

namespace {

using tessaly::ExportSize;

// Qt takes the comment as the disambiguation, which is part of the lookup. Rewording a comment can
// therefore detach an existing translation.
QString localized(const char* text, const char* comment) { return QCoreApplication::translate("ExportSheet", text, comment); }

QString qtPath(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// stat() follows symbolic links, so a link to a folder counts as a folder. A path that is missing
// or cannot be read does not.
bool isDirectory(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A pixel count as the line shows it: whole pixels, the fraction dropped.
QString pixels(const ExportSheetModel::OutputSize& size) {
    return QString::number(size.width) + QStringLiteral(" \u00D7 ") + QString::number(size.height);
}

} // namespace

ExportSheet::ExportSheet(AppModel& appModel, std::vector<Path> urls, bool onCard,
                         std::shared_ptr<platform::dispatch::Clock> clock, QObject* parent)
    : QObject(parent), appModel_(appModel), onCard_(onCard) {
    // Without a clock from the caller, the model runs on Qt's timers.
    if (!clock) clock = std::make_shared<QtTimerClock>();
    model_ = std::make_unique<ExportSheetModel>(std::move(urls), appModel.exportSettings(), appModel.exportLook(),
                                                std::move(clock));
    // Any of these can change the input of a task. They share one slot because restartTasks()
    // finds out by comparison which task is affected.
    for (auto signal : {&ExportSheetModel::urlsChanged, &ExportSheetModel::settingsChanged,
                        &ExportSheetModel::lookChanged})
        connect(model_.get(), signal, this, &ExportSheet::restartTasks);
}

// Runs before the members are destroyed, so the model is still there to cancel its estimate.
ExportSheet::~ExportSheet() { close(); }

// MARK: Frame

QString ExportSheet::title() const {
    return onCard_ ? localized("Convert", "Title of the sheet that converts card photos")
                   : localized("Export", "Title of the sheet that exports photos");
}

QString ExportSheet::summary() const { return summary(model_->urls()); }

QString ExportSheet::runTitle() const { return runTitle(onCard_, model_->urls().size()); }

QString ExportSheet::summary(const std::vector<Path>& urls) {
    if (urls.empty()) return localized("Drop photos or folders here", "Export sheet summary without photos");
    if (urls.size() == 1) return qtPath(urls.front().filename());
    return localized("%1 photos", "Export sheet summary: the number of photos").arg(qlonglong(urls.size()));
}

QString ExportSheet::runTitle(bool onCard, std::size_t sourceCount) {
    // No source and one source share the plain verb. The number appears from two on, as in Export
    // 2 Photos.
    if (sourceCount < 2)
        return onCard ? localized("Convert", "Run button of a conversion") : localized("Export", "Run button of an export");
    return (onCard ? localized("Convert %1 Photos", "Run button of a conversion: the number of photos")
                   : localized("Export %1 Photos", "Run button of an export: the number of photos"))
        .arg(qlonglong(sourceCount));
}

void ExportSheet::start() {
    // A second call while the sheet is open does nothing, so the source check is not repeated.
    if (started_) return;
    // Has to be set before restartTasks(), which returns at once without it.
    started_ = true;
    model_->checkProtectedSources();
    restartTasks();
}

void ExportSheet::close() {
    // Cleared first, so that a model signal arriving from here on starts no new work. After a run
    // this is called twice, by run() and by the destructor.
    started_ = false;
    model_->cancelEstimate();
}

void ExportSheet::restartTasks() {
    if (!started_) return;
    // Each task starts again only when its own input changed: a new check of an unchanged
    // watermark or a new estimate of unchanged input would only repeat the last one.
    const auto& watermark = model_->settings().watermark;
    // An empty optional means that nothing was checked yet, so the first pass always checks, even
    // with default watermark settings.
    if (!checkedWatermark_ || *checkedWatermark_ != watermark) {
        // Recorded before the check begins. A model signal raised during the check then finds the
        // same watermark and does not start it again.
        checkedWatermark_ = watermark;
        model_->checkWatermark();
    }
    auto input = model_->estimateInput();
    if (!estimatedInput_ || *estimatedInput_ != input) {
        // Stored before the refresh for the same reason: a signal from inside it must not see the
        // old input and start over.
        estimatedInput_ = std::move(input);
        model_->refreshEstimate(appModel_.processor(), appModel_.sidecars());
    }
}

// MARK: Sources

std::vector<ExportSheet::Path> ExportSheet::droppedSources(const QByteArray& uriList) {
    std::vector<Path> sources;
    // The lines of a URI list end in CR LF. Splitting at LF leaves the CR, which trimmed()
    // removes.
    for (QByteArray line : uriList.split('\n')) {
        line = line.trimmed();
        // Lines that start with # are comments in this format.
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        // Web addresses and other non-local URLs are skipped one by one. The rest of the drop
        // still counts.
        if (!url.isValid() || !url.isLocalFile()) continue;
        // Converted to file system bytes, then freed of trailing slashes so that filename() gives
        // the folder's own name: /photos/day1/ becomes /photos/day1. The length test keeps the
        // root from becoming empty.
        QByteArray local = QFile::encodeName(url.toLocalFile());
        while (local.size() > 1 && local.endsWith('/')) local.chop(1);
        if (local.isEmpty()) continue;
        Path path(local.toStdString());
        // Folders are accepted as they are and not expanded here. Other files are dropped
        // silently.
        if (tessaly::MediaScanner::isSupportedImage(path) || isDirectory(path)) sources.push_back(std::move(path));
    }
    return sources;
}

bool ExportSheet::drop(const QByteArray& uriList) {
    auto sources = droppedSources(uriList);
    // False tells the caller that nothing in the drop was usable. The model has not been touched
    // then.
    if (sources.empty()) return false;
    model_->add(std::move(sources));
    return true;
}

void ExportSheet::chooseSources() {
    platform::workspace::FilePanels::ItemsRequest request;
    request.message = localized("Add photos or folders.", "Title of the panel that adds photos to an export");
    request.prompt = localized("Add", "Button of the panel that adds photos to an export");
    // Both cases: the panel matches names case-sensitively.
    for (const auto& extension : tessaly::photoFileExtensions()) {
        const QString lower = QString::fromStdString(extension);
        request.nameFilters << QStringLiteral("*.") + lower << QStringLiteral("*.") + lower.toUpper();
    }
    auto chosen = appModel_.filePanels().chooseItems(request);
    if (!chosen) return;
    // This loop has to come first, because the next step moves the list into the model.
    for (const auto& url : *chosen) brenlo::SecurityScope::startAccessing(url);
    model_->add(std::move(*chosen));
}

void ExportSheet::removeAll() {
    model_->setUrls({});
    // With no sources left none can be protected. Clearing the flag also makes saving beside the
    // originals available again.
    model_->setHasProtectedSources(false);
}

std::vector<ExportSheet::Path> ExportSheet::stackedSources() const {
    const auto& urls = model_->urls();
    // At most the first three sources. The minimum keeps the end iterator inside a shorter list,
    // so two sources give two.
    return {urls.begin(), urls.begin() + std::ptrdiff_t(std::min<std::size_t>(urls.size(), 3))};
}

// MARK: File

int ExportSheet::qualityStep() const {
    const double quality = model_->settings().quality;
    // NaN and infinity have no meaningful result in lround(), so they are caught before the
    // conversion and shown as the top step.
    if (!std::isfinite(quality)) return maximumQualityStep;
    // One step is a twentieth, or 0.05. A quality of 0.83 gives 16.6, which rounds to step 17
    // before the clamp.
    return std::clamp(int(std::lround(quality * 20)), minimumQualityStep, maximumQualityStep);
}

void ExportSheet::setQualityStep(int step) {
    const double quality = std::clamp(step, minimumQualityStep, maximumQualityStep) / 20.0;
    // The exact comparison works because the same step always divides to the same double. A slider
    // that reports its step again causes no settings update.
    if (model_->settings().quality == quality) return;
    model_->updateSettings([quality](tessaly::ExportSettings& settings) { settings.quality = quality; });
}

QString ExportSheet::percentText(double fraction, const QLocale& locale) {
    // Rounds to whole percent and appends the locale's own percent sign without a space: 0.856
    // reads 86%.
    return locale.toString(qlonglong(std::llround(fraction * 100))) + locale.percent();
}

std::vector<ExportSheet::SizeFieldRow> ExportSheet::sizeFields() const { return sizeFields(model_->settings().size); }

// The kind of size held by the variant decides which rows appear. Only a bounding box has two, and
// a kind not named here has none.
std::vector<ExportSheet::SizeFieldRow> ExportSheet::sizeFields(const ExportSize& size) {
    const auto longEdge = SizeFieldRow{SizeField::longEdge, localized("Long Edge (px)", "Export size field")};
    if (std::holds_alternative<ExportSize::LongEdge>(size.value)) return {longEdge};
    if (std::holds_alternative<ExportSize::ShortEdge>(size.value))
        return {{SizeField::shortEdge, localized("Short Edge (px)", "Export size field")}};
    if (std::holds_alternative<ExportSize::Dimensions>(size.value))
        return {{SizeField::fitWidth, localized("Max Width (px)", "Export size field")},
                {SizeField::fitHeight, localized("Max Height (px)", "Export size field")}};
    // The shares 50 and 25 go without a field. Any other, such as 33, gets the long edge field.
    if (const auto* share = std::get_if<ExportSize::Percentage>(&size.value))
        return share->percent == 50 || share->percent == 25 ? std::vector<SizeFieldRow>{}
                                                            : std::vector<SizeFieldRow>{longEdge};
    if (std::holds_alternative<ExportSize::Megapixels>(size.value))
        return {{SizeField::megapixels, localized("Megapixels (MP)", "Export size field")}};
    return {};
}

QString ExportSheet::sizeFieldText(SizeField field, const QLocale& locale) const {
    switch (field) {
    case SizeField::longEdge: return locale.toString(qlonglong(model_->longEdge()));
    case SizeField::shortEdge: return locale.toString(qlonglong(model_->shortEdge()));
    case SizeField::fitWidth: return locale.toString(qlonglong(model_->fitWidth()));
    case SizeField::fitHeight: return locale.toString(qlonglong(model_->fitHeight()));
    case SizeField::megapixels: {
        // One decimal, with a zero decimal removed in the locale's own digits: 12.0 reads 12,
        // while 12.5 stays. Building the ending from the locale makes this work with a decimal
        // comma too.
        QString text = locale.toString(model_->megapixels(), 'f', 1);
        const QString zero = locale.decimalPoint() + locale.zeroDigit();
        if (text.endsWith(zero)) text.chop(zero.size());
        return text;
    }
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn about a new field without a case.
    return {};
}

// Returns false for text that is not a number in this locale and leaves the model alone. True
// means that the text was understood, even if the value is the same as before.
bool ExportSheet::setSizeFieldText(SizeField field, const QString& text, const QLocale& locale) {
    const QString trimmed = text.trimmed();
    bool changed = false;
    if (field == SizeField::megapixels) {
        bool ok = false;
        double value = locale.toDouble(trimmed, &ok);
        if (!ok || !std::isfinite(value)) return false;
        // Rounded to the tenth that the field displays, so 12.34 is taken as 12.3. The comparison
        // below then works on the value that is really set.
        value = std::round(value * 10) / 10;
        changed = value != model_->megapixels();
        model_->setMegapixels(value);
    } else {
        bool ok = false;
        const qlonglong value = locale.toLongLong(trimmed, &ok);
        if (!ok) return false;
        using Setter = void (ExportSheetModel::*)(std::int64_t);
        using Getter = std::int64_t (ExportSheetModel::*)() const;
        // Indexed by the integer value of the field, so these rows must keep the order of
        // SizeField, starting at zero. Megapixels took the other branch and must not get here.
        static const std::pair<Getter, Setter> accessors[] = {
            {&ExportSheetModel::longEdge, &ExportSheetModel::setLongEdge},
            {&ExportSheetModel::shortEdge, &ExportSheetModel::setShortEdge},
            {&ExportSheetModel::fitWidth, &ExportSheetModel::setFitWidth},
            {&ExportSheetModel::fitHeight, &ExportSheetModel::setFitHeight},
        };
        const auto [get, set] = accessors[int(field)];
        // Compared before the setter runs, since afterwards the old value is gone.
        changed = ((*model_).*get)() != value;
        ((*model_).*set)(value);
    }
    // Only a differing value is committed. Leaving a field without editing it does not commit the
    // sizes.
    if (changed) model_->commitSizeFields();
    return true;
}

// MARK: Save To

bool ExportSheet::destinationIsFolder() const { return model_->settings().outputDirectory.has_value(); }

QString ExportSheet::folderTitle() const {
    const auto& folder = model_->settings().outputDirectory;
    if (!folder) return {};
    // A trailing slash leaves filename() empty, so /photos/out/ takes its name from the parent
    // path and shows out. For the root both are empty, and the whole path is used.
    const auto name = folder->filename().empty() ? folder->parent_path().filename() : folder->filename();
    return name.empty() ? qtPath(*folder) : qtPath(name);
}

QString ExportSheet::destinationHelp() const {
    const auto& folder = model_->settings().outputDirectory;
    return folder ? qtPath(*folder) : localized("Each file is saved in its original folder.", "Help of the destination picker");
}

// Saving beside a protected source would write to its medium, so one such source turns the choice
// off for the entire list.
bool ExportSheet::originalsEnabled() const { return !model_->hasProtectedSources(); }

bool ExportSheet::showsStaleFolderWarning() const {
    // The warning matters only while no folder is set. Choosing one ends it for this sheet.
    return !model_->settings().outputDirectory && AppModel::exportDestinationUnavailable();
}

bool ExportSheet::showsCardNote() const { return model_->hasProtectedSources(); }

void ExportSheet::chooseOriginals() {
    if (!originalsEnabled() || !destinationIsFolder()) return;
    model_->updateSettings([](tessaly::ExportSettings& settings) { settings.outputDirectory.reset(); });
}

ExportSheet::FolderChoice ExportSheet::chooseFolder() {
    platform::workspace::FilePanels::FolderRequest request;
    request.message = localized("Choose where the files are saved.", "Message of the export folder panel");
    request.prompt = localized("Choose", "Open panel button");
    const auto& current = model_->settings().outputDirectory;
    // The panel opens at the current folder unless that lies on protected media. Then, or without
    // a folder, it opens at Pictures.
    request.startFolder = current && !tessaly::MediaVolume::isOnProtectedMedia(*current)
                              ? *current
                              : tessaly::picturesDirectory();
    const auto folder = appModel_.filePanels().chooseFolder(request);
    if (!folder) return FolderChoice::cancelled;
    // Refused before the settings are touched, so the earlier destination stays. The signal asks
    // for the alert, and the result tells the caller why nothing changed.
    if (tessaly::MediaVolume::isOnProtectedMedia(*folder)) {
        Q_EMIT cardAlertRequested();
        return FolderChoice::onMemoryCard;
    }
    model_->updateSettings([&](tessaly::ExportSettings& settings) { settings.outputDirectory = *folder; });
    return FolderChoice::chosen;
}

bool ExportSheet::showsMoreOptions() const {
    // Kept in the settings store and not in the sheet, so the next sheet opens the same way.
    // Folded until it is first stored.
    return platform::settings::SettingsStore::shared().boolValue(moreOptionsKey, false);
}

void ExportSheet::setShowsMoreOptions(bool shows) {
    platform::settings::SettingsStore::shared().setValue(moreOptionsKey, shows);
}

// MARK: More options

QString ExportSheet::lookCaption() const {
    return model_->look() == tessaly::ExportLook::edits
               ? localized("Photos you edited are converted with their edits. Others keep the camera look.",
                    "Caption of the export look Edited")
               : localized("Every photo is converted as shot, ignoring edits.", "Caption of the export look Original");
}

bool ExportSheet::copyrightEnabled() const { return model_->settings().metadata != tessaly::MetadataPolicy::none; }

bool ExportSheet::creatorEnabled() const {
    const auto policy = model_->settings().metadata;
    return policy != tessaly::MetadataPolicy::none && policy != tessaly::MetadataPolicy::copyrightOnly;
}

std::vector<ExportSheet::SubfolderItem> ExportSheet::subfolderItems() const {
    const QString none = localized("None", "Sub-folder choice without a sub-folder");
    std::vector<SubfolderItem> items{{std::nullopt, none}};
    // Time and zone are read once, so the three examples agree even when midnight passes while the
    // list is built.
    const auto now = model_->now();
    const auto zone = tessaly::currentTimeZone();
    // The pattern serves twice: as the value of the choice and as the source of its example path.
    // A slash in it makes a nested folder, so yyyy/MM puts the month inside the year.
    for (const char* format : {"yyyy-MM-dd", "yyyy/MM", "yyyy/yyyy-MM-dd"}) {
        const auto path = tessaly::SubfolderRule::captureDate(format).path(now, zone);
        items.push_back({QString::fromLatin1(format),
                         path ? localized("By Capture Date (%1)", "Sub-folder choice: today's folder path")
                                    .arg(QString::fromStdString(*path))
                              : none});
    }
    return items;
}

bool ExportSheet::setResolutionText(const QString& text, const QLocale& locale) {
    const QString trimmed = text.trimmed();
    // Stays empty for blank text, which is valid input and clears the resolution. Unreadable text
    // returns false and keeps the stored value.
    std::optional<std::int64_t> resolution;
    if (!trimmed.isEmpty()) {
        bool ok = false;
        resolution = locale.toLongLong(trimmed, &ok);
        if (!ok) return false;
    }
    // Comparing the optionals covers clearing as well: blank text over no resolution is no change
    // and sends no update.
    if (model_->settings().resolutionPPI != resolution)
        model_->updateSettings([&](tessaly::ExportSettings& settings) { settings.resolutionPPI = resolution; });
    return true;
}

// MARK: Watermark

const QStringList& ExportSheet::watermarkFontFamilies() {
    // The families the text mark can be typeset in: the mark's own font source.
    static const QStringList families = [] {
        // Several fonts can belong to one family. The set keeps each name once.
        std::set<QString> names;
        // If Fontconfig cannot start, the list is empty. It is built once per process, so it stays
        // empty, and fonts installed later do not appear either.
        if (FcInit()) {
            // An empty pattern matches every font, and the object set limits the answer to the
            // family property.
            FcPattern* pattern = FcPatternCreate();
            FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
            if (FcFontSet* fonts = FcFontList(nullptr, pattern, objects)) {
                for (int i = 0; i < fonts->nfont; ++i) {
                    FcChar8* family = nullptr;
                    // Index 0 takes the first name of a family that has several. The string
                    // belongs to the font set, so it is copied into a QString before the set is
                    // destroyed.
                    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family) {
                        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(family));
                        if (!name.isEmpty() && !name.startsWith(QLatin1Char('.'))) names.insert(name);
                    }
                }
                FcFontSetDestroy(fonts);
            }
            FcObjectSetDestroy(objects);
            FcPatternDestroy(pattern);
        }
        QStringList list(names.begin(), names.end());
        // The set is ordered by character codes, which puts all capitals first. The collator sorts
        // again by the rules of the locale, ignoring case.
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::sort(list.begin(), list.end(), collator);
        return list;
    }();
    return families;
}

void ExportSheet::chooseWatermarkImage() {
    platform::workspace::FilePanels::ItemsRequest request;
    request.message = localized("Choose an image for the watermark. A PNG keeps its transparency.",
                         "Message of the watermark image panel");
    request.prompt = localized("Choose", "Open panel button");
    request.nameFilters = {QStringLiteral("*.png"),  QStringLiteral("*.jpg"),  QStringLiteral("*.jpeg"),
                           QStringLiteral("*.heic"), QStringLiteral("*.heif"), QStringLiteral("*.tif"),
                           QStringLiteral("*.tiff")};
    const auto chosen = appModel_.filePanels().chooseItems(request);
    if (!chosen) return;
    // The first entry that is not a folder is used. If there is none, the watermark keeps its
    // current image.
    const auto file = std::find_if(chosen->begin(), chosen->end(), [](const Path& url) { return !isDirectory(url); });
    if (file != chosen->end()) model_->useWatermarkImage(*file);
}

// MARK: Estimate and run

QString ExportSheet::pixelSizeLine(const ExportSheetModel::Estimate& estimate) {
    // Equal ends shrink to one size, such as 6000 × 4000 px. Otherwise the smallest and largest
    // are joined by a dash.
    const QString sizes = estimate.smallest == estimate.largest
                              ? pixels(estimate.largest)
                              : pixels(estimate.smallest) + QStringLiteral(" \u2013 ") + pixels(estimate.largest);
    return sizes + QStringLiteral(" px");
}

QString ExportSheet::sizeText(const ExportSheetModel::Estimate& estimate, const QLocale& locale) {
    // A missing total would read as zero bytes, so callers check totalBytes before they ask for
    // this text.
    const std::int64_t total = estimate.totalBytes.value_or(0);
    const QString totalText = platform::text::formatByteCount(total, locale);
    // A total of 30,000,000 bytes over 10 photos gives 3,000,000 each. The test also keeps a count
    // of zero away from the division.
    if (estimate.count > 1)
        return localized("About %1 each, %2 total", "Estimated output size: per photo and in all")
            .arg(platform::text::formatByteCount(total / estimate.count, locale), totalText);
    return localized("About %1", "Estimated output size of one photo").arg(totalText);
}

QString ExportSheet::fileSizeLine(const QLocale& locale) const {
    const auto& estimate = model_->estimate();
    if (!estimate) return {};
    // A known size is shown even while a new estimate runs. The waiting text appears only when the
    // pixel sizes are there but the bytes are not.
    if (estimate->totalBytes) return sizeText(*estimate, locale);
    if (model_->isEstimating()) return localized("Estimating file size\u2026", "Export estimate while it is computed");
    return {};
}

QString ExportSheet::estimateAccessibilityLabel(const QLocale& locale) const {
    const auto& estimate = model_->estimate();
    if (!estimate) return {};
    // Both texts go in through one arg() call, so a percent sign in the first cannot be mistaken
    // for the second placeholder.
    return localized("Output size %1, %2", "Accessibility label of the export estimate: pixel sizes, file size")
        .arg(pixelSizeLine(*estimate), estimate->totalBytes ? sizeText(*estimate, locale) : QString());
}

bool ExportSheet::canRun() const { return model_->canExport(); }

void ExportSheet::run() {
    // Checked again here, so a call that arrives after the button should be off has no effect.
    if (!canRun()) return;
    const auto& model = *model_;
    // The hand-over comes before close() and the signal. closeRequested() is last because its
    // receiver may destroy the sheet, and nothing here uses a member after it.
    appModel_.export_(model.urls(), model.settings(), model.look(), model.settingsToRemember(), onCard_);
    close();
    Q_EMIT closeRequested();
}

} // namespace vodaz
