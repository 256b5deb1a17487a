/*
 * Builds the menu of one clicked photo as plain data whose closures do the work when an entry is
 * chosen. Entries that act on the selection go through onSelection, which first makes sure the
 * clicked photo is part of it. Those closures then ask for the selected photos at that moment, not
 * when the menu was built. Presence and enabled states, by contrast, are fixed while the list is
 * built.
 */
#include "VodazVivo/libraryviews/PhotoContextMenu.h"

#include <QCoreApplication>

#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/libraryviews/PhotoCell.h"

namespace vodaz {

namespace {

QString text(const char* source, const char* comment = nullptr) {
    return QCoreApplication::translate("PhotoContextMenu", source, comment);
}

MenuEntry submenu(QString title, std::vector<MenuEntry> children) {
    return {MenuEntry::Kind::submenu, std::move(title), true, {}, std::move(children)};
}

} // namespace

// Searches one level only, so a submenu's entry is found by searching its `children`. That also
// keeps equal titles apart, such as "None" under both Rating and Color Label. The result points
// into `entries` and is valid only while that vector is unchanged.
const MenuEntry* MenuEntry::find(const std::vector<MenuEntry>& entries, const QString& title) {
    for (const MenuEntry& entry : entries)
        if (entry.kind != Kind::separator && entry.title == title) return &entry;
    return nullptr;
}

PhotoContextMenu::PhotoContextMenu(LibraryModel& library, PhotoActions actions, std::filesystem::path url)
    : library_(library), actions_(std::move(actions)), url_(std::move(url)) {}

void PhotoContextMenu::selectIfNeeded() const {
    // A click inside a multiple selection leaves it whole, so the chosen action applies to all of
    // it.
    if (library_.selection().contains(url_)) return;
    library_.setSelection({url_});
    library_.setFocusedURL(url_);
}

MenuEntry PhotoContextMenu::onSelection(QString title, std::function<void()> action) const {
    // The order inside matters: `action` reads the selection, so it must run after selectIfNeeded.
    // Run the other way round, it would change the previously selected photos.
    return {MenuEntry::Kind::action, std::move(title), true, [this, action = std::move(action)] {
                selectIfNeeded();
                action();
            },
            {}};
}

std::vector<MenuEntry> PhotoContextMenu::entries() const {
    using Change = PhotoActions::Change;
    // The closures below capture `act` by reference. It names the member, not a local, so they
    // remain valid after this method returns, as long as this object lives.
    const PhotoActions& act = actions_;
    std::vector<MenuEntry> entries;
    // Opens the clicked photo alone and leaves the selection as it is.
    entries.push_back({MenuEntry::Kind::action, text("Edit Photo"), true, [this] { actions_.openPhoto(url_); }, {}});
    entries.push_back(MenuEntry::separator());

    std::vector<MenuEntry> ratings{onSelection(text("None", "No star rating"), [&act] {
        act.setRating(Change::rating, act.selectedPhotoURLs(), 0);
    })};
    for (int stars = 1; stars <= 5; ++stars)
        ratings.push_back(onSelection(QString(stars, QChar(0x2605)), [&act, stars] {
            act.setRating(Change::rating, act.selectedPhotoURLs(), stars);
        }));
    entries.push_back(submenu(text("Rating"), std::move(ratings)));

    const auto flagEntry = [&](QString title, Change change, veldra::PhotoFlag flag) {
        // `change` and `flag` are copied because they are parameters that end with this call; only
        // `act` may be held by reference.
        return onSelection(std::move(title), [&act, change, flag] { act.setFlag(change, act.selectedPhotoURLs(), flag); });
    };
    entries.push_back(submenu(text("Flag"), {flagEntry(text("Pick"), Change::setFlag, veldra::PhotoFlag::pick),
                                             flagEntry(text("Reject"), Change::setFlag, veldra::PhotoFlag::reject),
                                             flagEntry(text("Unflag"), Change::unflag, veldra::PhotoFlag::none)}));

    std::vector<MenuEntry> labels;
    // The order here is the order in the menu.
    for (auto label : {veldra::ColorLabel::none, veldra::ColorLabel::red, veldra::ColorLabel::yellow,
                       veldra::ColorLabel::green, veldra::ColorLabel::blue, veldra::ColorLabel::purple})
        labels.push_back(onSelection(colorLabelTitle(label), [&act, label] {
            act.setColorLabel(Change::colorLabel, act.selectedPhotoURLs(), label);
        }));
    entries.push_back(submenu(text("Color Label"), std::move(labels)));
    entries.push_back(MenuEntry::separator());

    std::vector<MenuEntry> presets;
    // The vector returned by presets() ends with the loop, so each closure keeps its own copy of
    // its preset.
    for (const veldra::Preset& preset : act.presets())
        presets.push_back(onSelection(QString::fromStdString(preset.displayName()),
                                      [&act, preset] { act.applyPreset(preset); }));
    entries.push_back(submenu(text("Apply Preset"), std::move(presets)));
    MenuEntry paste = onSelection(text("Paste Settings"), [&act] { act.pasteSettings(); });
    // Asked once, while building: the entry stays in the menu but is disabled when there is
    // nothing to paste.
    paste.enabled = act.hasClipboard();
    entries.push_back(std::move(paste));
    entries.push_back(onSelection(text("Auto Adjust"), [&act] { act.autoAdjust(false); }));
    entries.push_back(onSelection(text("Recover Dynamic Range"), [&act] { act.recoverDynamicRange(60); }));
    entries.push_back(onSelection(text("Auto Landscape"), [&act] { act.autoAdjust(true); }));
    // Offered only when at least two photos are selected and the clicked one is among them. With
    // three selected, a click on a fourth shows no merge entry. The clicked photo is therefore
    // already selected, and the entry needs no onSelection.
    if (library_.selectedURLs().size() >= 2 && library_.selection().contains(url_))
        entries.push_back({MenuEntry::Kind::action, text("Merge to HDR"), true,
                           [this] { actions_.mergeToHDR(library_.selectedURLs(), true, 0.5); }, {}});
    entries.push_back(MenuEntry::separator());

    // Left out, not disabled, while a batch runs.
    if (!act.isBatchRunning())
        entries.push_back(onSelection(text("Save as JPEG"), [this] { actions_.saveAsJPEG(library_.selectedURLs()); }));
    // The selection is read after the clicked photo has joined it, so a click outside the
    // selection exports that photo alone.
    entries.push_back(onSelection(text("Export…"), [this] { actions_.presentExport(library_.selectedURLs()); }));
    entries.push_back({MenuEntry::Kind::action, text("Show in File Manager"), true,
                       [this] { actions_.showInFileManager(url_); }, {}});
    return entries;
}

} // namespace vodaz
