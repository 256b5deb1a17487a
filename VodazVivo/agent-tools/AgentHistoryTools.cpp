// The tools that move through one photo's own history (jump_to_history, reset_all_edits, undo,
// redo) and the one that rates, flags and labels photos (set_rating).

#include <algorithm>
#include <cmath>

#include "Olvani/AgentToolCatalog.h"
#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/agent-tools/AgentArguments.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/undo/UndoManager.h"
#include "recipe/EditCategory.h"

namespace vodaz {

namespace {

const std::string& currentLabel(const veldra::EditHistory& history) {
    return history.entries()[static_cast<std::size_t>(history.currentIndex())].label;
}

} // namespace

QCoro::Task<AgentToolbox::Reply> AgentToolbox::jumpToHistory(ToolCall call) {
    const auto* index = argumentValue(call.arguments, "index");
    const std::optional<olvani::JSONValue> given = index ? std::optional(*index) : std::nullopt;
    return editPhoto(call.arguments, [given](EditorSession& session) -> QCoro::Task<std::string> {
        const auto& history = session.history();
        const auto count = static_cast<std::int64_t>(history.entries().size());
        // Clamped to the 64-bit range first, so 1e300 is out of range too, never undefined.
        const auto i = given ? olvani::AgentToolCatalog::integerArgument(*given) : std::nullopt;
        if (!i || *i < 0 || *i >= count)
            throw AgentToolError("index must be 0..." + std::to_string(count - 1) + " for " + session.url().string() +
                                 " (see get_photo_info history).");
        // A copy: the jump changes the history the reference points into.
        const veldra::HistoryEntry entry = history.entries()[static_cast<std::size_t>(*i)];
        if (*i == history.currentIndex()) co_return "Already at " + quoted(entry.label) + ".";
        session.jumpToHistoryEntry(entry);
        co_return "Returned to " + quoted(entry.label) + ".";
    });
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::resetAllEdits(ToolCall call) {
    return editPhoto(call.arguments, [](EditorSession& session) -> QCoro::Task<std::string> {
        if (!session.canResetAll()) co_return "Nothing to reset: the photo has its default settings.";
        const auto all = veldra::allCases<veldra::EditCategory>();
        session.reset(veldra::EditCategorySet(all.begin(), all.end()),
                      //: History step and Photo menu command: return every setting of the photo to its default
                      historyText(QT_TRANSLATE_NOOP("History", "Reset All Edits")));
        co_return "Reset all edits.";
    });
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::undoOrRedo(ToolCall call, bool redo) {
    const std::string verb = redo ? "redo" : "undo";
    const auto url = requiredPhotoURL("path", call.arguments);
    // Only a session that already holds the photo: a photo nobody opened has no history here.
    std::shared_ptr<EditorSession> session = isShownInEditor(url) ? model().editor() : headlessSession(url);
    if (!session)
        throw AgentToolError("Nothing to " + verb + " for " + url.string() + ": it has no edits in this app session.");
    const auto label = redo ? session->history().redoLabel() : session->history().undoLabel();
    if (!label) throw AgentToolError("Nothing to " + verb + " for " + url.string() + ".");
    {
        // The step is one undo step of the window of its own, whatever was left open.
        const platform::undo::OwnUndoStep step(session->undoManager());
        if (redo) {
            session->redo();
        } else {
            session->undo();
        }
    }
    co_return textReply(session->url().string() + ": " + (redo ? "Redid " : "Undid ") + quoted(*label) +
                        ". History is now at " + quoted(currentLabel(session->history())) + ".");
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::setRating(ToolCall call) {
    auto& app = model();
    auto urls = requiredPhotoURLs("paths", call.arguments);
    const auto& editor = app.editor();
    for (auto& url : urls) {
        if (editor && samePhoto(editor->url(), url)) {
            // The setters know the editor's photo by the session's own URL.
            url = editor->url();
            continue;
        }
        if (tessaly::MediaVolume::isOnProtectedMedia(url))
            throw AgentToolError(url.string() +
                                 " is on a memory card or read-only drive; copy it to a folder first (copy_from_device).");
    }

    using Change = AppModel::AnnotationChange;
    std::vector<std::string> items;
    if (const auto rating = numberArgument(call.arguments, "rating"); rating && !std::isnan(*rating)) {
        // Clamped while still a double: 1e300 is 5, never an undefined conversion.
        const auto stars = static_cast<std::int64_t>(std::clamp(std::trunc(*rating), 0.0, 5.0));
        app.setRating(Change::rating, urls, stars);
        items.push_back("rating " + std::to_string(stars));
    }
    if (const auto* text = stringArgument(call.arguments, "flag")) {
        if (const auto flag = veldra::fromRawValue<veldra::PhotoFlag>(*text)) {
            app.setFlag(*flag == veldra::PhotoFlag::none ? Change::unflag : Change::setFlag, urls, *flag);
            items.push_back("flag " + *text);
        }
    }
    if (const auto* text = stringArgument(call.arguments, "color_label")) {
        if (const auto label = veldra::fromRawValue<veldra::ColorLabel>(*text)) {
            app.setColorLabel(Change::colorLabel, urls, *label);
            items.push_back("color label " + *text);
        }
    }
    throwIfAppError(call);
    if (items.empty()) throw AgentToolError("Pass rating, flag and/or color_label.");
    std::vector<std::string> paths;
    for (const auto& url : urls) paths.push_back(url.string());
    co_return textReply("Set " + joined(items) + " on " + joined(paths) + ".");
}

} // namespace vodaz
