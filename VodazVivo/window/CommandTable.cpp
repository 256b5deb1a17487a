/*
 * Describes the whole menu bar as plain data, without widgets, and runs commands by id. menus
 * reads the present state and returns titles, shortcuts, enabled states, check marks and actions;
 * trigger builds that table again, finds the id and runs its action. Nothing is cached, so a table
 * is a snapshot that must be rebuilt when the state changes. Actions run later than they are
 * built, so they fetch the model, device or editor again and do nothing when it is gone. Requests
 * that need the application around it go out through hooks.
 */
#include "VodazVivo/window/CommandTable.h"

#include <QCoreApplication>

#include <algorithm>

#include "Brenlo/BookmarkList.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/app/UndoState.h"
#include "VodazVivo/canvas/CanvasState.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/library/ThumbnailSize.h"
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/window/VodazCommands.h"
#include "platform/settings/SettingsStore.h"
#include "Tessaly/media/MediaScanner.h"
#include "platform/workspace/FileManager.h"

namespace vodaz {
namespace {

// Handed alike to the hook and to the model, so both routes start with the same values.
constexpr double recoveryStrength = 60;
constexpr bool hdrAlign = true;
constexpr double hdrDeghosting = 0.5;

// Free functions have no translation context of their own, so it is named here; the translated
// texts are looked up under exactly this name.
QString tr(const char* text) { return QCoreApplication::translate("VodazCommands", text); }

platform::settings::SettingsStore& settings() { return platform::settings::SettingsStore::shared(); }

// Covers what the entries have in common. Submenu flag, children and check mark keep their
// defaults and are set by the caller afterwards. An empty action is allowed: trigger refuses such
// an item, which suits entries that merely hold children.
CommandItem item(QString id, QString title, QString key, bool enabled, std::function<void()> action) {
    CommandItem result;
    result.id = std::move(id);
    result.title = std::move(title);
    result.key = std::move(key);
    result.enabled = enabled;
    result.action = std::move(action);
    return result;
}

// Searches depth first, an entry before its children, and stops at the first match, so an id used
// twice would hide the later item. The pointer leads into the given vector and is good only as
// long as that vector is alive and unchanged.
const CommandItem* findIn(const std::vector<CommandItem>& items, const QString& id) {
    for (const auto& entry : items) {
        if (entry.id == id) return &entry;
        if (const auto* found = findIn(entry.children, id)) return found;
    }
    return nullptr;
}

bool batchRunning(const AppModel& model) { return model.batch() && model.batch()->isRunning(); }

} // namespace

CommandTable::CommandTable(VodazCommands& commands, Hooks hooks) : commands_(commands), hooks_(std::move(hooks)) {}

// The menu builders dereference the model without a check and rely on this early return. The
// selection is worked out once and shared by the File, Edit and Photo menus, so their enabled
// states agree.
std::vector<CommandMenu> CommandTable::menus() const {
    if (!commands_.model()) return {};
    const auto shared = selection();
    return {fileMenu(shared), editMenu(shared), viewMenu(), photoMenu(shared), toolsMenu(), helpMenu()};
}

CommandTable::Selection CommandTable::selection() const {
    const auto* model = commands_.model();
    // Counted, not copied: a selection may hold thousands of paths.
    const auto photos = model->selectedPhotoCount();
    Selection result;
    result.hasActionPhotos = photos > 0;
    if (model->mode() != AppMode::library) {
        // The library count is left at its default here; its one reader, Merge to HDR, also asks
        // for library mode.
        result.hasFiles = result.hasActionPhotos;
    } else if (model->device()) {
        // With a card shown, files are asked for separately and the count comes from the folder
        // library. If 3 photos are selected there and the model reports no selected files, Merge
        // to HDR stays enabled while Show in File Manager does not.
        result.hasFiles = !model->selectedFileURLs().empty();
        result.librarySelected = model->library().selectedCount();
    } else {
        result.hasFiles = result.hasActionPhotos;
        result.librarySelected = photos;
    }
    return result;
}

// Rebuilds the table first, so the enabled test uses the state of this moment and not that of the
// menu as drawn. False means the id is unknown, the item is disabled or it has no action; true
// means the action was called, not that its work succeeded or has finished. The table stays in a
// local because the found item points into it.
bool CommandTable::trigger(const QString& id) const {
    const auto table = menus();
    const auto* found = findCommand(table, id);
    if (!found || !found->enabled || !found->action) return false;
    found->action();
    return true;
}

void CommandTable::chooseMode(AppModel& model, AppMode mode) {
    if (mode == AppMode::library) {
        if (const auto place = model.currentLocation()) model.recordLocation(*place, HistoryRecording::visit);
        model.closeEditor();
        return;
    }
    // The photo is sought in three places, in this order: the focused one, the first of the
    // selected ones, the one already in the editor. If none gives a photo, nothing is opened.
    auto photo = model.library().focusedURL();
    if (!photo) {
        const auto selected = model.library().selectedURLs();
        if (!selected.empty()) photo = selected.front();
        else if (model.editor()) photo = model.editor()->url();
    }
    if (photo) model.openPhoto(*photo);
}

// The canvas is a copy: it is changed, then stored back as a whole, and only then is a preview
// requested, so the request finds the new zoom. Without setCanvas the change would be lost.
void CommandTable::applyZoomLevel(EditorSession& editor, const ZoomLevel& level) {
    auto canvas = editor.canvas();
    canvas.setZoom(level, editor.displayedImageSize());
    editor.setCanvas(canvas);
    editor.requestPreview(false);
}

// Off turns to split, and whatever else is set turns to off.
void CommandTable::toggleCompare(EditorSession& editor) {
    editor.setCompareMode(editor.compareMode() == CompareMode::off ? CompareMode::split : CompareMode::off);
}

double CommandTable::zoomStep(double percent, bool in) { return ZoomLevel::steppedPercent(percent, in); }

double CommandTable::thumbnailStep(double size, bool in) { return thumbnail_size::stepped(size, in); }

// Qt menus take a single & as the mark of a mnemonic. A folder named "B&W" becomes "B&&W" and is
// shown as "B&W" again; unescaped, the & would vanish and W would become the mnemonic. Meant for
// names that come from data, not for the titles here that carry a deliberate &.
QString CommandTable::plainTitle(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

CommandMenu CommandTable::fileMenu(const Selection& selection) const {
    auto* model = commands_.model();
    CommandMenu menu{tr("&File"), {}};
    menu.items.push_back(item("openFolder", tr("Open Folder…"), "Ctrl+O", true, [this] {
        if (auto* current = commands_.model()) current->chooseFolder();
    }));

    // The entry itself has no action; its children do the work. Even with no recent folder it
    // holds the separator and a disabled Clear Menu.
    CommandItem recent = item("openRecent", tr("Open Recent"), {}, true, {});
    recent.isSubmenu = true;
    const auto& folders = model->library().recentFolders();
    for (std::size_t index = 0; index < folders.size(); ++index) {
        // A copy, since the action outlives this loop and the list can change before it runs. The
        // id is the position in the list, and the title is the last path component:
        // /photos/2024/June at the top gives recent.0 with the title June.
        const auto folder = folders[index];
        recent.children.push_back(item(QStringLiteral("recent.%1").arg(index),
                                       plainTitle(QString::fromStdString(folder.filename().string())), {}, true,
                                       [this, folder] {
                                           if (auto* current = commands_.model()) {
                                               // The task loads the folder on its own.
                                               auto loading = current->openFolder(folder, true, HistoryRecording::visit);
                                           }
                                       }));
    }
    recent.children.push_back(CommandItem::separator());
    recent.children.push_back(item("clearRecent", tr("Clear Menu"), {}, !folders.empty(), [this] {
        // Two lists have to be emptied: the one behind recentFolderList and the library's own,
        // from which this menu is built. With the second left alone, the old folders would be
        // listed again at the next rebuild.
        LibraryModel::recentFolderList().clear();
        if (auto* current = commands_.model()) current->library().setRecentFolders({});
    }));
    menu.items.push_back(std::move(recent));
    menu.items.push_back(CommandItem::separator());

    menu.items.push_back(item("saveAsJPEG", tr("Save as JPEG"), "Ctrl+Shift+S", selection.hasActionPhotos && !batchRunning(*model),
                              [this] {
                                  if (auto* current = commands_.model()) current->saveAsJPEG(current->selectedPhotoURLs());
                              }));
    menu.items.push_back(item("export", tr("Export…"), "Ctrl+E", true, [this] {
        if (auto* current = commands_.model()) current->presentExport();
    }));
    menu.items.push_back(CommandItem::separator());

    const auto device = commands_.activeDevice();
    menu.items.push_back(item("copyToFolder", tr("Copy to Folder…"), {}, device && !device->shownItems().empty(), [this] {
        auto* current = commands_.model();
        const auto gallery = commands_.activeDevice();
        if (!current || !gallery) return;
        // No selection means everything shown. With 40 items shown and 3 selected, those 3 go on;
        // with none selected, the 40 do. Either way they then pass through the gallery's filter,
        // and the sheet is given the filter as well.
        auto items = gallery->selection().empty() ? gallery->shownItems() : gallery->selectedItems();
        current->setPresentedSheet(AppModel::PresentedSheet{
            AppModel::PresentedSheet::ImportFromDevice{gallery->applyFilter(items), gallery->filter()}});
    }));
    const QString ejectTitle =
        device ? tr("Eject “%1”").arg(plainTitle(QString::fromStdString(device->volume().name))) : tr("Eject");
    menu.items.push_back(item("eject", ejectTitle, {}, device != nullptr, [this] {
        auto* current = commands_.model();
        const auto gallery = commands_.activeDevice();
        if (!current || !gallery) return;
        // Reports its own failure through the error alert.
        auto ejecting = current->ejectVolume(gallery->volume());
    }));
    menu.items.push_back(CommandItem::separator());
    menu.items.push_back(item("quit", tr("Quit"), "Ctrl+Q", true, hooks_.quit));
    return menu;
}

CommandMenu CommandTable::editMenu(const Selection& selection) const {
    auto* model = commands_.model();
    const auto& undo = model->undoState();
    const bool hasPhotos = selection.hasActionPhotos;
    const bool canPaste = model->clipboard().has_value() && hasPhotos;
    CommandMenu menu{tr("&Edit"), {}};
    // The manager's titles already read "Undo <action>"; empty when nothing can be undone.
    const auto titled = [](const QString& base, const QString& title) {
        return title.isEmpty() ? base : plainTitle(title);
    };
    menu.items.push_back(item("undo", titled(tr("Undo"), undo.undoTitle()), "Ctrl+Z", undo.canUndo(), [this] {
        if (auto* current = commands_.model()) current->performUndo(false);
    }));
    menu.items.push_back(item("redo", titled(tr("Redo"), undo.redoTitle()), "Ctrl+Shift+Z", undo.canRedo(), [this] {
        if (auto* current = commands_.model()) current->performUndo(true);
    }));
    menu.items.push_back(CommandItem::separator());
    // These ids double as slot names: CommandMenuBar::editFocusedWidget calls the focused widget's
    // slot of the same name, so "selectAll" must stay spelled like QLineEdit::selectAll. The items
    // stay enabled throughout, as the table does not know which widget has the focus.
    const auto focused = [this](const QString& id) {
        return [this, id] {
            if (hooks_.editFocused) hooks_.editFocused(id);
        };
    };
    menu.items.push_back(item("cut", tr("Cut"), "Ctrl+X", true, focused("cut")));
    menu.items.push_back(item("copy", tr("Copy"), "Ctrl+C", true, focused("copy")));
    menu.items.push_back(item("paste", tr("Paste"), "Ctrl+V", true, focused("paste")));
    menu.items.push_back(item("selectAll", tr("Select All"), "Ctrl+A", true, focused("selectAll")));
    menu.items.push_back(CommandItem::separator());
    menu.items.push_back(item("copySettings", tr("Copy Settings…"), "Ctrl+Shift+C", hasPhotos, [this] {
        if (auto* current = commands_.model())
            current->setPresentedSheet(AppModel::PresentedSheet{AppModel::PresentedSheet::CopySettings{}});
    }));
    menu.items.push_back(item("pasteSettings", tr("Paste Settings"), "Ctrl+Shift+V", canPaste, [this] {
        if (auto* current = commands_.model()) current->pasteSettings();
    }));
    menu.items.push_back(item("pasteSelectedSettings", tr("Paste Selected Settings…"), {}, canPaste, [this] {
        if (auto* current = commands_.model())
            current->setPresentedSheet(AppModel::PresentedSheet{AppModel::PresentedSheet::PasteSettings{}});
    }));
    menu.items.push_back(CommandItem::separator());
    menu.items.push_back(item("settings", tr("Settings…"), "Ctrl+,", true, hooks_.openSettings));
    return menu;
}

CommandMenu CommandTable::viewMenu() const {
    auto* model = commands_.model();
    const bool editing = commands_.isEditing();
    const bool develop = model->mode() == AppMode::develop;
    CommandMenu menu{tr("&View"), {}};
    menu.items.push_back(item("back", tr("Back"), "Ctrl+[", model->history().canGoBack(), [this] {
        if (auto* current = commands_.model()) current->navigateHistory(true);
    }));
    menu.items.push_back(item("forward", tr("Forward"), "Ctrl+]", model->history().canGoForward(), [this] {
        if (auto* current = commands_.model()) current->navigateHistory(false);
    }));
    menu.items.push_back(CommandItem::separator());
    menu.items.push_back(item("library", tr("Library"), "Ctrl+Alt+1", true, [this] {
        if (auto* current = commands_.model()) chooseMode(*current, AppMode::library);
    }));
    menu.items.push_back(item("editPhoto", tr("Edit Photo"), "Ctrl+Alt+2", true, [this] {
        if (auto* current = commands_.model()) current->openFocusedItem();
    }));
    menu.items.push_back(CommandItem::separator());
    const auto flip = [](const char* key) {
        // Reads the setting when run, not when built. The default of true must match the one used
        // for the titles below: with nothing stored the inspector counts as shown, the first use
        // stores false and the title turns to Show Inspector. The key is kept as a pointer, so
        // pass string literals.
        return [key] { settings().setValue(key, !settings().boolValue(key, true)); };
    };
    menu.items.push_back(item("inspector",
                              settings().boolValue("ShowInspector", true) ? tr("Hide Inspector") : tr("Show Inspector"),
                              "Ctrl+Alt+I", editing, flip("ShowInspector")));
    menu.items.push_back(item("filmstrip",
                              settings().boolValue("ShowFilmstrip", true) ? tr("Hide Filmstrip") : tr("Show Filmstrip"),
                              {}, editing, flip("ShowFilmstrip")));

    const auto device = commands_.activeDevice();
    CommandItem onDevice = item("showOnDevice", tr("Show on Device"), {}, device != nullptr, {});
    const auto shownFilter = device ? device->filter() : tessaly::MediaFilter::all;
    for (const auto filter : {tessaly::MediaFilter::all, tessaly::MediaFilter::raw, tessaly::MediaFilter::jpeg}) {
        const QString title = filter == tessaly::MediaFilter::all
                                  ? tr("All Photos")
                                  : tr("%1 Only").arg(QString::fromStdString(tessaly::title(filter)));
        // The id holds the filter's enum number, so reordering the enum changes the ids.
        CommandItem choice = item(QStringLiteral("showOnDevice.%1").arg(static_cast<int>(filter)), title, {},
                                  device != nullptr, [this, filter] {
                                      if (const auto gallery = commands_.activeDevice()) gallery->setFilter(filter);
                                  });
        // Set to false as well as true: either value makes the action checkable, while an unset
        // one leaves it a plain item.
        choice.checked = filter == shownFilter;
        onDevice.children.push_back(std::move(choice));
    }
    menu.items.push_back(std::move(onDevice));
    // The widgets fill it from the library's own sort and filter menu.
    CommandItem sortFilter = item("sortFilter", tr("Sort and Filter"), {},
                                  !develop && !model->device() && model->library().folder().has_value(), {});
    // Needed since the entry has no children at this point; without the flag it would be drawn as
    // a plain action. Its enabled state promises an open folder to the code that fills it.
    sortFilter.isSubmenu = true;
    menu.items.push_back(std::move(sortFilter));
    menu.items.push_back(CommandItem::separator());
    // One id serves both modes: the title follows the mode now, and zoom decides again when it
    // runs.
    menu.items.push_back(item("zoomIn", develop ? tr("Zoom In") : tr("Larger Thumbnails"), "Ctrl++", true,
                              [this] { zoom(true); }));
    menu.items.push_back(item("zoomOut", develop ? tr("Zoom Out") : tr("Smaller Thumbnails"), "Ctrl+-", true,
                              [this] { zoom(false); }));
    menu.items.push_back(CommandItem::separator());
    for (const auto& level : ZoomLevel::menuLevels()) {
        QString key;
        if (level == ZoomLevel::fit()) key = "Ctrl+0";
        if (level == ZoomLevel::percent(100)) key = "Ctrl+1";
        menu.items.push_back(item(QStringLiteral("zoom.%1").arg(QString::fromStdString(level.id())),
                                  tr("Zoom %1").arg(QString::fromStdString(level.label())), key, editing,
                                  [this, level] {
                                      const auto* current = commands_.model();
                                      if (const auto editor = current ? current->editor() : nullptr)
                                          applyZoomLevel(*editor, level);
                                  }));
    }
    return menu;
}

// In develop mode with an editor this zooms the photo; otherwise, also in develop mode without an
// editor, it changes the thumbnail size in the settings.
void CommandTable::zoom(bool in) const {
    const auto* model = commands_.model();
    if (!model) return;
    if (model->mode() == AppMode::develop && model->editor()) {
        const auto& editor = model->editor();
        const auto size = editor->displayedImageSize();
        auto canvas = editor->canvas();
        // Steps from the percentage the canvas has for this image size, so a zoom set as Fit also
        // gets a number to start from. The result is a fixed percentage and no longer Fit.
        canvas.setZoom(ZoomLevel::percent(zoomStep(canvas.zoomPercent(size), in)), size);
        editor->setCanvas(canvas);
        editor->requestPreview(false);
        return;
    }
    const double size = settings().number(thumbnail_size::key).value_or(thumbnail_size::standard);
    settings().setValue(thumbnail_size::key, thumbnailStep(size, in));
}

CommandMenu CommandTable::helpMenu() const {
    CommandMenu menu{tr("&Help"), {}};
    menu.items.push_back(item("shortcuts", tr("Vodaz Keyboard Shortcuts"), {}, true, [this] {
        if (auto* current = commands_.model())
            current->setPresentedSheet(AppModel::PresentedSheet{AppModel::PresentedSheet::Shortcuts{}});
    }));
    menu.items.push_back(item("agents", tr("Using Vodaz with AI Agents…"), {}, true, [this] {
        // Stored before the hook is called, so the choice is in the settings by the time the
        // window opens.
        settings().setValue("SettingsPane", QStringLiteral("agents"));
        if (hooks_.openSettings) hooks_.openSettings();
    }));
    menu.items.push_back(CommandItem::separator());
    menu.items.push_back(item("about", tr("About Vodaz+"), {}, true, hooks_.about));
    menu.items.push_back(item("checkForUpdates", tr("Check for Updates…"), {}, true, hooks_.checkForUpdates));
    return menu;
}

CommandMenu CommandTable::photoMenu(const Selection& selection) const {
    auto* model = commands_.model();
    const bool hasPhotos = selection.hasActionPhotos;
    const bool editing = commands_.isEditing();
    CommandMenu menu{tr("&Photo"), {}};
    menu.items.push_back(item("previousPhoto", tr("Previous Photo"), {}, true, [this] {
        if (auto* current = commands_.model()) current->moveSelection(-1);
    }));
    menu.items.push_back(item("nextPhoto", tr("Next Photo"), {}, true, [this] {
        if (auto* current = commands_.model()) current->moveSelection(1);
    }));
    menu.items.push_back(CommandItem::separator());

    // The action photos as they are when the item is chosen.
    const auto annotate = [this](auto change) {
        return [this, change] {
            if (auto* current = commands_.model()) change(*current, current->selectedPhotoURLs());
        };
    };
    using Change = AppModel::AnnotationChange;
    CommandItem rating = item("rating", tr("Rating  (0–5)"), {}, hasPhotos, {});
    for (int stars = 0; stars <= 5; ++stars) {
        // Zero is titled None, because a string of no stars would be empty. Three gives rating.3
        // with the title ★★★.
        rating.children.push_back(
            item(QStringLiteral("rating.%1").arg(stars), stars == 0 ? tr("None") : QString(stars, QChar(0x2605)),
                 {}, hasPhotos, annotate([stars](AppModel& current, const std::vector<Path>& urls) {
                     current.setRating(Change::rating, urls, stars);
                 })));
    }
    menu.items.push_back(std::move(rating));
    CommandItem flag = item("flag", tr("Flag  (P, X, U)"), {}, hasPhotos, {});
    // The English word is both the end of the id, as in flag.Pick, and the text to translate.
    // Rewording it changes the id as well as the lookup, while the id stays the same in each
    // language.
    const std::pair<const char*, veldra::PhotoFlag> flags[] = {
        {"Pick", veldra::PhotoFlag::pick}, {"Reject", veldra::PhotoFlag::reject}, {"Unflag", veldra::PhotoFlag::none}};
    for (const auto& [title, value] : flags) {
        const auto change = value == veldra::PhotoFlag::none ? Change::unflag : Change::setFlag;
        flag.children.push_back(item(QStringLiteral("flag.%1").arg(title), tr(title), {}, hasPhotos,
                                     annotate([change, value](AppModel& current, const std::vector<Path>& urls) {
                                         current.setFlag(change, urls, value);
                                     })));
    }
    menu.items.push_back(std::move(flag));
    CommandItem label = item("colorLabel", tr("Color Label"), {}, hasPhotos, {});
    const std::pair<const char*, veldra::ColorLabel> labels[] = {
        {"None", veldra::ColorLabel::none},   {"Red", veldra::ColorLabel::red},   {"Yellow", veldra::ColorLabel::yellow},
        {"Green", veldra::ColorLabel::green}, {"Blue", veldra::ColorLabel::blue}, {"Purple", veldra::ColorLabel::purple}};
    for (const auto& [title, value] : labels) {
        label.children.push_back(item(QStringLiteral("colorLabel.%1").arg(title), tr(title), {}, hasPhotos,
                                      annotate([value](AppModel& current, const std::vector<Path>& urls) {
                                          current.setColorLabel(Change::colorLabel, urls, value);
                                      })));
    }
    menu.items.push_back(std::move(label));
    menu.items.push_back(CommandItem::separator());

    CommandItem presets = item("presets", tr("Presets"), {}, true, {});
    presets.isSubmenu = true;
    CommandItem applyPreset = item("applyPreset", tr("Apply Preset"), {}, hasPhotos, {});
    // With no presets the list has no children, and the flag is what still makes it a submenu.
    applyPreset.isSubmenu = true;
    // Copies the preset into the action, so it can still be applied if the model's list changes
    // first. Shared by the Apply entry and the Apply Preset submenu.
    const auto apply = [this](const veldra::Preset& preset) {
        return [this, preset] {
            if (auto* current = commands_.model()) current->applyPreset(preset);
        };
    };
    for (const auto& preset : model->presets()) {
        const QString id = QString::fromStdString(preset.id.uuidString());
        // Enabled without a selection, because a disabled parent would shut off its whole submenu,
        // and exporting, renaming or deleting needs no photo. Apply alone depends on one.
        CommandItem entry = item("preset." + id, plainTitle(QString::fromStdString(preset.displayName())), {}, true, {});
        entry.children.push_back(item("preset.apply." + id, tr("Apply"), {}, hasPhotos, apply(preset)));
        // Built-in presets can be applied and exported; Rename and Delete are added for the
        // others. Such a preset ends up with Apply, Rename, Export, a separator and Delete.
        if (!preset.isBuiltIn) {
            entry.children.push_back(item("preset.rename." + id, tr("Rename…"), {}, true, [this, preset] {
                if (auto* current = commands_.model())
                    current->setPresentedSheet(
                        AppModel::PresentedSheet{AppModel::PresentedSheet::RenamePreset{preset}});
            }));
        }
        entry.children.push_back(item("preset.export." + id, tr("Export…"), {}, true, [this, preset] {
            if (auto* current = commands_.model()) current->setPresetToExport(preset);
        }));
        if (!preset.isBuiltIn) {
            entry.children.push_back(CommandItem::separator());
            entry.children.push_back(item("preset.delete." + id, tr("Delete…"), {}, true, [this, preset] {
                if (auto* current = commands_.model()) current->setPresetToDelete(preset);
            }));
        }
        presets.children.push_back(std::move(entry));
        applyPreset.children.push_back(
            item("applyPreset." + id, plainTitle(QString::fromStdString(preset.name)), {}, hasPhotos, apply(preset)));
    }
    presets.children.push_back(CommandItem::separator());
    presets.children.push_back(item("newPreset", tr("New Preset from Current Settings…"), {},
                                    model->mode() == AppMode::develop && model->editor(), [this] {
                                        auto* current = commands_.model();
                                        if (!current || current->mode() != AppMode::develop || !current->editor()) return;
                                        current->setPresentedSheet(
                                            AppModel::PresentedSheet{AppModel::PresentedSheet::NewPreset{}});
                                    }));
    presets.children.push_back(item("importPreset", tr("Import Preset…"), {}, true, [this] {
        if (auto* current = commands_.model()) current->setIsImportingPreset(true);
    }));
    menu.items.push_back(std::move(presets));
    menu.items.push_back(CommandItem::separator());
    menu.items.push_back(std::move(applyPreset));

    menu.items.push_back(item("autoAdjust", tr("Auto Adjust"), {}, hasPhotos, [this] {
        if (auto* current = commands_.model()) current->autoAdjust(false);
    }));
    menu.items.push_back(item("recoverDynamicRange", tr("Recover Dynamic Range"), {}, hasPhotos, [this] {
        if (hooks_.recoverDynamicRange) hooks_.recoverDynamicRange(recoveryStrength);
        else if (auto* current = commands_.model()) current->recoverDynamicRange(recoveryStrength);
    }));
    menu.items.push_back(item("autoLandscape", tr("Auto Landscape"), {}, hasPhotos, [this] {
        if (auto* current = commands_.model()) current->autoAdjust(true);
    }));
    // The folder library's selection, also while a card is shown.
    const bool canMerge = model->mode() == AppMode::library && selection.librarySelected >= 2;
    // Takes at least two photos. The paths are read from the folder library when the command runs,
    // and moved into whichever of hook or model takes the job.
    menu.items.push_back(item("mergeToHDR", tr("Merge to HDR"), {}, canMerge, [this] {
        auto* current = commands_.model();
        if (!current) return;
        auto urls = current->library().selectedURLs();
        if (hooks_.mergeToHDR) hooks_.mergeToHDR(std::move(urls), hdrAlign, hdrDeghosting);
        else current->mergeToHDR(std::move(urls), hdrAlign, hdrDeghosting);
    }));
    menu.items.push_back(item("autoStraighten", tr("Auto Straighten"), {}, editing, [this] {
        const auto* current = commands_.model();
        const auto editor = current ? current->editor() : nullptr;
        if (!editor) return;
        // Commits one step or shows its own notice; the menu does not wait.
        auto straightening = [](std::shared_ptr<EditorSession> session) -> QCoro::Task<> {
            // The session comes in as a parameter, not a capture: parameters are copied into the
            // coroutine frame and keep the session alive until it ends, whereas captures would go
            // with the lambda object at the end of the statement.
            co_await session->autoStraighten();
        }(editor);
    }));
    // editing is tested first, so the editor is dereferenced only when isEditing holds, which must
    // imply an open editor.
    menu.items.push_back(item("resetAll", tr("Reset All Edits…"), {}, editing && model->editor()->canResetAll(), [this] {
        if (auto* current = commands_.model()) current->setIsConfirmingReset(true);
    }));
    menu.items.push_back(CommandItem::separator());
    menu.items.push_back(item("showInFileManager", tr("Show in File Manager"), "Ctrl+Alt+R",
                              selection.hasFiles, [this] {
                                  auto* current = commands_.model();
                                  if (!current) return;
                                  auto files = current->selectedFileURLs();
                                  if (hooks_.showFiles) {
                                      hooks_.showFiles(std::move(files));
                                      return;
                                  }
                                  // Falls back to opening the folders on its own.
                                  auto showing = platform::workspace::FileManager().showItems(std::move(files));
                              }));
    // A photo whose save status is unedited is taken to have no edits file to show.
    const bool hasEdits =
        editing && model->editor()->saveStatus().state != brenlo::EditSaveStatus::State::unedited;
    menu.items.push_back(item("showEditsFile", tr("Show Edits File in File Manager"), {}, hasEdits, [this] {
        if (auto* current = commands_.model()) current->revealEditFile();
    }));
    return menu;
}

CommandMenu CommandTable::toolsMenu() const {
    const bool editing = commands_.isEditing();
    // Used for the check marks while the table is built, and null when not editing. The actions do
    // not keep it; onEditor looks the editor up afresh.
    const auto* editor = editing ? commands_.model()->editor().get() : nullptr;
    CommandMenu menu{tr("&Tools"), {}};
    // Acts on the open editor; nothing without one.
    const auto onEditor = [this](auto change) {
        return [this, change] {
            const auto* current = commands_.model();
            if (current && current->editor()) change(*current->editor());
        };
    };
    // The mark is set to false when there is no editor, so the entry stays checkable. Capturing by
    // reference is enough, as the helper is called only inside this function, and the action
    // itself holds a copy of the tool.
    const auto toolItem = [&](const char* id, const char* title, EditorTool tool) {
        CommandItem entry = item(id, tr(title), {}, editing, onEditor([tool](EditorSession& session) {
                                     session.toggleTool(tool);
                                 }));
        entry.checked = editor && editor->tool() == tool;
        return entry;
    };
    menu.items.push_back(toolItem("crop", "Crop  (C)", EditorTool::crop));
    menu.items.push_back(toolItem("masks", "Masks  (M)", EditorTool::mask));
    menu.items.push_back(toolItem("whiteBalancePicker", "White Balance Picker  (W)", EditorTool::whiteBalancePicker));
    // Passes the session's present color target back to it, so the choice of target is not made
    // here. The mark depends on the tool, not on the target.
    CommandItem target = item("targetedAdjustment", tr("Targeted Adjustment"), {}, editing,
                              onEditor([](EditorSession& session) { session.toggleColorTarget(session.colorTarget()); }));
    target.checked = editor && editor->tool() == EditorTool::colorTarget;
    menu.items.push_back(std::move(target));
    menu.items.push_back(CommandItem::separator());
    menu.items.push_back(item("compare", tr("Compare Original and Edited"), "Ctrl+Y", editing,
                              onEditor([](EditorSession& session) { toggleCompare(session); })));
    CommandItem highlights = item("highlightClipping", tr("Show Highlight Clipping"), "Ctrl+Alt+J", editing,
                                  onEditor([](EditorSession& session) {
                                      // Works on a copy with both switches, so flipping one and
                                      // storing the copy leaves the other as it was.
                                      auto clipping = session.clipping();
                                      clipping.showHighlights = !clipping.showHighlights;
                                      session.setClipping(clipping);
                                  }));
    highlights.checked = editor && editor->clipping().showHighlights;
    menu.items.push_back(std::move(highlights));
    CommandItem shadows = item("shadowClipping", tr("Show Shadow Clipping"), "Ctrl+Shift+Alt+J", editing,
                               onEditor([](EditorSession& session) {
                                   auto clipping = session.clipping();
                                   clipping.showShadows = !clipping.showShadows;
                                   session.setClipping(clipping);
                               }));
    shadows.checked = editor && editor->clipping().showShadows;
    menu.items.push_back(std::move(shadows));
    CommandItem range = item("extendedDynamicRange", tr("Extended Dynamic Range Preview"), {}, editing,
                             onEditor([](EditorSession& session) {
                                 session.setExtendedDynamicRange(!session.extendedDynamicRange());
                             }));
    range.checked = editor && editor->extendedDynamicRange();
    menu.items.push_back(std::move(range));
    return menu;
}

// Goes through the menus in bar order and returns the first match, or null. The pointer leads into
// menus, so the caller has to keep that vector; calling this on the temporary returned by
// CommandTable::menus would leave the pointer dangling.
const CommandItem* findCommand(const std::vector<CommandMenu>& menus, const QString& id) {
    for (const auto& menu : menus) {
        if (const auto* found = findIn(menu.items, id)) return found;
    }
    return nullptr;
}

} // namespace vodaz
