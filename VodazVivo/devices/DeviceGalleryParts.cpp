/*
 * Turns the gallery model into what its views display: header texts, day titles and select
 * buttons, cell captions and looks, and the cell's menu. The header functions and DayHeader read
 * the model at each call, whereas a MediaCell fixes its kept files and selected state when made,
 * so it has to be made again after a change. Changes flow back through DayHeader::toggleSelection
 * and MediaContextMenu, which set the model's selection; the menu then hands the work to its
 * actions. Date formatters sit in static maps without a lock, which ties the date texts to one
 * thread.
 */
#include "VodazVivo/devices/DeviceGalleryParts.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>
#include <memory>

#include <QCoreApplication>
#include <QStringList>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "platform/text/ByteCount.h"

namespace vodaz {

namespace {

// Translations are looked up under this fixed context whichever class asks. With another name they
// would not be found, and Qt would return the source text.
QString text(const char* source, const char* comment = nullptr) {
    return QCoreApplication::translate("DeviceGalleryView", source, comment);
}
// For data such as file names and type labels: converted from UTF-8 and never translated.
QString text(const std::string& value) { return QString::fromStdString(value); }

const QString separator = QStringLiteral(" · ");

// ICU counts time in milliseconds held in a double, so finer ticks are cut off first.
UDate icuDate(veldra::Date date) {
    return UDate(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

QString formatted(const icu::DateFormat* format, veldra::Date date) {
    // A formatter that could not be made leads to empty text instead of a null access.
    if (!format) return {};
    icu::UnicodeString out;
    format->format(icuDate(date), out);
    std::string utf8;
    out.toUTF8String(utf8);
    return text(utf8);
}

// QLocale names have the form de_DE, which ICU reads as it is.
icu::Locale icuLocale(const QLocale& locale) { return icu::Locale(locale.name().toUtf8().constData()); }

// Formatters are costly to make and every painted cell and day header asks for one: each is
// made once per locale and style, on the main thread.
const icu::DateFormat* dateFormat(icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle,
                                  const QLocale& locale) {
    static std::map<std::tuple<QString, int, int>, std::unique_ptr<icu::DateFormat>> made;
    // A first request inserts an empty slot, and null means not made yet, so a failed creation is
    // tried again next time. The returned pointer stays valid: the map owns the formatter and
    // nothing erases entries.
    auto& format = made[{locale.name(), int(dateStyle), int(timeStyle)}];
    if (!format) format.reset(icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, icuLocale(locale)));
    return format.get();
}

// The locale's styles, in the user's time zone.
QString dateTimeText(veldra::Date date, icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle,
                     const QLocale& locale) {
    return formatted(dateFormat(dateStyle, timeStyle, locale), date);
}

// The weekday, month, day and year in the locale's own order; the full date style where the
// locale has no such pattern.
const icu::DateFormat* dayFormat(const QLocale& locale) {
    static std::map<QString, std::unique_ptr<icu::DateFormat>> made;
    auto& format = made[locale.name()];
    if (format) return format.get();
    // ICU reports failure through this status. The slot is filled only if every step succeeds, so
    // a failure anywhere leaves it null and falls through to the full style.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = icuLocale(locale);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_SUCCESS(status) && generator) {
        // The skeleton only names the wanted fields; the generator supplies order and punctuation,
        // for en_US "EEEE, MMMM d, y".
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("yMMMMEEEEd"), status);
        if (U_SUCCESS(status)) {
            auto simple = std::make_unique<icu::SimpleDateFormat>(pattern, where, status);
            if (U_SUCCESS(status)) format = std::move(simple);
        }
    }
    if (!format) format.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, where));
    return format.get();
}

} // namespace

// --- The header ---

QString deviceHeader::countsText(const DeviceGalleryModel& gallery) {
    const int count = int(gallery.items().size());
    const int pairs = gallery.pairCount();
    const int raws = gallery.rawCount();
    QStringList parts{text("%1 photos").arg(count)};
    if (pairs > 0) parts << text("%1 RAW + JPEG", "Number of RAW + JPEG pairs on a memory card").arg(pairs);
    // rawCount includes the RAW files that belong to pairs, so those come off first. With 10
    // shots, 6 having RAW and 4 of them pairs, the header lists 4 RAW + JPEG, 2 RAW and 4 JPEG.
    if (raws - pairs > 0) parts << QString::number(raws - pairs) + " RAW";
    // Left out when no shot has RAW, as the number would only repeat the total.
    if (const int lone = count - raws; lone > 0 && lone < count) parts << QString::number(lone) + " JPEG";
    parts << platform::text::formatByteCount(gallery.totalBytes());
    if (!gallery.selection().empty())
        parts << text("%1 selected", "Number of selected photos").arg(gallery.selection().size());
    return parts.join(separator);
}

std::optional<QString> deviceHeader::freeSpaceText(const DeviceGalleryModel& gallery) {
    const auto& volume = gallery.volume();
    // Both figures are needed; with one unknown there is no text at all.
    if (!volume.totalCapacity || !volume.availableCapacity) return std::nullopt;
    // Passing both values in one call fills both places in a single pass, so nothing inside the
    // first value can be taken for a placeholder.
    return text("%1 free of %2", "Free space on a device, e.g. “12 GB free of 64 GB”")
        .arg(platform::text::formatByteCount(*volume.availableCapacity),
             platform::text::formatByteCount(*volume.totalCapacity));
}

std::optional<double> deviceHeader::usedFraction(const DeviceGalleryModel& gallery) {
    return gallery.volume().usedFraction();
}

QString deviceHeader::scanningText() { return text("Looking for more photos"); }

// --- Day headers ---

