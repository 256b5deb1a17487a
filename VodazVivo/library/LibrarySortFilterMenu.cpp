/*
 * Builds the sort and filter menus as plain data: titles and check marks read from the model
 * during the call, paired with closures that write the model when run. The check marks are a
 * snapshot, so they go stale once the model changes and have to be asked for again. The closures
 * refer to the model, not to this object.
 */
#include "VodazVivo/library/LibrarySortFilterMenu.h"

#include <QCoreApplication>

#include "recipe/RawValue.h"

namespace vodaz {

namespace {

QString text(const char* source) { return QCoreApplication::translate("LibrarySortFilterMenu", source); }

} // namespace

std::vector<LibrarySortFilterMenu::Picker> LibrarySortFilterMenu::pickers() const {
    LibraryModel& library = library_;
    const LibraryFilter filter = library.filter();
    // The filter is read again when the choice runs, so changing one field keeps whatever the
    // other fields hold by then, even if they changed after the menu was built.
    const auto withFilter = [&library](auto change) {
        return [&library, change] {
            LibraryFilter next = library.filter();
            change(next);
            library.setFilter(next);
        };
    };

    Picker sortBy{text("Sort By"), {}};
    for (LibrarySort sort : veldra::allCases<LibrarySort>())
        sortBy.choices.push_back({QString::fromStdString(title(sort)), library.sort() == sort,
                                  [&library, sort] { library.setSort(sort); }});

    Picker rating{text("Rating"), {}};
    for (std::int64_t minimum = 0; minimum <= 5; ++minimum) {
        // Zero filters nothing, so it reads "Any"; 3 reads "3 ★ or more" and passes ratings from 3
        // up.
        const QString title = minimum == 0 ? text("Any") : text("%1 ★ or more").arg(minimum);
        rating.choices.push_back({title, filter.minimumRating == minimum,
                                  withFilter([minimum](LibraryFilter& f) { f.minimumRating = minimum; })});
    }

    Picker flag{text("Flag"), {}};
    // The titles are only marked for translation here; text() translates them in the loop. "Any"
    // is an empty optional, which differs from one holding PhotoFlag::none, so "Any" and
    // "Unflagged" are never checked together.
    const std::pair<const char*, std::optional<veldra::PhotoFlag>> flags[] = {
        {QT_TRANSLATE_NOOP("LibrarySortFilterMenu", "Any"), std::nullopt},
        {QT_TRANSLATE_NOOP("LibrarySortFilterMenu", "Picks"), veldra::PhotoFlag::pick},
        {QT_TRANSLATE_NOOP("LibrarySortFilterMenu", "Rejected"), veldra::PhotoFlag::reject},
        {QT_TRANSLATE_NOOP("LibrarySortFilterMenu", "Unflagged"), veldra::PhotoFlag::none},
    };
    for (const auto& [title, value] : flags)
        flag.choices.push_back({text(title), filter.flag == value, withFilter([value](LibraryFilter& f) { f.flag = value; })});

    Picker fileType{text("File Type"), {}};
    fileType.choices.push_back(
        {text("All"), !filter.fileType, withFilter([](LibraryFilter& f) { f.fileType = std::nullopt; })});
    for (tessaly::PhotoFileType type : veldra::allCases<tessaly::PhotoFileType>())
        fileType.choices.push_back({QString::fromStdString(tessaly::title(type)), filter.fileType == type,
                                    withFilter([type](LibraryFilter& f) { f.fileType = type; })});

    return {std::move(sortBy), std::move(rating), std::move(flag), std::move(fileType)};
}

QString LibrarySortFilterMenu::clearFilterTitle() { return text("Clear Filter"); }

} // namespace vodaz
