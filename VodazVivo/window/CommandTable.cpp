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
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/window/VodazCommands.h"
#include "platform/settings/SettingsStore.h"

namespace vodaz {
namespace {

constexpr double zoomInFactor = 1.5;
constexpr double zoomOutFactor = 0.6666666666666666;
constexpr double smallestZoom = 5;
constexpr double largestZoom = 800;
constexpr double thumbnailStepSize = 30;
constexpr double smallestThumbnail = 110;
constexpr double largestThumbnail = 320;
constexpr double defaultThumbnail = 180;

QString tr(const char* text) { return QCoreApplication::translate("VodazCommands", text); }

platform::settings::SettingsStore& settings() { return platform::settings::SettingsStore::shared(); }

CommandItem item(QString id, QString title, QString key, bool enabled, std::function<void()> action) {
    CommandItem result;
    result.id = std::move(id);
    result.title = std::move(title);
    result.key = std::move(key);
    result.enabled = enabled;
    result.action = std::move(action);
    return result;
}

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

std::vector<CommandMenu> CommandTable::menus() const {
    if (!commands_.model()) return {};
    return {fileMenu(), editMenu(), viewMenu(), helpMenu()};
}

bool CommandTable::trigger(const QString& id) const {
    const auto table = menus();
    const auto* found = findCommand(table, id);
    if (!found || !found->enabled || !found->action) return false;
    found->action();
    return true;
}

double CommandTable::zoomStep(double percent, bool in) {
    const double next = percent * (in ? zoomInFactor : zoomOutFactor);
    return std::min(largestZoom, std::max(smallestZoom, next));
}

double CommandTable::thumbnailStep(double size, bool in) {
    return in ? std::min(largestThumbnail, size + thumbnailStepSize)
              : std::max(smallestThumbnail, size - thumbnailStepSize);
}

QString CommandTable::plainTitle(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

CommandMenu CommandTable::fileMenu() const {
    auto* model = commands_.model();
    const auto photos = model->selectedPhotoURLs();
    CommandMenu menu{tr("&File"), {}};
    menu.items.push_back(item("openFolder", tr("Open Folder…"), "Ctrl+O", true, [this] {
        if (auto* current = commands_.model()) current->chooseFolder();
    }));

    CommandItem recent = item("openRecent", tr("Open Recent"), {}, true, {});
    recent.isSubmenu = true;
    const auto& folders = model->library().recentFolders();
    for (std::size_t index = 0; index < folders.size(); ++index) {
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
        LibraryModel::recentFolderList().clear();
        if (auto* current = commands_.model()) current->library().setRecentFolders({});
    }));
    menu.items.push_back(std::move(recent));
    menu.items.push_back(CommandItem::separator());

    menu.items.push_back(item("saveAsJPEG", tr("Save as JPEG"), "Ctrl+Shift+S", !photos.empty() && !batchRunning(*model),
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

CommandMenu CommandTable::editMenu() const {
    auto* model = commands_.model();
    const auto& undo = model->undoState();
    const bool hasPhotos = !model->selectedPhotoURLs().empty();
    const bool canPaste = model->clipboard().has_value() && hasPhotos;
    CommandMenu menu{tr("&Edit"), {}};
    const auto titled = [](const QString& base, const QString& title) {
        return title.isEmpty() ? base : base + QLatin1Char(' ') + plainTitle(title);
    };
    menu.items.push_back(item("undo", titled(tr("Undo"), undo.undoTitle()), "Ctrl+Z", undo.canUndo(), [this] {
        if (auto* current = commands_.model()) current->performUndo(false);
    }));
    menu.items.push_back(item("redo", titled(tr("Redo"), undo.redoTitle()), "Ctrl+Shift+Z", undo.canRedo(), [this] {
        if (auto* current = commands_.model()) current->performUndo(true);
    }));
    menu.items.push_back(CommandItem::separator());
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
        auto* current = commands_.model();
        if (!current) return;
        if (const auto place = current->currentLocation()) current->recordLocation(*place, HistoryRecording::visit);
        current->closeEditor();
    }));
    menu.items.push_back(item("editPhoto", tr("Edit Photo"), "Ctrl+Alt+2", true, [this] {
        if (auto* current = commands_.model()) current->openFocusedItem();
    }));
    menu.items.push_back(CommandItem::separator());
    const auto flip = [](const char* key) {
        return [key] { settings().setValue(key, !settings().boolValue(key, true)); };
    };
    menu.items.push_back(item("inspector",
                              settings().boolValue("ShowInspector", true) ? tr("Hide Inspector") : tr("Show Inspector"),
                              "Ctrl+Alt+I", editing, flip("ShowInspector")));
    menu.items.push_back(item("filmstrip",
                              settings().boolValue("ShowFilmstrip", true) ? tr("Hide Filmstrip") : tr("Show Filmstrip"),
                              {}, editing, flip("ShowFilmstrip")));
    menu.items.push_back(CommandItem::separator());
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
                                      const auto editor = current ? current->editor() : nullptr;
                                      if (!editor) return;
                                      auto canvas = editor->canvas();
                                      canvas.setZoom(level, editor->displayedImageSize());
                                      editor->setCanvas(canvas);
                                      editor->requestPreview(false);
                                  }));
    }
    return menu;
}

void CommandTable::zoom(bool in) const {
    const auto* model = commands_.model();
    if (!model) return;
    if (model->mode() == AppMode::develop && model->editor()) {
        const auto& editor = model->editor();
        const auto size = editor->displayedImageSize();
        auto canvas = editor->canvas();
        canvas.setZoom(ZoomLevel::percent(zoomStep(canvas.zoomPercent(size), in)), size);
        editor->setCanvas(canvas);
        editor->requestPreview(false);
        return;
    }
    const double size = settings().number("ThumbnailSize").value_or(defaultThumbnail);
    settings().setValue("ThumbnailSize", thumbnailStep(size, in));
}

CommandMenu CommandTable::helpMenu() const {
    CommandMenu menu{tr("&Help"), {}};
    menu.items.push_back(item("shortcuts", tr("Vodaz Keyboard Shortcuts"), {}, true, [this] {
        if (auto* current = commands_.model())
            current->setPresentedSheet(AppModel::PresentedSheet{AppModel::PresentedSheet::Shortcuts{}});
    }));
    menu.items.push_back(item("agents", tr("Using Vodaz with AI Agents…"), {}, true, [this] {
        settings().setValue("SettingsPane", QStringLiteral("agents"));
        if (hooks_.openSettings) hooks_.openSettings();
    }));
    menu.items.push_back(CommandItem::separator());
    menu.items.push_back(item("about", tr("About Vodaz+"), {}, true, hooks_.about));
    return menu;
}

const CommandItem* findCommand(const std::vector<CommandMenu>& menus, const QString& id) {
    for (const auto& menu : menus) {
        if (const auto* found = findIn(menu.items, id)) return found;
    }
    return nullptr;
}

} // namespace vodaz
