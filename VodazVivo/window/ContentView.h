#pragma once

// The one main window: the sidebar, the detail area (library grid, card gallery, editor with its
// filmstrip, or the "No Photo Selected" placeholder) and the inspector column, with the title and
// subtitle, the save-failure item and the saved notice. What it shows comes from ContentModel;
// the views of the grid, gallery, canvas, filmstrip and inspector are placed into their slots.
//
// Each time its content appears it runs the start-up task; closing cancels that task and asks
// the delegate whether to quit.

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "VodazVivo/window/WindowStartup.h"
#include "platform/dispatch/Cancellation.h"
#include "platform/undo/UndoManager.h"
#include "VodazVivo/app/AppModel.h"

class QLabel;
class QSplitter;
class QStackedWidget;
class QToolBar;

namespace vodaz {

class AppDelegate;
class ContentModel;
class DeviceGalleryModel;
class SaveFailureToolbarItem;
class SavedNoticeView;

// A slot's content over which the saved notice floats, aligned to the bottom centre.
class NoticeOverlayHost final : public QWidget {
    Q_OBJECT

public:
    NoticeOverlayHost(AppModel& model, QWidget* placeholder, QWidget* parent = nullptr);

    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    SavedNoticeView* notice() const { return notice_; }
    void setNoticeShown(bool shown);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeNotice();

    QWidget* content_;
    SavedNoticeView* notice_;
};

class ContentView final : public QMainWindow {
    Q_OBJECT

public:
    // Makes the card gallery's view; called afresh for each card shown.
    using DeviceGalleryFactory = std::function<QWidget*(AppModel&, const std::shared_ptr<DeviceGalleryModel>&)>;

    ContentView(AppModel& model, AppDelegate& delegate, WindowStartup startup, QWidget* parent = nullptr);
    ~ContentView() override;

    AppModel& model() const { return *model_; }
    ContentModel& contentModel() const { return *content_; }
    platform::undo::UndoManager& undoManager() { return undoManager_; }

    // The slots; each holds an empty placeholder until its view is placed.
    void setSidebarView(QWidget* view);
    void setLibraryGridView(QWidget* view);
    void setDeviceGalleryFactory(DeviceGalleryFactory factory);
    void setCanvasView(QWidget* view);
    void setFilmstripView(QWidget* view);
    void setInspectorView(QWidget* view);
    QToolBar* toolbar() const { return toolbar_; }

    // A later start's command line: applied as this process's own, then the window comes forward.
    void applyLaterStart(LaunchArguments arguments, std::filesystem::path workingFolder);

    // Reads the text out to assistive technology, as an alert of the window.
    void announce(const QString& text);

    // The widgets tests and neighbours look at.
    QStackedWidget* detailStack() const { return detail_; }
    QWidget* detailPage(int detail) const;
    QWidget* inspectorColumn() const { return inspector_; }
    QWidget* filmstripArea() const { return filmstripArea_; }
    QWidget* sidebarColumn() const { return sidebar_; }
    QWidget* sidebarView() const { return sidebarView_; }
    SaveFailureToolbarItem* saveFailureItem() const { return saveFailure_; }
    NoticeOverlayHost* libraryHost() const { return libraryHost_; }
    NoticeOverlayHost* canvasHost() const { return canvasHost_; }

    // Whether the start-up task is still running.
    bool isStartingUp() const { return startupDone_ && !*startupDone_; }

Q_SIGNALS:
    // The window was closed and the delegate agreed to quit.
    void quitConfirmed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();
    void refreshDeviceGallery();
    void startStartupTask();
    static void replaceIn(QWidget* container, QWidget*& current, QWidget* replacement);

    QPointer<AppModel> model_;
    AppDelegate& delegate_;
    WindowStartup startup_;
    ContentModel* content_;
    platform::undo::UndoManager undoManager_;
    bool handedUndoManager_ = false;
    std::optional<platform::dispatch::CancellationToken> startupCancel_;
    std::shared_ptr<bool> startupDone_;

    QToolBar* toolbar_;
    SaveFailureToolbarItem* saveFailure_;
    QSplitter* splitter_;
    QWidget* sidebar_;
    QWidget* sidebarView_;
    QStackedWidget* detail_;
    NoticeOverlayHost* libraryHost_;
    QWidget* devicePage_;
    QWidget* deviceView_;
    std::shared_ptr<DeviceGalleryModel> shownGallery_;
    DeviceGalleryFactory deviceGalleryFactory_;
    QWidget* editorPage_;
    NoticeOverlayHost* canvasHost_;
    QWidget* filmstripArea_;
    QWidget* filmstripView_;
    QWidget* noPhotoPage_;
    QWidget* inspector_;
    QWidget* inspectorView_;
    QLabel* announcer_;
};

} // namespace vodaz
