#pragma once

// Runs the agent's tools on the main thread against the application model. A tool that works
// on one photo names it by path; the photo is edited in the editor's session when the editor
// shows it, else in a cached background session that is saved after every call.
//
// Main thread only. The model is held weakly: a call made after it is gone ends cancelled.
// Calls from two connections may interleave wherever a handler suspends, so nothing of one
// call is kept in the toolbox: each handler gets its own ToolCall.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include "Olvani/AgentResponse.h"
#include "Olvani/JSONValue.h"
#include "VodazVivo/agent-service/AgentToolRunner.h"
#include "VodazVivo/agent-tools/AgentToolError.h"
#include "platform/dispatch/Cancellation.h"
#include "recipe/EditCategory.h"
#include "recipe/Geometry.h"
#include "recipe/LocalMask.h"
#include "recipe/Preset.h"
#include "recipe/RecipeDocument.h"

namespace brenlo {
struct EditSaveStatus;
}

namespace platform::workspace {
class FileManager;
}

namespace tessaly {
struct MediaVolume;
}

namespace vodaz {

class AppModel;
class EditorSession;
struct PhotoAsset;

class AgentToolbox final : public AgentToolRunner {
public:
    using Path = std::filesystem::path;
    using Arguments = olvani::JSONValue::Object;
    using Reply = std::vector<olvani::AgentContent>;
    using Date = std::chrono::system_clock::time_point;

    // One running call: its arguments and the alert message that was already up when it began.
    struct ToolCall {
        Arguments arguments;
        std::optional<QString> errorBaseline;
    };

    // A row of the dispatch table: the tool's name and what runs it (an operation of the
    // toolbox, or a scripted stand-in in tests).
    using Handler = std::function<QCoro::Task<Reply>(AgentToolbox&, ToolCall)>;
    struct Row {
        std::string name;
        Handler handler;
    };
    // The application's tools, one row each, in the order they are tried.
    static const std::vector<Row>& standardRows();

    // The most background sessions kept between calls.
    static constexpr std::size_t headlessLimit = 12;
    static constexpr int editorPollAttempts = 300;
    static constexpr std::chrono::milliseconds editorPollInterval{100};

    // Runs the rows given, the application's tools unless told otherwise.
    explicit AgentToolbox(AppModel& model, std::vector<Row> rows = standardRows());
    ~AgentToolbox() override;
    AgentToolbox(const AgentToolbox&) = delete;
    AgentToolbox& operator=(const AgentToolbox&) = delete;

    // The new mask's settings from an agent's arguments (EditorSession::configureNewMask).
    static void configureNewMask(veldra::LocalMask& mask, const Arguments& arguments,
                                 const veldra::LocalAdjustments& adjustments);

    // --- The dispatcher ---
    // Runs a catalogued tool on validated arguments (a non-object counts as no arguments):
    // its reply, or the error the agent receives. Background sessions are saved whether it
    // returned or threw. A name without a row throws "Unknown tool <name>".
    QCoro::Task<Reply> call(std::string name, olvani::JSONValue arguments) override;
    // Whether the call is one undo step of the window: an undoable tool that names the
    // editor's photo in "path" or "paths" (edit_mask's "select" never; set_rating always).
    bool touchesEditorPhoto(const olvani::AgentTool& tool, const olvani::JSONValue& arguments) override;

    // --- Arguments and photos ---
    // The tilde-expanded path of a non-empty string argument; throws "Missing <key>".
    static Path requiredFileURL(std::string_view key, const Arguments& arguments);
    // The photo of a non-empty string argument; throws "Missing <key>" or what photoURL throws.
    Path requiredPhotoURL(std::string_view key, const Arguments& arguments) const;
    // The photos of an array argument's strings, each photo once, first occurrence first;
    // throws "Missing <key>" without strings, else the first photoURL failure.
    std::vector<Path> requiredPhotoURLs(std::string_view key, const Arguments& arguments) const;
    // The strings of an array argument in order; none when it is missing or not an array.
    static std::optional<std::vector<std::string>> stringArray(std::string_view key, const Arguments& arguments);
    // An existing photo file this application opens, tilde-expanded; the library's own URL of
    // it when the library lists it.
    Path photoURL(const std::string& path) const;
    // The library's URL of each path's photo, in order; throws for the first one it lacks.
    std::vector<Path> libraryPhotoURLs(const std::vector<std::string>& paths) const;
    // "~" and "~/..." under $HOME, "~name/..." under that user's home; other text unchanged.
    static Path expandingTilde(const std::string& path);
    // Whether two URLs name the same file once standardised and with links resolved.
    static bool samePhoto(const Path& a, const Path& b);
    // The form samePhoto compares.
    static Path resolvedPhoto(const Path& url);
    bool isShownInEditor(const Path& url) const;

