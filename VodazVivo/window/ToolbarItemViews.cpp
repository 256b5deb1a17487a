/*
 * Builds the toolbar's button groups and keeps their enabled state, texts and checks in step with
 * the application. A click goes to the model, the open editor session or the stored settings, and
 * the signals they send back lead to a refresh that reads the state afresh. The two editor groups
 * bind again when the model's editor changes: they drop the old session's connections, connect to
 * the new session and refresh. Changes to undo and redo pass through the model's UndoState and a
 * queued refresh, so a burst of signals updates the buttons once.
 */
#include "VodazVivo/window/ToolbarItemViews.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include <array>
#include <vector>
#include <string_view>

#include "VodazVivo/agent-service/AgentServer.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/UndoState.h"
#include "VodazVivo/canvas/CanvasState.h"
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/window/CommandTable.h"
#include "platform/settings/SettingsStore.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {
namespace {

// Writing and listening go through this one shared store, so a value set by a click here comes
// back through its valueChanged signal.
platform::settings::SettingsStore& settings() { return platform::settings::SettingsStore::shared(); }

// The parent must already have a layout, since the button is added to it without a check. That is
// why the constructors call rowLayout first.
QToolButton* toolButton(QWidget* parent, const QString& text, const char* symbol) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setIcon(platform::symbols::icon(symbol));
    button->setAutoRaise(true);
    parent->layout()->addWidget(button);
    return button;
}

// Passing the widget to the layout's constructor installs the layout on it, which is what lets
// toolButton find it through parent->layout().
void rowLayout(QWidget* widget) {
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
}

} // namespace

// The key is parsed in Qt's portable form and written in the platform's own, so the "Ctrl" of
// "Ctrl+[" reads as the Command key on macOS.
QString shortcutText(const char* portableKey) {
    return QKeySequence(QString::fromLatin1(portableKey), QKeySequence::PortableText).toString(QKeySequence::NativeText);
}

// Both server signals are passed on as the single changed signal. It carries no value, so a
// listener has to read the state again.
AgentServerActivity::AgentServerActivity(AgentServer& server, QObject* parent) : AgentActivity(parent), server_(&server) {
    connect(&server, &AgentServer::connectionsChanged, this, &AgentActivity::changed);
    connect(&server, &AgentServer::lastToolNameChanged, this, &AgentActivity::changed);
}

// The pointer to the server clears itself when the server is destroyed; from then on there are no
// connections and no last tool.
bool AgentServerActivity::hasConnections() const { return server_ && !server_->connections().empty(); }

std::optional<std::string> AgentServerActivity::lastToolName() const {
    return server_ ? server_->lastToolName() : std::nullopt;
}

BackForwardToolbarItem::BackForwardToolbarItem(AppModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    rowLayout(this);
    back_ = toolButton(this, tr("Back"), "chevron.backward");
    //: Toolbar help; the argument is the View menu's key for Back
    back_->setToolTip(tr("Back (%1)").arg(shortcutText("Ctrl+[")));
    forward_ = toolButton(this, tr("Forward"), "chevron.forward");
    //: Toolbar help; the argument is the View menu's key for Forward
    forward_->setToolTip(tr("Forward (%1)").arg(shortcutText("Ctrl+]")));
    // The model is held by a QPointer and tested at each click, because the widget may still exist
    // after the model is gone.
    connect(back_, &QToolButton::clicked, this, [this] {
        if (model_) model_->navigateHistory(true);
    });
    connect(forward_, &QToolButton::clicked, this, [this] {
        if (model_) model_->navigateHistory(false);
    });
    connect(&model, &AppModel::historyChanged, this, &BackForwardToolbarItem::refresh);
    // The signal reports later changes only, so the first state has to be read here.
    refresh();
}

void BackForwardToolbarItem::refresh() {
    if (!model_) return;
    back_->setEnabled(model_->history().canGoBack());
    forward_->setEnabled(model_->history().canGoForward());
}

