/*
 * Creates the views for the window's areas and hands them to the ContentView, and sets the factory
 * for the agent tools. The canvas, inspector and device gallery are given as factories, because
 * they belong to one session or card and are built when it is shown. The model and the dialogs are
 * captured by reference in these callbacks, so both must outlive them.
 */
#include "VodazVivo/window/WindowAssembly.h"

#include "VodazVivo/agent-service/AgentServer.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/canvas/views/ImageCanvasView.h"
#include "VodazVivo/canvas/views/ToolOverlay.h"
#include "VodazVivo/devicegallery/DeviceGalleryArea.h"
#include "VodazVivo/libraryviews/FilmstripView.h"
#include "VodazVivo/libraryviews/LibraryGridArea.h"
#include "VodazVivo/panels/InspectorView.h"
#include "VodazVivo/window/ContentView.h"
#include "VodazVivo/window/MainToolbarItems.h"
#include "VodazVivo/window/SessionViewHost.h"
#include "VodazVivo/window/SidebarView.h"
#include "VodazVivo/window/WindowDialogs.h"

namespace vodaz {

void installViews(ContentView& window, AppModel& model, WindowDialogs& dialogs) {
    window.setCanvasView(new SessionViewHost(model, [&model](const std::shared_ptr<EditorSession>& session, QWidget* parent) {
        auto* canvas = new ImageCanvasView(session, model, parent);
        canvas->setOverlay(new ToolOverlay(session));
        return canvas;
    }));
    window.setInspectorView(
        new SessionViewHost(model, [&model, &dialogs](const std::shared_ptr<EditorSession>& session, QWidget* parent) {
            auto* inspector = new InspectorView(session, &model, parent);
            inspector->setOpenSettings([&dialogs] { dialogs.openSettings(); });
            return inspector;
        }));
    window.setFilmstripView(FilmstripView::create(model));
    auto* libraryGrid = LibraryGridArea::create(model);
    libraryGrid->setOpenFolderButton(new OpenFolderButton(model));
    // Made before the library grid's toolbar items, because automaticStart marks the place where
    // those, and later a card's, are inserted.
    auto* toolbarItems = new MainToolbarItems(model, *window.toolbar(), nullptr, [&dialogs] { dialogs.openSettings(); });
    libraryGrid->attachToolbar(window.toolbar(), toolbarItems->automaticStart());
    // The grid is handed over once its folder button and toolbar items are in place.
    window.setLibraryGridView(libraryGrid);
    // A fresh area for each card shown: fresh scroll, band and focus; its toolbar group with it.
    // Like the grid's, the card's items sit where the toolbar's automatic items begin.
    window.setDeviceGalleryFactory([toolbar = window.toolbar(), before = toolbarItems->automaticStart()](
                                       AppModel& owner, const std::shared_ptr<DeviceGalleryModel>& gallery) {
        return DeviceGalleryArea::create(owner, gallery, toolbar, before);
    });
}

// Stores only a factory: a toolbox is made when the factory is called, for the model passed to it
// and not for a captured one.
void installAgentTools(AppModel& model) {
    model.agent().setToolboxFactory([](AppModel& owner) { return std::make_unique<AgentToolbox>(owner); });
}

} // namespace vodaz