    // --- Guards ---
    // Throws while a batch job runs.
    void ensureNoBatchRunning() const;
    // Throws "<title>: <message>" and clears the alert when one other than the call's
    // baseline is up.
    void throwIfAppError(const ToolCall& call) const;

    // --- Sessions ---
    // The editor's session once it shows the photo and has loaded; polls on the model's
    // clock, throws its load error or "Timed out opening the photo.", and CancellationError
    // once `cancellation` is cancelled.
    QCoro::Task<std::shared_ptr<EditorSession>> waitForEditorPhoto(Path url,
                                                                   platform::dispatch::CancellationToken cancellation = {});
    // The session to work on the photo in: the editor's when it shows the photo, else a cached
    // or newly loaded background session.
    QCoro::Task<std::shared_ptr<EditorSession>> session(Path url);
    // The cached background session of the photo while it is in step with the application's
    // record of the photo; else none (and it leaves the cache).
    std::shared_ptr<EditorSession> headlessSession(const Path& url);
    // Saves a session's pending edits now; a failed save leaves its document with the model.
    void flushSession(EditorSession& session);
    // Saves each cached session with pending edits and brings the model's unsaved documents
    // in line; the sessions stay cached.
    void flushHeadlessSessions();
    // The cached background sessions, least recently used first.
    const std::vector<std::shared_ptr<EditorSession>>& headless() const { return headless_; }

    // --- Replies ---
    // One photo of a folder.
    struct PhotoInfo {
        std::string name;
        std::string path;
        std::optional<std::string> type;
        std::int64_t rating = 0;
        std::string flag;
        std::string colorLabel;
        std::optional<Date> captured;
        std::optional<std::string> camera;
        std::optional<std::string> exposure;
        bool edited = false;
        olvani::JSONValue json() const;
    };
    struct PresetInfo {
        std::string name;
        bool builtIn = false;
        std::vector<std::string> categories;
        olvani::JSONValue json() const;
    };
    // One mounted volume.
    struct DeviceInfo {
        std::string name;
        std::string path;
        std::string kind;
        bool shown = false;
        olvani::JSONValue json() const;
    };
    // One shot of the card the device gallery shows.
    struct DeviceItem {
        std::string name;
        std::vector<std::string> files;
        std::string type;
        std::optional<Date> date;
        std::int64_t bytes = 0;
        bool selected = false;
        olvani::JSONValue json() const;
    };
    struct BatchResult {
        std::string title;
        std::int64_t completed = 0;
        std::int64_t total = 0;
        bool cancelled = false;
        std::vector<std::string> failures;
        std::vector<std::string> outputs;
        std::int64_t skipped = 0;
        std::optional<std::vector<std::string>> sources;
        olvani::JSONValue json() const;
    };
    struct SaveJPEGReply {
        std::vector<std::string> outputs;
        std::vector<std::string> sources;
        std::vector<std::string> skipped;
        std::vector<std::string> failures;
        bool cancelled = false;
        olvani::JSONValue json() const;
    };

    // The value as pretty JSON with sorted keys; the encoder's error passes unchanged.
    static std::string jsonReply(const olvani::JSONValue& value);
    template <typename Record>
    static std::string jsonReply(const std::vector<Record>& records) {
        olvani::JSONValue::Array array;
        array.reserve(records.size());
        for (const auto& record : records) array.push_back(record.json());
        return jsonReply(olvani::JSONValue(std::move(array)));
    }
    template <typename Record>
        requires requires(const Record& record) { record.json(); }
    static std::string jsonReply(const Record& record) {
        return jsonReply(record.json());
    }
    // "2024-05-01T10:20:30Z": UTC, whole seconds.
    static std::string isoDate(Date date);
    static Reply textReply(std::string text);

    // The row of a mounted volume.
    DeviceInfo deviceInfo(const tessaly::MediaVolume& volume) const;
    // The row of a photo as the asset tells it.
    static PhotoInfo photoInfo(const PhotoAsset& asset);
    // "unedited", "saving", "saved next to the photo", "saved in Vodaz" or "not saved: <reason>".
    static std::string saveStatusText(const brenlo::EditSaveStatus& status);
    // A percentile as the shortest text that reads back as it, with a digit after the point.
    static std::string percentileKey(double percentile);
    // One member per percentile of an analysis, its luminance the value.
    static olvani::JSONValue::Object percentileEntries(const std::map<double, double>& percentiles);