// Undo and redo follow the model's UndoState, while reset follows the session, which changes with
// the open photo. The UndoState connections are therefore made once here and the session's in
// bindSession.
EditorHistoryToolbarItems::EditorHistoryToolbarItems(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(&model) {
    rowLayout(this);
    undo_ = toolButton(this, tr("Undo"), "arrow.uturn.backward");
    redo_ = toolButton(this, tr("Redo"), "arrow.uturn.forward");
    reset_ = toolButton(this, tr("Reset"), "arrow.counterclockwise");
    reset_->setToolTip(tr("Reset all edits to this photo’s defaults. You can undo this."));
    // The results are ignored: the buttons are disabled when there is nothing to do.
    connect(undo_, &QToolButton::clicked, this, [this] {
        if (model_) model_->performUndo(false);
    });
    connect(redo_, &QToolButton::clicked, this, [this] {
        if (model_) model_->performUndo(true);
    });
    // Nothing is reset here. The click sets a flag on the model, and WindowDialogs answers it with
    // the confirmation that does the reset.
    connect(reset_, &QToolButton::clicked, this, [this] {
        if (model_) model_->setIsConfirmingReset(true);
    });
    const auto& undo = model.undoState();
    // One undo step can change several of these four values. They share the queued refresh, so the
    // buttons are updated once and not up to four times.
    for (auto signal : {&UndoState::canUndoChanged, &UndoState::canRedoChanged, &UndoState::undoTitleChanged,
                        &UndoState::redoTitleChanged})
        connect(&undo, signal, this, &EditorHistoryToolbarItems::scheduleRefresh);
    connect(&model, &AppModel::editorChanged, this, &EditorHistoryToolbarItems::bindSession);
    bindSession();
}

// Both arguments go into one arg call, so a "%2" inside a title is not taken for the key's place.
// The second argument of tr tells translators apart the otherwise equal "%1 (%2)" of undo and
// redo.
QString EditorHistoryToolbarItems::undoHelp(const QString& undoTitle) {
    const QString key = shortcutText("Ctrl+Z");
    //: Toolbar help; the arguments are the undo manager's title ("Undo Exposure +0.30") and the Edit menu's key
    return undoTitle.isEmpty() ? tr("Undo (%1)").arg(key) : tr("%1 (%2)", "undo title, then its key").arg(undoTitle, key);
}

QString EditorHistoryToolbarItems::redoHelp(const QString& redoTitle) {
    const QString key = shortcutText("Ctrl+Shift+Z");
    //: Toolbar help; the arguments are the undo manager's redo title and the Edit menu's key
    return redoTitle.isEmpty() ? tr("Redo (%1)").arg(key) : tr("%1 (%2)", "redo title, then its key").arg(redoTitle, key);
}

// Disconnecting an empty or already closed connection does nothing, so the first call and a call
// after a null editor need no special case. The session is kept as a weak pointer, so the toolbar
// does not keep a closed editor alive.
void EditorHistoryToolbarItems::bindSession() {
    for (auto& connection : sessionConnections_) disconnect(connection);
    const auto session = model_ ? model_->editor() : nullptr;
    session_ = session;
    if (session) {
        // The values a session starts with are its first appearance, not a change.
        watchedIndex_ = session->history().currentIndex();
        const auto entries = session->history().entries();
        watchedLastID_ = entries.empty() ? std::nullopt : std::optional(entries.back().id);
        sessionConnections_[0] = connect(session.get(), &EditorSession::historyChanged, this,
                                         &EditorHistoryToolbarItems::historyChanged);
        sessionConnections_[1] = connect(session.get(), &EditorSession::canResetAllChanged, this,
                                         &EditorHistoryToolbarItems::scheduleRefresh);
    }
    refresh();
}

// Asks UndoState to read its titles again instead of touching the buttons; they follow through
// UndoState's own signals. A history signal that leaves both watched values as they were stops
// here.
void EditorHistoryToolbarItems::historyChanged() {
    const auto session = session_.lock();
    if (!session || !model_) return;
    const auto index = session->history().currentIndex();
    const auto entries = session->history().entries();
    // The index alone misses a replaced last entry: with entries A and B at index 1, putting C in
    // place of B leaves the index at 1 but changes the last id.
    const auto lastID = entries.empty() ? std::nullopt : std::optional(entries.back().id);
    if (index == watchedIndex_ && lastID == watchedLastID_) return;
    watchedIndex_ = index;
    watchedLastID_ = lastID;
    model_->undoState().scheduleRefresh();
}

// Requests made before control returns to the event loop share one refresh. The timer has this
// widget as its context, so it does not fire once the widget is destroyed.
void EditorHistoryToolbarItems::scheduleRefresh() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so a change signalled during it can queue another one.
        refreshScheduled_ = false;
        refresh();
    });
}

