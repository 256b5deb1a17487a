// The frame every photo-editing tool runs in, and the tools that change the recipe directly:
// update_recipe, apply_preset, apply_tone_curve_preset and transform.

#include <array>
#include <charconv>
#include <cmath>

#include <QCoreApplication>
#include <QString>
#include <nlohmann/json.hpp>

#include "VodazVivo/agent-tools/AgentArguments.h"
#include "VodazVivo/agent-tools/AgentEditReplies.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "recipe/EditRecipe.h"
#include "recipe/JSONCoding.h"
#include "recipe/ToneCurve.h"

namespace vodaz {

// Loads the session for the "path" argument, runs the given edit on it and answers with the
// photo's path and the edit's message. The tools below check and copy their arguments first, then
// pass a lambda that makes the change, so a bad argument found early is reported before a session
// is requested. An exception from the edit passes through and no reply is made. Lambdas must
// capture by value, since the tools return the task and their ToolCall ends there.
QCoro::Task<AgentToolbox::Reply> AgentToolbox::editPhoto(Arguments arguments, Edit edit) {
    auto resolving = session(requiredPhotoURL("path", arguments));
    // Held for the whole edit: the cache may drop its own reference meanwhile.
    const auto photoSession = co_await resolving;
    // A lambda coroutine reads its captures from the lambda object, not from its own frame. The
    // edit is a parameter of this coroutine and so stays alive until the await below is done.
    auto editing = edit(*photoSession);
    const auto message = co_await editing;
    co_return textReply(photoSession->url().string() + ": " + message);
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::updateRecipe(ToolCall call) {
    const auto found = call.arguments.find("changes");
    // A missing value and one that isn't an object are refused alike. The exception leaves the
    // function directly, before there is a task.
    if (found == call.arguments.end() || !found->second.objectValue())
        throw AgentToolError("`changes` must be an object");
    // A copy, as the iterator points into arguments that end with this function.
    const olvani::JSONValue changes = found->second;
    const auto* givenLabel = stringArgument(call.arguments, "label");
    const auto label = givenLabel ? *givenLabel
                                  //: History step for an edit made by an AI agent
                                  : historyText(QT_TRANSLATE_NOOP("History", "Agent Edit"));
    return editPhoto(call.arguments, [changes, label](EditorSession& session) -> QCoro::Task<std::string> {
        // Read inside the edit, once the session is loaded, and with no await before applyEdit, so
        // the merge starts from the recipe as it stands at that moment.
        const nlohmann::json current = session.recipe();
        // Goes through text because the recipe is encoded with one JSON library and merged with
        // another type.
        const auto merged = olvani::JSONValue::parse(current.dump()).merging(changes);
        veldra::EditRecipe recipe;
        // Decodes into a separate recipe, so changes that don't fit the schema leave the session
        // untouched. Only decoding errors are reworded; others pass through as they are.
        try {
            recipe = veldra::coding::decode<veldra::EditRecipe>(veldra::parseJSON(merged.jsonString()));
        } catch (const veldra::DecodingError& error) {
            throw AgentToolError(std::string("The changes don't match the EditRecipe schema (see get_recipe): ") +
                                 error.what());
        }
        session.applyEdit(std::move(recipe), label);
        // Echoes the changes as they were passed in, not the recipe that came out.
        co_return "Applied “" + label + "”. Changed: " + changes.jsonString();
    });
}

const veldra::Preset& AgentToolbox::presetNamed(const std::optional<std::string>& name) const {
    const auto& presets = model().presets();
    // Returns a reference into the model's list, so a caller that goes on to wait must copy the
    // preset. The first preset whose name or display name matches wins, ignoring case.
    if (name) {
        const auto wanted = QString::fromStdString(*name);
        for (const auto& preset : presets) {
            if (wanted.compare(QString::fromStdString(preset.name), Qt::CaseInsensitive) == 0 ||
                wanted.compare(QString::fromStdString(preset.displayName()), Qt::CaseInsensitive) == 0)
                return preset;
        }
    }
    // Reached without a name as well as with an unknown one. The list shows the plain names, not
    // the display names, and both are accepted.
    std::string names;
    for (const auto& preset : presets) names += (names.empty() ? "" : ", ") + preset.name;
    throw AgentToolError("Unknown preset. Available: " + names);
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::applyPreset(ToolCall call) {
    const auto* name = stringArgument(call.arguments, "name");
    // A copy: the model's list may change while the session loads.
    const veldra::Preset preset = presetNamed(name ? std::optional(*name) : std::nullopt);
    return editPhoto(call.arguments, [preset](EditorSession& session) -> QCoro::Task<std::string> {
        session.applyPreset(preset);
        co_return "Applied preset “" + preset.name + "”.";
    });
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::applyToneCurvePreset(ToolCall call) {
    const auto* presetName = stringArgument(call.arguments, "preset");
    const auto* channelName = stringArgument(call.arguments, "channel");
    // Linear remains for a missing or unknown name, so an unrecognised preset gives a linear curve
    // instead of an error.
    auto preset = veldra::ToneCurve::Preset::linear;
    if (presetName && *presetName == "medium_contrast") preset = veldra::ToneCurve::Preset::mediumContrast;
    if (presetName && *presetName == "strong_contrast") preset = veldra::ToneCurve::Preset::strongContrast;
    auto channel = veldra::CurveChannel::rgb;
    // An unknown channel falls back to rgb in the same way.
    if (channelName) channel = veldra::fromRawValue<veldra::CurveChannel>(*channelName).value_or(channel);
    return editPhoto(call.arguments, [preset, channel](EditorSession& session) -> QCoro::Task<std::string> {
        session.applyToneCurvePreset(preset, channel);
        co_return "Tone curve " + veldra::rawValue(channel) + ": " + veldra::rawValue(preset) + ".";
    });
}

std::optional<veldra::AspectRatio> AgentToolbox::aspectRatio(std::string_view text) {
    // The keywords are matched against the whole text in any case, but without trimming: " free"
    // is not recognised and ends up refused below.
    const auto lowered = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
    if (lowered == QLatin1String("original")) return veldra::AspectRatio::original();
    if (lowered == QLatin1String("free")) return veldra::AspectRatio::free();
    std::vector<double> numbers;
    std::size_t start = 0;
    // For "16:9" the pieces start at 0 and 3, then start becomes 5 and ends the loop. The
    // comparison includes the size itself so that "16:" still yields its empty last piece, which
    // adds no number.
    while (start <= text.size()) {
        auto end = text.find(':', start);
        if (end == std::string_view::npos) end = text.size();
        // Blanks are trimmed because from_chars doesn't skip them; that lets "16 : 9" through.
        auto piece = text.substr(start, end - start);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
        double number = 0;
        // The whole piece must read as a finite number: "inf" and "3x" are dropped.
        const auto [rest, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        if (!piece.empty() && error == std::errc() && rest == piece.data() + piece.size() && std::isfinite(number))
            numbers.push_back(number);
        start = end + 1;
    }
    // "16:" leaves one number and "4:3:2" leaves three, so both are refused, as are zero and
    // negative sides.
    if (numbers.size() != 2 || !(numbers[0] > 0) || !(numbers[1] > 0)) return std::nullopt;
    // A ratio of two huge numbers is not finite either.
    if (!std::isfinite(numbers[0] / numbers[1])) return std::nullopt;
    return veldra::AspectRatio::ratio(numbers[0], numbers[1]);
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::transform(ToolCall call) {
    const auto& arguments = call.arguments;
    const std::array keys{"rotate", "flip", "aspect_ratio", "reset"};
    // Counts keys by presence, whatever their value, so "reset" set to false also takes up the one
    // place.
    int present = 0;
    for (const auto* key : keys) present += arguments.contains(key) ? 1 : 0;
    if (present != 1)
        throw AgentToolError(
            "Pass exactly one of rotate, flip, aspect_ratio or reset (one history step per call).");
    // Parsed before editPhoto is called, so a malformed ratio is refused without loading the
    // photo.
    std::optional<veldra::AspectRatio> ratio;
    if (const auto* text = stringArgument(arguments, "aspect_ratio")) {
        ratio = aspectRatio(*text);
        if (!ratio) throw AgentToolError("aspect_ratio must be original, free or W:H.");
    }
    const auto* rotation = stringArgument(arguments, "rotate");
    const auto* flip = stringArgument(arguments, "flip");
    std::optional<bool> reset;
    if (const auto found = arguments.find("reset"); found != arguments.end() && found->second.boolValue())
        reset = *found->second.boolValue();
    // Copies the text, because the pointers lead into the call's arguments and the lambda outlives
    // them.
    const std::optional<std::string> rotate = rotation ? std::optional(*rotation) : std::nullopt;
    const std::optional<std::string> flipAxis = flip ? std::optional(*flip) : std::nullopt;
    return editPhoto(arguments, [rotate, flipAxis, ratio, reset](EditorSession& session) -> QCoro::Task<std::string> {
        // The count above lets one key through, so the order of these branches decides nothing.
        if (rotate) {
            // Every text but "left" turns the other way, by 1.
            session.rotate(*rotate == "left" ? -1 : 1);
        } else if (flipAxis) {
            // Likewise, every text but "horizontal" flips vertically.
            if (*flipAxis == "horizontal") {
                session.flipHorizontal();
            } else {
                session.flipVertical();
            }
        } else if (ratio) {
            // Already parsed and known to be usable, as a bad text has thrown before this.
            session.setAspectRatio(*ratio);
        } else if (reset.value_or(false)) {
            session.resetGeometry();
        }
        // Read after the change. With "reset" set to false no branch runs, and the reply shows the
        // geometry as it was.
        co_return "Geometry: " + groupReply(session.recipe().geometry);
    });
}

} // namespace vodaz