    // --- Editing a photo ---
    // Computes and applies a tool's change on the photo's session (each change one edit step)
    // and returns the message of the reply.
    using Edit = std::function<QCoro::Task<std::string>(EditorSession&)>;
    // The frame of every tool that edits the photo at "path": resolves the photo, gets its
    // session, runs the edit and replies "<photo path>: <message>". Checks of the tool's own
    // arguments that come before the photo are made by the caller first.
    QCoro::Task<Reply> editPhoto(Arguments arguments, Edit edit);
    // The first preset of the model's list whose stored or display name equals `name` without
    // regard to case; throws "Unknown preset. Available: <names>" without a name or a match.
    const veldra::Preset& presetNamed(const std::optional<std::string>& name) const;
    // "original", "free" (any case) or "W:H" of two finite numbers above 0; else nothing.
    static std::optional<veldra::AspectRatio> aspectRatio(std::string_view text);

    // --- Handlers (one file per tool family) ---
    QCoro::Task<Reply> getState(ToolCall call);
    QCoro::Task<Reply> getRecipe(ToolCall call);
    QCoro::Task<Reply> listPresets(ToolCall call);
    QCoro::Task<Reply> listDevices(ToolCall call);
    QCoro::Task<Reply> listPhotos(ToolCall call);
    QCoro::Task<Reply> getPhotoInfo(ToolCall call);
    QCoro::Task<Reply> openFolder(ToolCall call);
    QCoro::Task<Reply> recentFolders(ToolCall call);
    QCoro::Task<Reply> selectPhotos(ToolCall call);
    QCoro::Task<Reply> openPhoto(ToolCall call);
    QCoro::Task<Reply> showInFinder(ToolCall call);
    QCoro::Task<Reply> getAnalysis(ToolCall call);
    QCoro::Task<Reply> renderPreview(ToolCall call);
    QCoro::Task<Reply> assessPhotos(ToolCall call);
    // The file manager that reveals files; the session bus's unless told otherwise.
    void setFileManager(std::shared_ptr<const platform::workspace::FileManager> manager);
    QCoro::Task<Reply> editPointColor(ToolCall call);
    QCoro::Task<Reply> targetedAdjust(ToolCall call);
    QCoro::Task<Reply> updateRecipe(ToolCall call);
    QCoro::Task<Reply> applyPreset(ToolCall call);
    QCoro::Task<Reply> applyToneCurvePreset(ToolCall call);
    QCoro::Task<Reply> transform(ToolCall call);
    QCoro::Task<Reply> autoAdjust(ToolCall call);
    QCoro::Task<Reply> recoverDynamicRange(ToolCall call);
    QCoro::Task<Reply> setWhiteBalance(ToolCall call);
    QCoro::Task<Reply> autoStraighten(ToolCall call);
    QCoro::Task<Reply> jumpToHistory(ToolCall call);
    QCoro::Task<Reply> resetAllEdits(ToolCall call);
    // One step of the photo's own history, only in a session that already holds the photo.
    QCoro::Task<Reply> undoOrRedo(ToolCall call, bool redo);
    QCoro::Task<Reply> setRating(ToolCall call);
    // The "categories" argument's category names (others skipped); none without an array.
    static std::optional<veldra::EditCategorySet> categories(const Arguments& arguments);
    QCoro::Task<Reply> copySettings(ToolCall call);
    QCoro::Task<Reply> pasteSettings(ToolCall call);
    QCoro::Task<Reply> managePreset(ToolCall call);

private:
    class LibraryIndex;
    Path photoURL(const std::string& path, LibraryIndex& index) const;
    // The model, or CancellationError once it is gone.
    AppModel& model() const;
    // Suspends for the delay on the model's clock.
    QCoro::Task<> sleep(std::chrono::milliseconds delay) const;
    // The session's document as it stands, for the model's unsaved documents.
    veldra::RecipeDocument document(const EditorSession& session) const;
    // Drops the cached sessions of the photo, saving what they hold first.
    void dropHeadless(const Path& url);

    QPointer<AppModel> model_;
    std::vector<Row> rows_;
    std::vector<std::shared_ptr<EditorSession>> headless_;
    std::shared_ptr<const platform::workspace::FileManager> fileManager_;
};

} // namespace vodaz
