// The tools that derive an edit from the photo itself: auto_adjust, recover_dynamic_range,
// set_white_balance and auto_straighten.

#include <algorithm>

#include <QCoreApplication>

#include "VodazVivo/agent-tools/AgentArguments.h"
#include "VodazVivo/agent-tools/AgentEditReplies.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/session/EditorSession.h"
#include "recipe/EditRecipe.h"

namespace vodaz {

namespace {

// Runs the session's own automatic adjustments and reports the resulting recipe values. Each tool
// passes editPhoto a coroutine lambda, which receives the session for the photo in the arguments,
// awaits the work and returns the message. The tools themselves return editPhoto's task without
// being coroutines, so their ToolCall is gone once they return; the lambdas therefore capture
// values, not pointers into the arguments. Auto adjust, dynamic range recovery and white balance
// throw AgentToolError when they get no result, while straightening answers with a plain "Not
// changed".
std::string notAnalysed(const EditorSession& session) { return session.url().string() + " couldn't be analysed."; }

// Leaves a background session's viewport at zero, and its picker off, however the call ends
// (a cancelled wait included).
class ViewportGuard {
public:
    explicit ViewportGuard(std::shared_ptr<EditorSession> session) : session_(std::move(session)) {}
    ~ViewportGuard() {
        // Only the picker is switched off; if another tool has been chosen in the meantime, it
        // stays.
        if (session_->tool() == EditorTool::whiteBalancePicker) session_->setTool(EditorTool::none);
        // Changes a copy and sets it back, so the other canvas settings survive.
        auto canvas = session_->canvas();
        canvas.viewportSize = {0, 0};
        session_->setCanvas(canvas);
    }
    // A copy would reset the viewport a second time, possibly while the session is in use again.
    ViewportGuard(const ViewportGuard&) = delete;
    ViewportGuard& operator=(const ViewportGuard&) = delete;

private:
    std::shared_ptr<EditorSession> session_;
};

} // namespace

QCoro::Task<AgentToolbox::Reply> AgentToolbox::autoAdjust(ToolCall call) {
    const auto* mode = argumentValue(call.arguments, "mode");
    // Reduced to a bool here, as mode points into the call's arguments. A missing mode or any
    // other text means the ordinary adjustment.
    const bool landscape = mode && mode->stringValue() && *mode->stringValue() == "landscape";
    return editPhoto(call.arguments, [landscape](EditorSession& session) -> QCoro::Task<std::string> {
        auto adjusting = session.autoAdjust(landscape);
        if (!co_await adjusting) throw AgentToolError(notAnalysed(session));
        co_return std::string(landscape ? "Applied Auto Landscape: " : "Applied Auto: ") +
            groupReply(session.recipe().light);
    });
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::recoverDynamicRange(ToolCall call) {
    // The lambda bounds the number to 0 to 100, so 140 becomes 100 and -5 becomes 0. It has to be
    // set before the recovery, which takes no strength of its own.
    const auto strength = numberArgument(call.arguments, "strength").value_or(60);
    return editPhoto(call.arguments, [strength](EditorSession& session) -> QCoro::Task<std::string> {
        // NaN never reaches here (JSON has none); the comparisons still send it to 0.
        session.setDynamicRangeStrength(strength > 100 ? 100 : (strength > 0 ? strength : 0));
        auto recovering = session.recoverDynamicRange();
        if (!co_await recovering) throw AgentToolError(notAnalysed(session));
        co_return "Applied: " + groupReply(session.recipe().light) + ", tone mapping " +
            groupReply(session.recipe().toneMapping);
    });
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::setWhiteBalance(ToolCall call) {
    const auto arguments = call.arguments;
    return editPhoto(arguments, [this, arguments](EditorSession& session) -> QCoro::Task<std::string> {
        using Mode = veldra::WhiteBalance::Mode;
        // An owning reference for ViewportGuard, whose destructor still uses the session.
        const auto self = session.shared_from_this();
        // Reads the recipe when called, not when defined, so each branch must make its change
        // first.
        const auto whiteBalance = [&] { return groupReply(session.recipe().whiteBalance); };
        // The arguments are tried in a fixed order: pick, then mode, then temperature and tint.
        // With pick present, a mode of "auto" has no effect.
        if (const auto* pick = argumentValue(arguments, "pick")) {
            const auto* xValue = (*pick)["x"];
            const auto* yValue = (*pick)["y"];
            // Accepts both ends, 0 and 1, and refuses a missing or non-numeric coordinate, which
            // makes the dereferences after the check valid.
            const auto within = [](const olvani::JSONValue* value) {
                return value && value->numberValue() && *value->numberValue() >= 0 && *value->numberValue() <= 1;
            };
            if (!within(xValue) || !within(yValue)) throw AgentToolError("pick needs x and y between 0 and 1.");
            const platform::image::Point point{*xValue->numberValue(), *yValue->numberValue()};
            const auto& capabilities = session.capabilities();
            bool sampled = false;
            // A session whose capabilities aren't known yet takes the preview route too.
            if (!capabilities || capabilities->kind != tessaly::SourceKind::raw) {
                // Sampled from a rendered preview: a background session renders none until it
                // has a viewport.
                std::optional<ViewportGuard> viewport;
                // A photo on show in the editor already has a viewport, which must not be replaced
                // or reset to zero.
                if (!isShownInEditor(session.url())) {
                    auto canvas = session.canvas();
                    canvas.viewportSize = {1600, 1200};
                    session.setCanvas(canvas);
                    viewport.emplace(self);
                }
                session.setTool(EditorTool::whiteBalancePicker);
                // A short pause before the first poll, since a render prompted by the changes
                // above may not have started yet.
                auto settling = sleep(std::chrono::milliseconds(150));
                co_await settling;
                // Waits at most 50 times 100 ms, about five seconds; the pick is then tried even
                // if a render is still going on.
                for (int round = 0; round < 50; ++round) {
                    if (!session.isRendering()) continue;
                    auto waiting = sleep(std::chrono::milliseconds(100));
                    co_await waiting;
                }
                auto picking = session.pickWhiteBalance(point);
                sampled = co_await picking;
            } else {
                auto picking = session.pickWhiteBalance(point);
                sampled = co_await picking;
            }
            if (!sampled) throw AgentToolError("No color could be sampled at that point.");
            co_return "White balance picked: " + whiteBalance();
        }
        const auto* modeValue = argumentValue(arguments, "mode");
        const auto* mode = modeValue ? modeValue->stringValue() : nullptr;
        if (mode && *mode == "as_shot") {
            session.setWhiteBalanceMode(Mode::asShot);
            co_return "White balance: " + whiteBalance();
        }
        if (mode && *mode == "auto") {
            // An analysis already held by the session is reused. A failed one isn't noticed here
            // but by the comparison below.
            if (!session.analysis()) {
                auto analysing = session.analyze();
                co_await analysing;
            }
            // Must be a copy: the recipe changes in the next step, and a reference would compare
            // the new values with themselves.
            const auto before = session.recipe().whiteBalance;
            session.autoWhiteBalance();
            const auto& after = session.recipe().whiteBalance;
            // No change counts as a failure unless the mode was auto already. Values left as they
            // were in as-shot mode raise the error; the same in auto mode just means the estimate
            // was confirmed.
            if (after.mode == before.mode && after.temperature == before.temperature && after.tint == before.tint &&
                before.mode != Mode::auto_)
                throw AgentToolError("Auto white balance couldn't be estimated for " + session.url().string() + ".");
            co_return "White balance: " + whiteBalance();
        }
        const auto temperature = numberArgument(arguments, "temperature");
        const auto tint = numberArgument(arguments, "tint");
        // Tests presence only. A mode other than "as_shot" and "auto" is enough on its own: it
        // switches to custom and keeps the current temperature and tint.
        if (!argumentValue(arguments, "mode") && !argumentValue(arguments, "temperature") && !argumentValue(arguments, "tint"))
            throw AgentToolError("Pass mode, temperature/tint or pick.");
        // Works on a copy so that mode, temperature and tint arrive as one edit.
        auto recipe = session.recipe();
        recipe.whiteBalance.mode = Mode::custom;
        // Out-of-range values are pulled to the nearest limit, not refused: 1500 becomes 2000 and
        // 15000 becomes 12000.
        if (temperature) recipe.whiteBalance.temperature = std::clamp(*temperature, 2000.0, 12000.0);
        if (tint) recipe.whiteBalance.tint = std::clamp(*tint, -150.0, 150.0);
        //: History step
        session.applyEdit(std::move(recipe),
                          QCoreApplication::translate("History", "White Balance: Custom").toStdString());
        co_return "White balance: " + whiteBalance();
    });
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::autoStraighten(ToolCall call) {
    return editPhoto(call.arguments, [](EditorSession& session) -> QCoro::Task<std::string> {
        auto straightening = session.autoStraighten();
        const auto label = co_await straightening;
        // Without a label nothing was applied. That is a normal answer, explained by the session's
        // notice if it has one.
        if (label) co_return "Applied “" + *label + "”.";
        co_return "Not changed: " + session.notice().value_or("no horizon found");
    });
}

} // namespace vodaz