void EditorHistoryToolbarItems::refresh() {
    ++refreshCount_;
    if (!model_) return;
    const auto& undo = model_->undoState();
    undo_->setEnabled(undo.canUndo());
    undo_->setToolTip(undoHelp(undo.undoTitle()));
    redo_->setEnabled(undo.canRedo());
    redo_->setToolTip(redoHelp(undo.redoTitle()));
    // With no open session, or one already destroyed, the lock gives null and Reset is disabled.
    const auto session = session_.lock();
    reset_->setEnabled(session && session->canResetAll());
}

// The menus and the settings connection are built once and look up the current editor when used.
// Only the two session connections are made anew for each editor.
EditorToolbarItems::EditorToolbarItems(AppModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    rowLayout(this);
    compare_ = toolButton(this, tr("Before & After"), "square.split.2x1");
    compare_->setToolTip(tr("Compare with the original. Hold Space to show the original temporarily."));
    // The button's face toggles the comparison, and the arrow beside it opens the menu of modes.
    compare_->setPopupMode(QToolButton::MenuButtonPopup);
    auto* compareMenu = new QMenu(compare_);
    compareMenu->addSection(tr("Compare"));
    compareModes_ = new QActionGroup(this);
    compareModes_->setExclusive(true);
    for (const auto mode : {CompareMode::off, CompareMode::sideBySide, CompareMode::split}) {
        auto* action = compareMenu->addAction(QString::fromStdString(title(mode)));
        action->setCheckable(true);
        action->setData(static_cast<int>(mode));
        compareModes_->addAction(action);
        // The triggered signal comes from the user's choice and not from setChecked, so refresh
        // can move the check mark without setting the mode again.
        connect(action, &QAction::triggered, this, [this, mode] {
            if (const auto editor = session()) editor->setCompareMode(mode);
        });
    }
    compare_->setMenu(compareMenu);
    connect(compare_, &QToolButton::clicked, this, [this] {
        if (const auto editor = session()) CommandTable::toggleCompare(*editor);
    });

    // Made without a text, because refresh writes the current zoom label into it.
    zoom_ = toolButton(this, {}, "vivo.magnifyingglass");
    zoom_->setToolTip(tr("Zoom (double-click the photo to switch between Fit and 100%)"));
    zoom_->setPopupMode(QToolButton::InstantPopup);
    zoom_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* zoomMenu = new QMenu(zoom_);
    for (const auto& level : ZoomLevel::menuLevels()) {
        // The level is captured by value, since the action outlives the loop variable.
        zoomMenu->addAction(QString::fromStdString(level.label()), this, [this, level] {
            if (const auto editor = session()) CommandTable::applyZoomLevel(*editor, level);
        });
    }
    zoom_->setMenu(zoomMenu);

    filmstrip_ = toolButton(this, tr("Filmstrip"), "film");
    filmstrip_->setCheckable(true);
    // The clicked signal comes after the button has toggled, so the argument is the new state. The
    // setChecked call in refresh does not emit it, which keeps the stored value and the button
    // from chasing each other.
    connect(filmstrip_, &QToolButton::clicked, this,
            [](bool shown) { settings().setValue("ShowFilmstrip", shown); });
    // The store reports changes by key, so a filmstrip toggled elsewhere updates this button too,
    // while other keys are ignored.
    connect(&settings(), &platform::settings::SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String("ShowFilmstrip")) refresh();
    });
    connect(&model, &AppModel::editorChanged, this, &EditorToolbarItems::bindSession);
    bindSession();
}

std::shared_ptr<EditorSession> EditorToolbarItems::session() const { return model_ ? model_->editor() : nullptr; }

