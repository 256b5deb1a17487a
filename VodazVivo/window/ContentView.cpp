/*
 * Builds the main window once, as a splitter of sidebar, detail stack and inspector, and from then
 * on adjusts it from the ContentModel. Each change signalled there runs refresh(), which re-reads
 * the whole state and sets page, columns, notices and title, so no widget keeps a display state of
 * its own to fall out of step. The slots start with empty placeholders that the setters swap for
 * real views, deleting the previous widget. Showing the window hands the undo manager to the
 * application model and then starts the start-up task, which a confirmed close or the destructor
 * cancels.
 */
#include "VodazVivo/window/ContentView.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/window/AppDelegate.h"
#include "VodazVivo/window/ContentModel.h"
#include "VodazVivo/window/SaveFailureToolbarItem.h"
#include "VodazVivo/window/SavedNoticeView.h"
#include "VodazVivo/window/SidebarView.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

namespace {

// An empty slot until the view that belongs there is placed.
QWidget* placeholder(const char* name, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    return widget;
}

// The width limits sit on the holder and not on the content, so they stay in force when
// replaceIn() later swaps the content. The holder takes over the content, which may come without a
// parent.
QWidget* column(const char* name, QWidget* content, int minimum, int maximum, QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(name);
    holder->setMinimumWidth(minimum);
    holder->setMaximumWidth(maximum);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(holder);
    layout->addWidget(content);
    return holder;
}

// Equal stretches above and below keep the three labels vertically centred. The title is scaled
// from the default font, so a 10 pt font gives 14 pt.
QWidget* noPhotoSelected(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName("noPhotoSelected");
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto* symbol = new QLabel(page);
    symbol->setPixmap(platform::symbols::pixmap("photo", {48, 48}, page->devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(symbol);
    //: Placeholder of the editor with no photo open
    auto* title = new QLabel(ContentView::tr("No Photo Selected"), page);
    auto titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    //: Placeholder of the editor with no photo open
    auto* description = new QLabel(ContentView::tr("Choose a photo in the library to edit it."), page);
    description->setAlignment(Qt::AlignCenter);
    description->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(description);
    layout->addStretch(1);
    return page;
}

} // namespace

// Takes over the placeholder. The notice is hidden explicitly, because a child would otherwise
// appear along with its parent.
NoticeOverlayHost::NoticeOverlayHost(AppModel& model, QWidget* placeholder, QWidget* parent)
    : QWidget(parent), content_(placeholder) {
    content_->setParent(this);
    notice_ = new SavedNoticeView(model, this);
    notice_->hide();
}

// Takes ownership of the new content and deletes the old, so the widget passed in must not be the
// current one. Reparenting hides a widget and puts it on top of its siblings, hence the show() and
// the final raise() that keeps the notice above it.
void NoticeOverlayHost::setContent(QWidget* content) {
    delete content_;
    content_ = content;
    content_->setParent(this);
    content_->setGeometry(rect());
    content_->show();
    notice_->raise();
}

// Placed again on each showing, since the notice's size hint may differ from the last time.
void NoticeOverlayHost::setNoticeShown(bool shown) {
    notice_->setVisible(shown);
    if (shown) {
        notice_->raise();
        placeNotice();
    }
}

void NoticeOverlayHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    content_->setGeometry(rect());
    placeNotice();
}

// Centres the notice 16 pixels above the bottom edge and keeps it within the side padding. In a
// host of 800 by 600, a notice with a hint of 300 by 40 lands at x 250, y 544; in a host 200 wide
// it is narrowed to 168. The outer max() keeps the width from going negative in a host narrower
// than 32.
void NoticeOverlayHost::placeNotice() {
    constexpr int padding = 16;
    notice_->adjustSize();
    const int width = std::min(notice_->sizeHint().width(), std::max(0, this->width() - 2 * padding));
    // heightForWidth() gives -1 for a widget whose height does not depend on its width; the size
    // hint's height stands in then.
    const int height = notice_->heightForWidth(width) > 0 ? notice_->heightForWidth(width) : notice_->sizeHint().height();
    notice_->setGeometry((this->width() - width) / 2, this->height() - padding - height, width, height);
}

ContentView::ContentView(AppModel& model, AppDelegate& delegate, WindowStartup startup, QWidget* parent)
    : QMainWindow(parent), model_(&model), delegate_(delegate), startup_(std::move(startup)) {
    setObjectName("main");
    setMinimumSize(960, 600);
    content_ = new ContentModel(model, this);

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName("toolbar");
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    // Disabled so that the main window's context menu cannot hide the toolbar.
    toolbar_->toggleViewAction()->setEnabled(false);
    // The item shows and hides itself, so it sits in a holder the toolbar always shows.
    auto* saveFailureHolder = new QWidget(toolbar_);
    auto* holderLayout = new QHBoxLayout(saveFailureHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    saveFailure_ = new SaveFailureToolbarItem(model, saveFailureHolder);
    holderLayout->addWidget(saveFailure_);
    toolbar_->addWidget(saveFailureHolder);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(true);

    sidebarView_ = new SidebarView(model);
    sidebar_ = column("sidebar", sidebarView_, 200, 320, splitter_);

    detail_ = new QStackedWidget(splitter_);
    detail_->setObjectName("detail");
    // The host adopts the parentless placeholder. The other slots put theirs into a layout,
    // because replaceIn() finds the widget to swap there.
    libraryHost_ = new NoticeOverlayHost(model, placeholder("libraryGridSlot", nullptr), detail_);
    libraryHost_->setObjectName("library");
    devicePage_ = new QWidget(detail_);
    devicePage_->setObjectName("deviceGallery");
    auto* deviceLayout = new QVBoxLayout(devicePage_);
    deviceLayout->setContentsMargins(0, 0, 0, 0);
    deviceView_ = placeholder("deviceGallerySlot", devicePage_);
    deviceLayout->addWidget(deviceView_);

    editorPage_ = new QWidget(detail_);
    editorPage_->setObjectName("editor");
    auto* editorLayout = new QVBoxLayout(editorPage_);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->setSpacing(0);
    canvasHost_ = new NoticeOverlayHost(model, placeholder("canvasSlot", nullptr), editorPage_);
    canvasHost_->setObjectName("canvas");
    editorLayout->addWidget(canvasHost_, 1);
    // The divider lives inside the area, so hiding the area hides line and filmstrip together.
    filmstripArea_ = new QWidget(editorPage_);
    filmstripArea_->setObjectName("filmstripArea");
    auto* filmstripLayout = new QVBoxLayout(filmstripArea_);
    filmstripLayout->setContentsMargins(0, 0, 0, 0);
    filmstripLayout->setSpacing(0);
    auto* divider = new QFrame(filmstripArea_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    filmstripLayout->addWidget(divider);
    filmstripView_ = placeholder("filmstripSlot", filmstripArea_);
    filmstripLayout->addWidget(filmstripView_);
    editorLayout->addWidget(filmstripArea_);
    noPhotoPage_ = noPhotoSelected(detail_);

    // In the order of ContentModel::Detail.
    for (auto* page : {static_cast<QWidget*>(libraryHost_), devicePage_, editorPage_, noPhotoPage_})
        detail_->addWidget(page);

    inspectorView_ = placeholder("inspectorSlot", nullptr);
    inspector_ = column("inspector", inspectorView_, 280, 420, splitter_);

    // The positions matter: index 1, the detail, takes the extra width when the window grows, and
    // the handler below reads index 2 as the inspector's width.
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detail_);
    splitter_->addWidget(inspector_);
    splitter_->setStretchFactor(1, 1);
    // These act as proportions, since the splitter fits them to the width it really has.
    splitter_->setSizes({240, 700, 320});
    // The user collapsing or opening the inspector column writes the setting, in develop mode only.
    connect(splitter_, &QSplitter::splitterMoved, this,
            [this] { content_->setInspectorPresented(splitter_->sizes().value(2) > 0); });
    setCentralWidget(splitter_);

    // Never shown: it only carries the announced text to assistive technology.
    announcer_ = new QLabel(this);
    announcer_->setObjectName("announcer");
    announcer_->hide();

    // changed() reports later changes only, so the first state is read by hand.
    connect(content_, &ContentModel::changed, this, &ContentView::refresh);
    refresh();
}

void ContentView::applyLaterStart(LaunchArguments arguments, std::filesystem::path workingFolder) {
    // Runs on by itself; it reports nothing.
    auto applying = handleLaunchArguments(*model_, std::move(arguments), std::move(workingFolder));
    // Restores a minimised window or shows a hidden one first, so that raising and activating act
    // on a visible window.
    showNormal();
    raise();
    activateWindow();
}

// The text and accessible name are set before the event goes out, because assistive technology
// reads them from the label when the alert arrives.
void ContentView::announce(const QString& text) {
    announcer_->setText(text);
    announcer_->setAccessibleName(text);
    QAccessibleEvent event(announcer_, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

// The task is not owned by the window and may still be running; cancelling asks it to stop.
ContentView::~ContentView() {
    if (startupCancel_) startupCancel_->cancel();
}

// The index is a ContentModel::Detail value as an int; one outside the stack gives null.
QWidget* ContentView::detailPage(int detail) const { return detail_->widget(detail); }

// Swaps a view in place, so the filmstrip stays below its divider. The container needs a layout
// that holds `current`, and `replacement` must be another widget. `current` is a reference to the
// caller's member, which therefore points to the new view afterwards. The show() is needed because
// a child added to a visible parent stays hidden.
void ContentView::replaceIn(QWidget* container, QWidget*& current, QWidget* replacement) {
    auto* layout = container->layout();
    layout->replaceWidget(current, replacement);
    delete current;
    current = replacement;
    replacement->show();
}

void ContentView::setSidebarView(QWidget* view) { replaceIn(sidebar_, sidebarView_, view); }
void ContentView::setLibraryGridView(QWidget* view) { libraryHost_->setContent(view); }
void ContentView::setCanvasView(QWidget* view) { canvasHost_->setContent(view); }
void ContentView::setFilmstripView(QWidget* view) { replaceIn(filmstripArea_, filmstripView_, view); }
void ContentView::setInspectorView(QWidget* view) { replaceIn(inspector_, inspectorView_, view); }

void ContentView::setDeviceGalleryFactory(DeviceGalleryFactory factory) {
    deviceGalleryFactory_ = std::move(factory);
    // Forgetting the shown card makes the refresh build a view with the new factory even when the
    // card is the same.
    shownGallery_.reset();
    refreshDeviceGallery();
}

// Cards are told apart by their volume URL: a second refresh for the same URL keeps the view,
// another URL replaces it. Without a card or a factory the current widget stays in place.
void ContentView::refreshDeviceGallery() {
    const auto& gallery = model_->device();
    // A different card gets a fresh view: fresh scroll position and selection state.
    if (!gallery || !deviceGalleryFactory_ || (shownGallery_ && shownGallery_->volume().url == gallery->volume().url))
        return;
    shownGallery_ = gallery;
    replaceIn(devicePage_, deviceView_, deviceGalleryFactory_(*model_, gallery));
}

void ContentView::refresh() {
    using Detail = ContentModel::Detail;
    const auto detail = content_->detail();
    // Done before the page is switched, so that the gallery page comes up with the right card's
    // view.
    if (detail == Detail::deviceGallery) refreshDeviceGallery();
    // The enum value is the page index: libraryGrid is 0, deviceGallery 1, editor 2 and
    // noPhotoSelected 3. A new detail needs its page at the same position in the constructor's
    // list.
    detail_->setCurrentIndex(int(detail));
    inspector_->setVisible(content_->showsInspector());
    filmstripArea_->setVisible(content_->showsFilmstrip());
    // Two hosts share one flag, so each also checks for its own page; at most one notice is shown.
    libraryHost_->setNoticeShown(content_->showsSavedNotice() && detail == Detail::libraryGrid);
    canvasHost_->setNoticeShown(content_->showsSavedNotice() && detail == Detail::editor);
    setWindowTitle(windowTitleText(content_->title(), content_->subtitle()));
}

void ContentView::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored; they are no new appearance and must not start the task again.
    if (event->spontaneous()) return;
    if (!handedUndoManager_) {
        handedUndoManager_ = true;
        model_->setUndoManager(&undoManager_);
    }
    startStartupTask();
}

// Does nothing while a run is going. Each run gets a fresh token, since the previous one may have
// been cancelled, and its own end flag.
void ContentView::startStartupTask() {
    if (isStartingUp()) return;
    startupCancel_ = platform::dispatch::CancellationToken();
    startupDone_ = std::make_shared<bool>(false);
    // Nobody awaits it; it marks its own end.
    [](AppModel& model, AppDelegate& delegate, WindowStartup startup, platform::dispatch::CancellationToken cancel,
       std::shared_ptr<bool> done) -> QCoro::Task<> {
        // The lambda captures nothing: its closure is gone once the call returns, while parameters
        // live on in the coroutine. `startup_` is copied so that a later showing can use it again,
        // and the shared flag can be set even after the window is gone. Model and delegate go by
        // reference and must outlive the run.
        co_await windowStartupTask(model, delegate, std::move(startup), std::move(cancel));
        *done = true;
    }(*model_, delegate_, startup_, *startupCancel_, startupDone_);
}

// The delegate is asked first, so a refused quit leaves both the window and a running start-up
// untouched.
void ContentView::closeEvent(QCloseEvent* event) {
    if (!delegate_.confirmQuit()) {
        event->ignore();
        return;
    }
    if (startupCancel_) startupCancel_->cancel();
    event->accept();
    Q_EMIT quitConfirmed();
}

} // namespace vodaz