QString DayHeader::title(const std::optional<veldra::Date>& date, const QLocale& locale) {
    if (!date) return text("No Date");
    return formatted(dayFormat(locale), *date);
}

bool DayHeader::isAllSelected() const {
    const auto& selection = gallery_.selection();
    // Also true for a day without items, where toggling then changes nothing.
    return std::all_of(day_.items.begin(), day_.items.end(),
                       [&](const tessaly::MediaItem& item) { return selection.contains(item.id); });
}

QString DayHeader::buttonTitle() const { return isAllSelected() ? text("Deselect") : text("Select"); }

QString DayHeader::buttonAccessibleName() const {
    return (isAllSelected() ? text("Deselect photos from %1", "The argument is a date")
                            : text("Select photos from %1", "The argument is a date"))
        .arg(title());
}

void DayHeader::toggleSelection() {
    // Edits a copy and stores it once, so observers get one signal and not one per shot. Selected
    // shots of other days stay.
    auto selection = gallery_.selection();
    // Decided before the loop for the whole day: with 1 of 3 shots selected, the first toggle
    // selects all 3 and the next clears them.
    const bool all = isAllSelected();
    for (const auto& item : day_.items) {
        if (all) selection.erase(item.id);
        else selection.insert(item.id);
    }
    gallery_.setSelection(std::move(selection));
}

// --- Cells ---

std::vector<TypeBadge::Capsule> TypeBadge::capsules(const std::vector<tessaly::MediaFile>& files) {
    std::vector<Capsule> capsules;
    for (const auto& file : files) capsules.push_back({text(file.typeLabel()), file.isRAW});
    return capsules;
}

// The item stays whole while files holds only what the filter keeps, so name and date describe the
// shot, but the tooltip and the spoken types follow the filter.
MediaCell MediaCell::of(const tessaly::MediaItem& item, const DeviceGalleryModel& gallery, double size,
                        bool gridFocused, bool windowActive) {
    return MediaCell{item,        tessaly::files(gallery.filter(), item), size, gallery.selection().contains(item.id),
                     gridFocused, windowActive};
}

QString MediaCell::name() const { return text(item.name()); }

QString MediaCell::timeText(const QLocale& locale) const {
    const auto date = item.date();
    return date ? dateTimeText(*date, icu::DateFormat::kNone, icu::DateFormat::kShort, locale) : QString();
}

QString MediaCell::accessibilityText(const QLocale& locale) const {
    QStringList parts{name()};
    // Asks the kept files and not the item, so a pair the filter cuts to one file is announced by
    // that file's type alone.
    const bool hasRAW = std::any_of(files.begin(), files.end(), [](const auto& file) { return file.isRAW; });
    const bool hasOther = std::any_of(files.begin(), files.end(), [](const auto& file) { return !file.isRAW; });
    if (hasRAW && hasOther) {
        parts << text("RAW plus JPEG");
    } else {
        QStringList types;
        for (const auto& file : files) types << text(file.typeLabel());
        parts << types.join(" + ");
    }
    if (const auto date = item.date())
        parts << dateTimeText(*date, icu::DateFormat::kMedium, icu::DateFormat::kShort, locale);
    return parts.join(", ");
}

QString MediaCell::toolTip() const {
    QStringList names;
    std::int64_t bytes = 0;
    for (const auto& file : files) {
        names << text(file.url.filename().string());
        // Adds up the kept files only, so the size matches the names listed before it.
        bytes += file.fileSize;
    }
    return names.join(", ") + separator + platform::text::formatByteCount(bytes);
}

MediaCell::Look MediaCell::look() const {
    if (!isSelected) return Look::plain;
    return isGridFocused && appearsActive ? Look::emphasized : Look::unemphasized;
}

QString MediaCell::thumbnailKey() const {
    // The size is part of the key, so another size gets another thumbnail. Fractions are cut off:
    // 120.2 and 120.9 share the key ending in #120.
    return text(thumbnailURL().string()) + "#" + QString::number(int(size));
}

// --- The cell's menu ---

MediaContextMenu::MediaContextMenu(DeviceGalleryModel& gallery, DeviceGalleryActions actions, tessaly::MediaItem item)
    : gallery_(gallery), actions_(std::move(actions)), item_(std::move(item)) {}

// Entries with neither title nor action divide the groups. The others capture this, so the menu
// object must outlive the list it returns.
std::vector<MediaContextMenu::Entry> MediaContextMenu::entries() const {
    return {{text("Edit Photo"), [this] { editPhoto(); }},
            {{}, {}},
            {text("Export…"), [this] { exportPhotos(); }},
            {text("Copy to Folder…"), [this] { copyToFolder(); }},
            {{}, {}},
            {text("Show in File Manager"), [this] { showInFileManager(); }}};
}

// Acts on the clicked shot alone and leaves the selection as it is, as showInFileManager does.
void MediaContextMenu::editPhoto() const { actions_.openItem(item_); }

void MediaContextMenu::exportPhotos() const {
    // Must come first, since the next line reads the selection this call may replace.
    adoptClickedItem();
    actions_.exportFiles(gallery_.selectedPrimaryURLs());
}

void MediaContextMenu::copyToFolder() const {
    adoptClickedItem();
    // Shots go out in display order, each cut to the files the filter keeps.
    actions_.copyToFolder(gallery_.applyFilter(gallery_.selectedItems()), gallery_.filter());
}

void MediaContextMenu::showInFileManager() const { actions_.showFiles(item_.urls()); }

// With a and b selected, a menu opened on b acts on both, while one opened on c first makes c the
// only selected shot and the focus.
void MediaContextMenu::adoptClickedItem() const {
    if (gallery_.selection().contains(item_.id)) return;
    gallery_.setSelection({item_.id});
    gallery_.setFocusedID(item_.id);
}

} // namespace vodaz
