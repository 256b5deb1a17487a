/*
 * Turns the choices of the export sheet into an ExportSettings value, keeps the list of source
 * images, and derives from both whether an export may run and which texts describe it. Settings
 * are the single truth for presets, size and sharpening: their getters read the choice back out of
 * settings_, and their setters build a value and write it there. Size numbers also live in
 * separate fields, so typing can pass through unusable values until commitSizeFields() carries
 * them over. Adding sources expands folders in the background, publishes the merged list, then
 * tests for protected media, which may redirect the destination.
 */
#include "VodazVivo/export-sheet/ExportSheetModel.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>
#include <unordered_set>

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "Tessaly/export/ExportFolders.h"
#include "Tessaly/media/MediaScanner.h"
#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/ObservedProperty.h"
#include "VodazVivo/library/LibraryModel.h"

namespace vodaz {

using tessaly::ExportSettings;
using tessaly::ExportSize;
using tessaly::OutputSharpening;
using tessaly::Watermark;

namespace {

// NaN compares unequal to itself; a field holding it must not signal on every write.
bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Bounds typed edges from below only; zero and negative numbers become minimumEdge and large ones
// pass unchanged.
std::int64_t atLeastMinimumEdge(std::int64_t value) { return std::max(value, ExportSheetModel::minimumEdge); }

// A NaN or infinite count would otherwise reach the settings and their stored form.
double atLeastMinimumMegapixels(double value) {
    // NaN fails the comparison by itself, but positive infinity would pass it, hence the separate
    // isfinite test.
    return std::isfinite(value) && value >= ExportSheetModel::minimumMegapixels ? value
                                                                                 : ExportSheetModel::minimumMegapixels;
}

// The style lastStyle_ starts with. Built on the first call, so it does not depend on the order in
// which static objects of different source files are initialised.
const Watermark& firstStyle() {
    static const Watermark style(Watermark::Text{}, std::nullopt, Watermark::Color::white(),
                                 Watermark::Position::bottomRight, 20, 3, 0.7);
    return style;
}

} // namespace

// Takes the sources as given: a folder is not expanded here, and a path that is no supported image
// is dropped without a signal. Expansion and the removal of duplicates happen in addSources().
ExportSheetModel::ExportSheetModel(std::vector<Path> urls, ExportSettings settings, tessaly::ExportLook look,
                                   std::shared_ptr<platform::dispatch::Clock> clock, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), look_(look), lastStyle_(firstStyle()),
      clock_(std::move(clock)), protectedMediaTest_(&tessaly::MediaVolume::isOnProtectedMedia) {
    // Copies the stored size into its matching field, so that the sheet opens with the number in
    // use. The fields of the other kinds keep their defaults, and an original or percentage size
    // touches none.
    std::visit(
        [this](const auto& size) {
            using S = std::decay_t<decltype(size)>;
            if constexpr (std::is_same_v<S, ExportSize::LongEdge>) longEdge_ = size.pixels;
            else if constexpr (std::is_same_v<S, ExportSize::ShortEdge>) shortEdge_ = size.pixels;
            else if constexpr (std::is_same_v<S, ExportSize::Dimensions>) {
                fitWidth_ = size.width;
                fitHeight_ = size.height;
            } else if constexpr (std::is_same_v<S, ExportSize::Megapixels>) megapixels_ = size.megapixels;
        },
        settings_.size.value);
    if (settings_.watermark) rememberWatermark(*settings_.watermark);
    for (auto& url : urls)
        if (tessaly::MediaScanner::isSupportedImage(url)) urls_.push_back(std::move(url));
}

// The estimate's coroutine may still be suspended and outlive the model. Cancelling marks its
// token and ends its wait, so it resumes, finds the model gone or the token cancelled, and returns
// without writing.
ExportSheetModel::~ExportSheetModel() { cancelEstimate(); }

// A set wallClock_ replaces the system time, which makes the previews that use a date repeatable.
// System time is cut to whole microseconds to fit the date type.
veldra::Date ExportSheetModel::now() const {
    if (wallClock_) return wallClock_();
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// MARK: Stored fields

void ExportSheetModel::setUrls(std::vector<Path> value) {
    // Counted even when the new list equals the old one; an addSources() still in the background
    // then merges again instead of publishing a list built on the earlier sources.
    ++urlsRevision_;
    assignAndNotify(*this, urls_, std::move(value), &ExportSheetModel::urlsChanged);
}

void ExportSheetModel::setSettings(ExportSettings value) {
    assignAndNotify(*this, settings_, std::move(value), &ExportSheetModel::settingsChanged);
}

// Edits the settings in place and signals once per call, even if `change` left everything as it
// was. `change` must hold a callable, since calling an empty std::function throws.
void ExportSheetModel::updateSettings(const std::function<void(ExportSettings&)>& change) {
    change(settings_);
    Q_EMIT settingsChanged();
}

void ExportSheetModel::setLook(tessaly::ExportLook value) {
    assignAndNotify(*this, look_, value, &ExportSheetModel::lookChanged);
}

// The size setters store the number unchecked, so a half-typed value can stand in the field.
// Limits are applied when it goes into the settings, in setSizeChoice() and commitSizeFields().
void ExportSheetModel::setLongEdge(std::int64_t value) {
    assignAndNotify(*this, longEdge_, value, &ExportSheetModel::longEdgeChanged);
}

void ExportSheetModel::setShortEdge(std::int64_t value) {
    assignAndNotify(*this, shortEdge_, value, &ExportSheetModel::shortEdgeChanged);
}

void ExportSheetModel::setFitWidth(std::int64_t value) {
    assignAndNotify(*this, fitWidth_, value, &ExportSheetModel::fitWidthChanged);
}

void ExportSheetModel::setFitHeight(std::int64_t value) {
    assignAndNotify(*this, fitHeight_, value, &ExportSheetModel::fitHeightChanged);
}

// Compares through sameNumber(), so writing NaN over NaN is silent while a change from NaN to 12
// signals.
void ExportSheetModel::setMegapixels(double value) {
    const bool differs = !sameNumber(megapixels_, value);
    megapixels_ = value;
    if (differs) Q_EMIT megapixelsChanged();
}

void ExportSheetModel::setHasProtectedSources(bool value) {
    assignAndNotify(*this, hasProtectedSources_, value, &ExportSheetModel::hasProtectedSourcesChanged);
}

void ExportSheetModel::setEstimate(std::optional<Estimate> value) {
    assignAndNotify(*this, estimate_, std::move(value), &ExportSheetModel::estimateChanged);
}

void ExportSheetModel::setIsEstimating(bool value) {
    assignAndNotify(*this, isEstimating_, value, &ExportSheetModel::isEstimatingChanged);
}

void ExportSheetModel::setWatermarkProblem(std::optional<QString> value) {
    assignAndNotify(*this, watermarkProblem_, std::move(value), &ExportSheetModel::watermarkProblemChanged);
}

void ExportSheetModel::setIsWaitingForWatermarkImage(bool value) {
    assignAndNotify(*this, isWaitingForWatermarkImage_, value, &ExportSheetModel::isWaitingForWatermarkImageChanged);
}

// MARK: Sources

void ExportSheetModel::add(std::vector<Path> urls) { addSources(std::move(urls)); }

// Takes the paths by value because the coroutine suspends and the caller's vector may be gone by
// the time it resumes. The task ends only after the protected-media check that follows the merge.
QCoro::Task<> ExportSheetModel::addSources(std::vector<Path> urls) {
    const QPointer<ExportSheetModel> self(this);
    // The merge runs in the background too: thousands of paths are too much for one turn of the
    // main thread. It is made again here only when the sources changed meanwhile.
    const std::uint64_t revision = urlsRevision_;
    // Keeps the expanded list beside the merged one, so a merge that has become stale can be
    // redone without listing the folders on disk again.
    struct Addition {
        std::vector<Path> expanded;
        std::vector<Path> merged;
    };
    // Awaited through a named value: GCC 12 mishandles temporaries in co_await expressions.
    auto expansion = QtConcurrent::run([urls = std::move(urls), current = urls_] {
        // Held by a shared pointer, so that taking the result out of the future copies a pointer
        // and not two long lists.
        auto addition = std::make_shared<Addition>();
        addition->expanded = expandSources(urls);
        addition->merged = merged(current, addition->expanded);
        return addition;
    });
    const auto addition = co_await expansion;
    if (!self) co_return;

    // Example: the expansion starts at revision 4 and setUrls() empties the list meanwhile, making
    // it 5. The prepared merge still contains the removed photos, so the expanded paths are merged
    // into the now empty list instead.
    urls_ = revision == urlsRevision_ ? std::move(addition->merged) : merged(urls_, addition->expanded);
    // Two overlapping additions rely on this: both start at revision 4, the first to finish makes
    // it 5, and the second then merges onto the first one's result instead of overwriting it.
    ++urlsRevision_;
    // An addition is a write even when nothing was new: the sheet follows every drop.
    Q_EMIT urlsChanged();

    // Must follow the assignment above, because the check takes its own copy of urls_ when it
    // starts.
    auto check = checkProtectedSources();
    co_await check;
}

// Keeps the current order and appends new paths in the order they came, in their original
// spelling. With /a/1.jpg present, adding /a/b/../1.jpg and /a/2.jpg appends only the second. The
// comparison is purely textual: symbolic links are not resolved, and duplicates already within
// `current` stay.
std::vector<ExportSheetModel::Path> ExportSheetModel::merged(const std::vector<Path>& current,
                                                            const std::vector<Path>& added) {
    // By lexically normal path, so that a photo dropped with its folder, or twice in one drop,
    // is exported once.
    std::unordered_set<Path::string_type> known;
    known.reserve(current.size() + added.size());
    for (const auto& url : current) known.insert(url.lexically_normal().native());
    std::vector<Path> result = current;
    for (const auto& url : added)
        if (known.insert(url.lexically_normal().native()).second) result.push_back(url);
    return result;
}

// Runs on a worker thread and touches no member. Folders are replaced in place by their photos, so
// the order of the drop is kept; a path that is neither a folder nor a supported image disappears
// from the result.
std::vector<ExportSheetModel::Path> ExportSheetModel::expandSources(const std::vector<Path>& urls) {
    std::vector<Path> images;
    for (const auto& url : urls) {
        // With an error code, a path that cannot be examined counts as no folder instead of
        // throwing, and goes on to the image test.
        std::error_code error;
        if (std::filesystem::is_directory(url, error)) {
            const auto listed = LibraryModel::photoURLs(url);
            images.insert(images.end(), listed.begin(), listed.end());
        } else if (tessaly::MediaScanner::isSupportedImage(url)) {
            images.push_back(url);
        }
    }
    return images;
}

// Tests the folders of the current sources off the main thread, then applies the result on it.
// Only the check started last may write.
QCoro::Task<> ExportSheetModel::checkProtectedSources() {
    const QPointer<ExportSheetModel> self(this);
    // If a drop starts check 2 while check 1 is running, check 1 finds the counter at 2 when it
    // resumes and returns, even if it finishes last. Its answer would concern an older list.
    const int token = ++protectionCheck_;
    auto probe = QtConcurrent::run([urls = urls_, test = protectedMediaTest_] {
        // Protection is tested per folder: 500 photos in one folder cost a single test.
        std::vector<Path> folders;
        std::set<Path> seen;
        for (const auto& url : urls)
            if (auto folder = url.parent_path(); seen.insert(folder).second) folders.push_back(std::move(folder));
        return anyOnProtectedMedia(folders, test);
    });
    const bool isProtected = co_await probe;
    if (!self || protectionCheck_ != token) co_return;

    setHasProtectedSources(isProtected);
    // A destination that is already set stays, since only an absent one means writing beside the
    // originals.
    if (isProtected && !settings_.outputDirectory) {
        // Files would be written next to their originals, on the card.
        updateSettings([](ExportSettings& settings) { settings.outputDirectory = tessaly::fallbackExportDirectory(); });
        // Lets settingsToRemember() tell this substitute from a folder the user picked.
        isDestinationForced_ = true;
    }
}

// Stops at the first protected folder; an empty list gives false. The test is called on a worker
// thread, so it must not rely on the main one.
bool ExportSheetModel::anyOnProtectedMedia(const std::vector<Path>& folders, const ProtectedMediaTest& test) {
    return std::any_of(folders.begin(), folders.end(), [&](const Path& folder) { return test(folder); });
}

// MARK: Choices

std::optional<std::string> ExportSheetModel::presetID() const {
    // Derived on every call and never stored, so the preset selection falls back to none as soon
    // as the settings match no preset.
    if (const auto preset = tessaly::QuickConvertPreset::matching(settings_)) return preset->id;
    return std::nullopt;
}

// No id and an unknown id both leave the settings alone: "custom" is a state the sheet shows, not
// something to apply.
void ExportSheetModel::setPresetID(const std::optional<std::string>& id) {
    if (!id) return;
    const auto& presets = tessaly::QuickConvertPreset::all();
    const auto preset =
        std::find_if(presets.begin(), presets.end(), [&](const auto& candidate) { return candidate.id == *id; });
    if (preset == presets.end()) return;
    setSettings(preset->apply(settings_));
    // Without this the field would keep its old number. With 3000 in the field and a preset of
    // 2048, the next commitSizeFields() would write 3000 over the preset's size.
    if (const auto* longEdge = std::get_if<ExportSize::LongEdge>(&preset->size.value)) setLongEdge(longEdge->pixels);
}

ExportSheetModel::SizeChoice ExportSheetModel::sizeChoice() const {
    return std::visit(
        [](const auto& size) {
            using S = std::decay_t<decltype(size)>;
            if constexpr (std::is_same_v<S, ExportSize::Original>) return SizeChoice::original;
            else if constexpr (std::is_same_v<S, ExportSize::Percentage>) {
                // Exact comparison works because setSizeChoice() writes exactly 50 and 25.
                if (size.percent == 50) return SizeChoice::half;
                if (size.percent == 25) return SizeChoice::quarter;
                // Other percentages come from stored or agent settings; the sheet offers no field for them.
                return SizeChoice::longEdge;
            } else if constexpr (std::is_same_v<S, ExportSize::LongEdge>) return SizeChoice::longEdge;
            else if constexpr (std::is_same_v<S, ExportSize::ShortEdge>) return SizeChoice::shortEdge;
            else if constexpr (std::is_same_v<S, ExportSize::Dimensions>) return SizeChoice::fitWithin;
            else return SizeChoice::megapixels;
        },
        settings_.size.value);
}

// Builds the size from the field that belongs to the choice, raised to its minimum. The field
// itself is not corrected here, and the fields of other choices keep their numbers for a later
// switch back.
void ExportSheetModel::setSizeChoice(SizeChoice choice) {
    ExportSize size = ExportSize::original();
    switch (choice) {
    case SizeChoice::original: break;
    case SizeChoice::half: size = ExportSize::percentage(50); break;
    case SizeChoice::quarter: size = ExportSize::percentage(25); break;
    case SizeChoice::longEdge: size = ExportSize::longEdge(atLeastMinimumEdge(longEdge_)); break;
    case SizeChoice::shortEdge: size = ExportSize::shortEdge(atLeastMinimumEdge(shortEdge_)); break;
    case SizeChoice::fitWithin:
        size = ExportSize::dimensions(atLeastMinimumEdge(fitWidth_), atLeastMinimumEdge(fitHeight_));
        break;
    case SizeChoice::megapixels: size = ExportSize::megapixels(atLeastMinimumMegapixels(megapixels_)); break;
    }
    updateSettings([&](ExportSettings& settings) { settings.size = size; });
}

// Corrects all five fields, not just the visible ones, so that they show the same numbers the
// settings receive.
void ExportSheetModel::commitSizeFields() {
    setLongEdge(atLeastMinimumEdge(longEdge_));
    setShortEdge(atLeastMinimumEdge(shortEdge_));
    setFitWidth(atLeastMinimumEdge(fitWidth_));
    setFitHeight(atLeastMinimumEdge(fitHeight_));
    setMegapixels(atLeastMinimumMegapixels(megapixels_));
    // Applies the current choice again, which is what moves the corrected numbers into the
    // settings.
    setSizeChoice(sizeChoice());
}

ExportSheetModel::SharpeningChoice ExportSheetModel::sharpeningChoice() const {
    if (!settings_.outputSharpening) return SharpeningChoice::none;
    switch (settings_.outputSharpening->medium) {
    case OutputSharpening::Medium::screen: return SharpeningChoice::screen;
    case OutputSharpening::Medium::matte: return SharpeningChoice::matte;
    case OutputSharpening::Medium::glossy: return SharpeningChoice::glossy;
    }
    // Reached only if the medium holds a value outside the enumerators. With no default case,
    // compilers can warn when a medium is added and not handled.
    return SharpeningChoice::none;
}

// The amount is read from the old settings before they are replaced, so changing from screen to
// matte keeps it. Choosing none discards it with the rest, and the next medium starts at the
// standard amount.
void ExportSheetModel::setSharpeningChoice(SharpeningChoice choice) {
    std::optional<OutputSharpening> sharpening;
    switch (choice) {
    case SharpeningChoice::none: break;
    case SharpeningChoice::screen: sharpening.emplace(OutputSharpening::Medium::screen, sharpeningAmount()); break;
    case SharpeningChoice::matte: sharpening.emplace(OutputSharpening::Medium::matte, sharpeningAmount()); break;
    case SharpeningChoice::glossy: sharpening.emplace(OutputSharpening::Medium::glossy, sharpeningAmount()); break;
    }
    updateSettings([&](ExportSettings& settings) { settings.outputSharpening = sharpening; });
}

OutputSharpening::Amount ExportSheetModel::sharpeningAmount() const {
    return settings_.outputSharpening ? settings_.outputSharpening->amount : OutputSharpening::Amount::standard;
}

namespace {

QString textOrEmpty(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

// An emptied text field is stored as absent, not as an empty string; textOrEmpty() is the way
// back. Spaces are not trimmed, so a single space counts as text.
std::optional<std::string> noneWhenEmpty(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

} // namespace

QString ExportSheetModel::copyright() const { return textOrEmpty(settings_.copyright); }

void ExportSheetModel::setCopyright(const QString& text) {
    updateSettings([&](ExportSettings& settings) { settings.copyright = noneWhenEmpty(text); });
}

QString ExportSheetModel::creator() const { return textOrEmpty(settings_.creator); }

void ExportSheetModel::setCreator(const QString& text) {
    updateSettings([&](ExportSettings& settings) { settings.creator = noneWhenEmpty(text); });
}

std::optional<QString> ExportSheetModel::subfolderFormat() const {
    if (!settings_.subfolder.captureDateFormat) return std::nullopt;
    return QString::fromStdString(*settings_.subfolder.captureDateFormat);
}

// Only a missing format means no sub-folder; the pattern itself is passed on unchecked.
void ExportSheetModel::setSubfolderFormat(const std::optional<QString>& format) {
    updateSettings([&](ExportSettings& settings) {
        settings.subfolder = format ? tessaly::SubfolderRule::captureDate(format->toStdString())
                                    : tessaly::SubfolderRule::none();
    });
}

// MARK: Derived values

std::optional<QString> ExportSheetModel::fileNamePreview() const {
    if (urls_.empty()) return std::nullopt;
    // The current time stands in for the capture date, so no photo has to be read for a preview.
    // It is taken once and used with one time zone for both name and folder, so the two cannot
    // fall on different days around midnight.
    const std::optional<veldra::Date> date = settings_.usesCaptureDate() ? std::optional(now()) : std::nullopt;
    const auto zone = tessaly::currentTimeZone();
    const auto name = settings_.fileName(urls_.front(), 1, date, zone);
    // A folder "2024-05" and a name "IMG_1.jpg" give "2024-05/IMG_1.jpg"; without a folder the
    // name stands alone.
    if (const auto folder = settings_.subfolder.path(date, zone)) return QString::fromStdString(*folder + "/" + name);
    return QString::fromStdString(name);
}

// Lists only what departs from default-constructed settings or adds something to them, for example
// "Display P3 · 300 ppi". The result is empty when nothing does.
QString ExportSheetModel::optionsSummary() const {
    const ExportSettings defaults;
    QStringList parts;
    if (settings_.cropAspect) parts << QString::fromStdString(settings_.cropAspect->label());
    if (look_ == tessaly::ExportLook::original) parts << vodaz::title(look_);
    if (settings_.colorSpace != defaults.colorSpace)
        parts << (settings_.colorSpace == tessaly::OutputColorSpace::displayP3 ? QStringLiteral("Display P3")
                                                                             : QStringLiteral("sRGB"));
    if (settings_.metadata != defaults.metadata) parts << vodaz::title(settings_.metadata);
    if (settings_.outputSharpening) parts << title(sharpeningChoice());
    if (settings_.resolutionPPI) parts << QString::number(*settings_.resolutionPPI) + QStringLiteral(" ppi");
    if (settings_.subfolder.isCaptureDate())
        if (const auto path = settings_.subfolder.path(now(), tessaly::currentTimeZone()))
            parts << QString::fromStdString(*path);
    // A watermark still waiting for its image is named too, although the settings do not hold one
    // yet.
    if (settings_.watermark || isWaitingForWatermarkImage_)
        parts << QCoreApplication::translate("ExportSheet", "Watermark",
                                             "Export options summary: the export draws a watermark");
    return parts.join(QStringLiteral(" · "));
}

bool ExportSheetModel::canExport() const {
    if (urls_.empty()) return false;
    // Without a destination, files would go next to the originals on the protected medium.
    // checkProtectedSources() normally fills in a fallback, so this matters in the moment before
    // that and when the destination is cleared afterwards.
    if (hasProtectedSources_ && !settings_.outputDirectory) return false;
    if (watermarkProblem_) return false;
    return !isWaitingForWatermarkImage_;
}

// Returns a copy in which a forced destination is absent again, so that one export from a card
// does not set the folder for later ones. A different folder chosen since then no longer equals
// the fallback and is remembered.
ExportSettings ExportSheetModel::settingsToRemember() const {
    ExportSettings remembered = settings_;
    if (isDestinationForced_ && settings_.outputDirectory == tessaly::fallbackExportDirectory())
        remembered.outputDirectory = std::nullopt;
    return remembered;
}

} // namespace vodaz