void EditorToolbarItems::bindSession() {
    for (const auto& connection : sessionConnections_) disconnect(connection);
    sessionConnections_.clear();
    if (const auto editor = session()) {
        sessionConnections_.push_back(
            connect(editor.get(), &EditorSession::compareModeChanged, this, &EditorToolbarItems::refresh));
        sessionConnections_.push_back(
            connect(editor.get(), &EditorSession::canvasChanged, this, &EditorToolbarItems::refresh));
    }
    refresh();
}

// Without an editor the controls fall back to comparison off and the Fit zoom. The filmstrip
// button does not depend on an editor.
void EditorToolbarItems::refresh() {
    const auto editor = session();
    const auto mode = editor ? editor->compareMode() : CompareMode::off;
    for (auto* action : compareModes_->actions()) action->setChecked(action->data().toInt() == static_cast<int>(mode));
    const auto zoom = editor ? editor->canvas().zoom : ZoomLevel::fit();
    zoom_->setText(QString::fromStdString(zoom.label()));
    const bool shown = settings().boolValue("ShowFilmstrip", true);
    filmstrip_->setChecked(shown);
    filmstrip_->setToolTip(shown ? tr("Hide the filmstrip") : tr("Show the filmstrip"));
}

// The source's hasConnections is not read here: the indicator keeps its help text current, and
// showing or hiding it is left to its holder.
AgentIndicator::AgentIndicator(AgentActivity& source, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent), source_(&source) {
    rowLayout(this);
    button_ = toolButton(this, tr("AI Agent Connected"), "sparkles");
    button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The pane is stored before the callback runs, so a settings window that reads it on opening
    // finds "agents". An empty callback is skipped, because calling an empty std::function throws.
    connect(button_, &QToolButton::clicked, this, [openSettings = std::move(openSettings)] {
        settings().setValue("SettingsPane", QStringLiteral("agents"));
        if (openSettings) openSettings();
    });
    const auto refresh = [this] {
        if (source_) button_->setToolTip(helpText(source_->lastToolName()));
    };
    connect(&source, &AgentActivity::changed, this, refresh);
    refresh();
}

// Maps a tool name to the phrase of the first group that lists it: "export" gives "exporting", and
// a name in no group gives "working". A new tool therefore needs an entry here to get its own
// phrase.
std::optional<QString> AgentIndicator::activity(const std::optional<std::string>& lastTool) {
    if (!lastTool) return std::nullopt;
    struct Group {
        const char* phrase;
        std::vector<std::string_view> tools;
    };
    // The table is built once and holds untranslated phrases. QT_TR_NOOP marks them for
    // extraction, and tr translates the chosen one at each call.
    static const std::array<Group, 4> groups{{
        {QT_TR_NOOP("changing edits"),
         {"update_recipe", "auto_adjust", "recover_dynamic_range", "apply_preset", "undo", "redo", "set_rating",
          "set_white_balance", "apply_tone_curve_preset", "transform", "auto_straighten", "edit_mask",
          "edit_point_color", "targeted_adjust", "jump_to_history", "reset_all_edits", "paste_settings",
          "copy_settings", "manage_preset"}},
        {QT_TR_NOOP("exporting"), {"export", "save_jpeg", "quick_convert", "merge_hdr", "copy_from_device"}},
        {QT_TR_NOOP("looking at the photo"), {"render_preview", "get_analysis", "get_recipe", "get_photo_info"}},
        {QT_TR_NOOP("browsing photos"),
         {"open_folder", "open_photo", "list_photos", "list_devices", "select_photos", "show_device",
          "recent_folders", "list_presets"}},
    }};
    for (const auto& group : groups) {
        for (const auto tool : group.tools)
            if (tool == *lastTool) return tr(group.phrase);
    }
    return tr("working");
}

QString AgentIndicator::helpText(const std::optional<std::string>& lastTool) {
    if (const auto phrase = activity(lastTool))
        //: Toolbar help; the argument says what the agent did last, such as "exporting"
        return tr("An AI agent is connected (%1). Click to manage AI agent access.").arg(*phrase);
    return tr("An AI agent is connected. Click to manage AI agent access.");
}

} // namespace vodaz
