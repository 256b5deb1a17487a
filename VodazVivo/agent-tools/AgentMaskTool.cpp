// edit_mask: one action on the local masks of the photo at "path", each change one history step
// of its own. The arguments are read by the mask argument readers; the session does the edits.

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QString>

#include "VodazVivo/agent-tools/AgentArguments.h"
#include "VodazVivo/agent-tools/AgentEditReplies.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/agent-tools/MaskArguments.h"
#include "VodazVivo/session/EditorSession.h"
#include "recipe/EditRecipe.h"
#include "recipe/HistoryLabel.h"

namespace vodaz {

namespace {

using veldra::LocalMask;
using veldra::MaskComponent;
using veldra::MaskShape;
using veldra::UUID;
using Arguments = AgentToolbox::Arguments;

// Returns a copy, with nullopt for a missing key as well as for a value that isn't a boolean.
// Callers can thus tell an explicit false from nothing given.
std::optional<bool> boolArgument(const Arguments& arguments, std::string_view key) {
    const auto* value = argumentValue(arguments, key);
    if (!value || !value->boolValue()) return std::nullopt;
    return *value->boolValue();
}

// A history label from the string table with its argument in place of %1, e.g. "Add Radial
// Gradient".
std::string historyTextWith(const char* text, const std::string& argument) {
    // Looks the text up at run time in the "History" context. Callers must mark the literal with
    // QT_TRANSLATE_NOOP under that same context, or the string table has no entry for it.
    return QCoreApplication::translate("History", text).arg(QString::fromStdString(argument)).toStdString();
}

// The pointer goes into the session's recipe. Use it only until the next edit or co_await, then
// look the mask up again by its id.
const LocalMask* findMask(const EditorSession& session, const UUID& id) {
    const auto& masks = session.recipe().masks;
    const auto found = std::find_if(masks.begin(), masks.end(), [&](const LocalMask& mask) { return mask.id == id; });
    return found == masks.end() ? nullptr : &*found;
}

const MaskComponent* findComponent(const LocalMask& mask, const UUID& id) {
    const auto found = std::find_if(mask.components.begin(), mask.components.end(),
                                    [&](const MaskComponent& component) { return component.id == id; });
    return found == mask.components.end() ? nullptr : &*found;
}

// A missing id and one that can't be parsed both give nullopt, so they end in the same error as an
// id that matches nothing.
std::optional<UUID> idArgument(const Arguments& arguments, std::string_view key) {
    const auto* text = stringArgument(arguments, key);
    if (!text) return std::nullopt;
    return UUID::fromString(*text);
}

[[noreturn]] void throwNoMask(const EditorSession& session) {
    throw AgentToolError("mask_id must be the id of a mask of " + session.url().string() +
                         " (see get_recipe {path}.masks).");
}

[[noreturn]] void throwNoComponent() { throw AgentToolError("component_id must be a component of that mask."); }

// The mask "mask_id" names in the session's recipe as it is now.
const LocalMask& requiredMask(const EditorSession& session, const Arguments& arguments) {
    const auto id = idArgument(arguments, "mask_id");
    const auto* mask = id ? findMask(session, *id) : nullptr;
    if (!mask) throwNoMask(session);
    return *mask;
}

// Searches only the given mask, so the id of a component that belongs to another mask is refused.
// The reference is as short-lived as the mask it comes from.
const MaskComponent& requiredComponent(const LocalMask& mask, const Arguments& arguments) {
    const auto id = idArgument(arguments, "component_id");
    const auto* component = id ? findComponent(mask, *id) : nullptr;
    if (!component) throwNoComponent();
    return *component;
}

// The two kinds whose area comes from a computed matte. They need waiting for, which is why
// addMask, addComponent and updateComponent each have an asynchronous step.
bool isAutomatic(const MaskShape& shape) {
    return shape.kind() == MaskShape::Kind::sky || shape.kind() == MaskShape::Kind::subject;
}

// Waits for the matte an automatic shape needs; whether one was found does not matter here.
QCoro::Task<> mattesFor(EditorSession& session, const MaskShape& shape) {
    if (!isAutomatic(shape)) co_return;
    const bool sky = shape.kind() == MaskShape::Kind::sky;
    // Asks for only the matte this shape needs: (true, false) for a sky, (false, true) for a
    // subject.
    auto computing = session.ensureMattes(sky, !sky);
    co_await computing;
}

// A shape read with the agent's fixed brush, never the editor's current one.
MaskShape shapeArgument(const Arguments& arguments, const MaskShape* previous) {
    return mask_arguments::maskShape(argumentValue(arguments, "shape"), previous, BrushSettings{});
}

// Takes one of two routes: automatic shapes go through the session's own selection, which computes
// the matte and makes the mask, while others are built here and handed over. Shape and adjustments
// are read before either, so an argument the readers refuse leaves the session unchanged. The
// arguments are a copy, kept in this frame across the wait.
QCoro::Task<std::string> addMask(EditorSession& session, Arguments arguments) {
    const auto shape = shapeArgument(arguments, nullptr);
    veldra::LocalAdjustments adjustments;
    mask_arguments::maskAdjustments(argumentValue(arguments, "adjustments"), adjustments);
    std::optional<LocalMask> added;
    if (isAutomatic(shape)) {
        const bool sky = shape.kind() == MaskShape::Kind::sky;
        auto selecting =
            sky ? session.selectSky(arguments, adjustments) : session.selectSubject(arguments, adjustments);
        added = co_await selecting;
        // No mask came back. When the state says the matte is unavailable, its own reason is
        // passed on; otherwise only a general message can be given.
        if (!added) {
            const auto& state = sky ? session.skyState() : session.subjectState();
            if (state.kind() == SegmentationState::Kind::unavailable) throw AgentToolError(state.reason());
            throw AgentToolError("The mask couldn't be created.");
        }
    } else {
        // The first component is always added: "operation" is for the components after it.
        LocalMask mask(UUID(), shape.kindName(), {MaskComponent(UUID(), shape, veldra::MaskOperation::add, false)},
                       veldra::LocalAdjustments());
        AgentToolbox::configureNewMask(mask, arguments, adjustments);
        // The session gets the mask before it is moved into `added`, which the reply needs for the
        // name and ids.
        session.addMask(mask);
        added = std::move(mask);
    }
    // The reply gives both ids so that later calls can pass them as mask_id and component_id.
    co_return "Added mask " + vodaz::quoted(added->name) + " id " + added->id.uuidString() + " (component " +
        added->components.front().id.uuidString() + ").";
}

QCoro::Task<std::string> addComponent(EditorSession& session, Arguments arguments,
                                      std::optional<veldra::MaskOperation> operation) {
    // Only the id is kept, since a reference into the recipe could dangle after the wait below.
    // Resolving it here also makes a wrong mask_id fail before a matte is computed.
    const auto maskID = requiredMask(session, arguments).id;
    const auto shape = shapeArgument(arguments, nullptr);
    auto waiting = mattesFor(session, shape);
    co_await waiting;
    // The mask may have gone while the matte was computed: nothing is added then.
    if (!findMask(session, maskID)) throwNoMask(session);
    // A missing operation means add, and so does one maskOperation didn't recognize, as both
    // arrive here as nullopt.
    const MaskComponent component(UUID(), shape, operation.value_or(veldra::MaskOperation::add),
                                  boolArgument(arguments, "inverted").value_or(false));
    //: History step; the argument is a kind of mask component
    session.updateMask(maskID, historyTextWith(QT_TRANSLATE_NOOP("History", "Add %1"), shape.kindName()), false,
                       [&component](LocalMask& mask) { mask.components.push_back(component); });
    co_return "Added component " + component.id.uuidString() + ".";
}

// Nothing suspends between the lookup and the edit, so no second lookup is needed as in
// updateComponent.
std::string removeComponent(EditorSession& session, const Arguments& arguments) {
    const auto& mask = requiredMask(session, arguments);
    const auto maskID = mask.id;
    const auto componentID = requiredComponent(mask, arguments).id;
    //: History step
    session.updateMask(maskID, historyText(QT_TRANSLATE_NOOP("History", "Remove Mask Component")), false,
                       [&componentID](LocalMask& changed) {
                           // The id compared here must be a copy: erase_if moves later components
                           // over the removed one, and a reference to its id would change during
                           // the pass.
                           std::erase_if(changed.components,
                                         [&](const MaskComponent& component) { return component.id == componentID; });
                       });
    return "Removed component.";
}

// Runs in three stages: read the arguments and pick the history label, wait for a matte if the new
// shape needs one, then find the component again and change it. Whatever was given goes into a
// single history step.
QCoro::Task<std::string> updateComponent(EditorSession& session, Arguments arguments,
                                         std::optional<veldra::MaskOperation> operation) {
    const auto& mask = requiredMask(session, arguments);
    const auto maskID = mask.id;
    const auto& found = requiredComponent(mask, arguments);
    const auto componentID = found.id;
    std::optional<MaskShape> shape;
    std::string label;
    // One label has to cover the whole step, so the first that applies wins: shape, then
    // operation, then inverted. A call with a shape and inverted is labeled by the shape alone. A
    // label still empty at the end means nothing was passed.
    if (argumentValue(arguments, "shape")) {
        // The old shape is handed to the reader as the previous one. This happens before the wait,
        // while the reference to the found component is still good.
        shape = shapeArgument(arguments, &found.shape);
        //: History step; the argument is a kind of mask component
        label = historyTextWith(QT_TRANSLATE_NOOP("History", "Mask %1"), shape->kindName());
    }
    //: History step
    if (operation && label.empty()) label = historyText(QT_TRANSLATE_NOOP("History", "Mask Operation"));
    const auto inverted = boolArgument(arguments, "inverted");
    //: History step
    if (inverted && label.empty()) label = historyText(QT_TRANSLATE_NOOP("History", "Invert Mask"));
    if (label.empty()) throw AgentToolError("Pass shape, operation or inverted.");
    if (shape) {
        auto waiting = mattesFor(session, *shape);
        co_await waiting;
    }
    // Looked up again by id: while the matte was computed the mask or its components may have
    // changed, and a remembered place could now hold another component or none.
    const auto* current = findMask(session, maskID);
    if (!current) throwNoMask(session);
    const auto* component = findComponent(*current, componentID);
    if (!component) throwNoComponent();
    // Starts from the component as it is now and overwrites only the given fields, so changes made
    // to the others during the wait are kept.
    MaskComponent updated = *component;
    if (shape) updated.shape = *shape;
    if (operation) updated.operation = *operation;
    if (inverted) updated.inverted = *inverted;
    session.updateMask(maskID, label, false, [&updated](LocalMask& changed) {
        for (auto& component : changed.components)
            if (component.id == updated.id) component = updated;
    });
    co_return "Updated component: " + groupReply(updated);
}

// Spaces and tabs off both ends; line breaks stay.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    // The last search can't fail, as a character other than space or tab was already found. For
    // two spaces, "Sky" and a tab, first is 2 and last is 4, so three characters are taken.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Edits a copy of the mask and collects a label for each change, then writes the copy back in one
// history step. Replacing the whole mask is sound only because nothing suspends in between; with a
// co_await here, edits made meanwhile would be overwritten.
std::string setMask(EditorSession& session, const Arguments& arguments) {
    LocalMask changed = requiredMask(session, arguments);
    std::vector<std::string> labels;
    if (const auto* given = stringArgument(arguments, "name")) {
        auto name = trimmed(*given);
        // A blank name or the current one is not a change and adds no label.
        if (!name.empty() && name != changed.name) {
            changed.name = std::move(name);
            //: History step
            labels.push_back(historyText(QT_TRANSLATE_NOOP("History", "Rename Mask")));
        }
    }
    // Compared with the current state, so enabling a mask that is already enabled adds no history
    // label.
    if (const auto enabled = boolArgument(arguments, "enabled"); enabled && *enabled != changed.isEnabled) {
        changed.isEnabled = *enabled;
        labels.push_back(*enabled ?
                             //: History step
                             historyText(QT_TRANSLATE_NOOP("History", "Enable Mask"))
                                  :
                                  //: History step
                                  historyText(QT_TRANSLATE_NOOP("History", "Disable Mask")));
    }
    std::vector<std::string> sliders;
    // Infinity and NaN are passed over like a missing amount. Finite values are held to 0 through
    // 100: -5 becomes 0 and 150 becomes 100.
    if (const auto* amount = argumentValue(arguments, "amount");
        amount && amount->numberValue() && std::isfinite(*amount->numberValue())) {
        const double value = *amount->numberValue();
        changed.amount = value <= 0 ? 0.0 : std::min(value, 100.0);
        //: Title of the mask's amount in a history step
        sliders.push_back(veldra::HistoryLabel::value(historyText(QT_TRANSLATE_NOOP("History", "Amount")),
                                                      changed.amount, 0));
    }
    // Changes the adjustments of the copy in place and returns one text per slider. These follow
    // the amount, if given, and share its "Mask" label.
    const auto adjusted = mask_arguments::maskAdjustments(argumentValue(arguments, "adjustments"), changed.adjustments);
    sliders.insert(sliders.end(), adjusted.begin(), adjusted.end());
    //: History step; the argument lists slider values such as "Exposure +0.30"
    if (!sliders.empty()) labels.push_back(historyTextWith(QT_TRANSLATE_NOOP("History", "Mask %1"), joined(sliders)));
    // Without a label nothing was changed, so returning here keeps an empty step out of the
    // history.
    if (labels.empty()) return "Nothing changed.";
    session.updateMask(changed.id, joined(labels), false, [&changed](LocalMask& mask) { mask = changed; });
    return "Updated mask " + vodaz::quoted(changed.name) + ": " + groupReply(changed.adjustments);
}

} // namespace

QCoro::Task<AgentToolbox::Reply> AgentToolbox::editMask(ToolCall call) {
    const auto arguments = call.arguments;
    // A lambda's captures live in the closure, not in its coroutine frame, so editPhoto has to
    // keep the closure until the returned task is finished. The helpers that suspend take their
    // own copy of the arguments.
    return editPhoto(arguments, [this, arguments](EditorSession& session) -> QCoro::Task<std::string> {
        const auto* actionText = stringArgument(arguments, "action");
        const std::string action = actionText ? *actionText : "";
        const auto* operationText = stringArgument(arguments, "operation");
        // An unrecognized operation becomes nullopt, the same as none given. Only add_component
        // and update_component use it.
        const auto operation = operationText ? mask_arguments::maskOperation(*operationText) : std::nullopt;
        if (action == "add") {
            auto adding = addMask(session, arguments);
            co_return co_await adding;
        }
        if (action == "add_component") {
            auto adding = addComponent(session, arguments, operation);
            co_return co_await adding;
        }
        if (action == "update_component") {
            auto updating = updateComponent(session, arguments, operation);
            co_return co_await updating;
        }
        if (action == "remove_component") co_return removeComponent(session, arguments);
        if (action == "set") co_return setMask(session, arguments);
        if (action == "delete") {
            // A copy: the id must outlive the recipe it was read from.
            const auto id = requiredMask(session, arguments).id;
            session.deleteMask(id);
            co_return "Deleted mask.";
        }
        if (action == "select") {
            // The selected mask is something the editor shows, so a session working in the
            // background is refused before its selection is touched.
            if (!isShownInEditor(session.url()))
                throw AgentToolError("select only applies to the photo shown in the editor (open_photo shows one).");
            session.setSelectedMaskID(requiredMask(session, arguments).id);
            co_return "Selected mask.";
        }
        // A missing action was read as an empty string, so it ends here as well.
        throw AgentToolError("Unknown action.");
    });
}

} // namespace vodaz
