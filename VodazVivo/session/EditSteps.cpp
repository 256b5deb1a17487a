// Live edits, the observed values, history steps with their undo actions, undo, redo, jumps
// and resets.

#include <cmath>
#include <stdexcept>

#include <QThread>

#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

using veldra::EditRecipe;

namespace {

// The reference points into the history, so callers copy the id or the whole entry before a commit
// or a jump changes the entries.
const veldra::HistoryEntry& currentEntry(const veldra::EditHistory& history) {
    return history.entries()[history.currentIndex()];
}

} // namespace

// Only the first call of a gesture stores the recipe; further calls before endInteraction leave
// that start as it is.
void EditorSession::beginInteraction() {
    if (!interactionStart_) interactionStart_ = recipe_;
}

// The start is cleared first, and the reset-all state is brought up to date because
// recipeDidChange skips it while an interaction is open. However many live changes came before,
// commit sees only the final recipe and adds at most one step.
void EditorSession::endInteraction(const std::string& label) {
    interactionStart_.reset();
    updateCanResetAll();
    commit(label);
    requestPreview(false);
}

double EditorSession::value(const RecipeKeyPath<double>& keyPath) { return observedValue(keyPath, keyPath).value(); }

void EditorSession::setValue(double value, const RecipeKeyPath<double>& keyPath) {
    // A number that is not finite could never be saved: every later save of the photo would fail.
    if (!std::isfinite(value)) return;
    double& field = keyPath.in(recipe_);
    // An equal value returns before any signal, so a control that writes back the value it was
    // just told causes no loop.
    if (field == value) return;
    field = value;
    Q_EMIT recipeChanged();
    recipeDidChange();
    smartBase_.reset();
    requestPreview(interactionStart_.has_value());
}

void EditorSession::setCurvePoints(veldra::CurveChannel channel, std::vector<veldra::CurvePoint> points) {
    recipe_.toneCurve.setPoints(channel, std::move(points));
    Q_EMIT recipeChanged();
    recipeDidChange();
    smartBase_.reset();
    requestPreview(interactionStart_.has_value());
}

void EditorSession::setOptionalValue(double value, const RecipeKeyPath<std::optional<double>>& keyPath) {
    if (!std::isfinite(value)) return;
    auto& field = keyPath.in(recipe_);
    // The field is an optional, and an empty one equals no number: setting 0 on an unset field
    // still stores 0.
    if (field == value) return;
    field = value;
    Q_EMIT recipeChanged();
    recipeDidChange();
    smartBase_.reset();
    requestPreview(interactionStart_.has_value());
}

RecipeValueObserving* EditorSession::findObservedValue(const ObservedValueKey& key) const {
    const auto found = observedValueIndex_.find(key);
    return found == observedValueIndex_.end() ? nullptr : observedValues_[found->second].get();
}

// Each key has one slot in observedValues_, found through the index. With three entries held, a
// new key gets slot 3, while a known key swaps its entry in place and moves no other. The returned
// reference survives growth of the vector, since the entries themselves live on the heap.
RecipeValueObserving& EditorSession::storeObservedValue(const ObservedValueKey& key,
                                                        std::unique_ptr<RecipeValueObserving> entry) {
    auto& stored = *entry;
    const auto [found, inserted] = observedValueIndex_.try_emplace(key, observedValues_.size());
    if (inserted) {
        observedValues_.push_back(std::move(entry));
    } else {
        // Kept, not destroyed: a view of the old type may still hold it, and recipeDidChange may
        // be walking the entries right now.
        replacedObservedValues_.push_back(std::exchange(observedValues_[found->second], std::move(entry)));
    }
    return stored;
}

void EditorSession::recipeDidChange() {
    // By index: a view told of its change may register further entries.
    for (std::size_t i = 0; i < observedValues_.size(); ++i) observedValues_[i]->update(recipe_);
    if (!interactionStart_) updateCanResetAll();
}

void EditorSession::updateCanResetAll() {
    static const veldra::EditCategorySet everyCategory = [] {
        const auto all = veldra::allCases<veldra::EditCategory>();
        return veldra::EditCategorySet(all.begin(), all.end());
    }();
    bool value = false;
    // A reset is possible when taking every category from the default recipe would change
    // something. Without capabilities there is no default to compare with, and the answer stays
    // false.
    if (capabilities_) value = veldra::applying(recipe_, defaultRecipe(*capabilities_), everyCategory) != recipe_;
    setCanResetAll(value);
}

void EditorSession::registerUndo(std::function<void(EditorSession&)> action) {
    auto* manager = undoManager_.data();
    if (!manager) return;
    // Weak: the manager outlives sessions it is no longer given to.
    manager->registerUndo(this, [weak = weak_from_this(), action = std::move(action)] {
        // Holds the session for the length of the action, so it cannot go away halfway through.
        const auto self = weak.lock();
        if (!self) return;
        if (QThread::currentThread() != self->thread())
            throw std::logic_error("an editor session's undo action ran off the main thread");
        action(*self);
    });
}

void EditorSession::commit(const std::string& label) {
    if (!acceptsChanges()) return;
    // An oldest id that differs after the commit shows that the history limit has pushed out the
    // first entry.
    const auto firstBefore = history_.entries().front().id;
    const auto currentBefore = currentEntry(history_).id;
    history_.commit(recipe_, label);
    // The same current id means that no step was added, so no signal, undo action or save follows.
    if (currentEntry(history_).id == currentBefore) return;
    Q_EMIT historyChanged();
    if (auto* manager = undoManager_.data()) {
        // The oldest step has gone, so the oldest undo action could no longer step back.
        if (history_.entries().front().id != firstBefore) manager->removeOldestAction(this);
        registerUndo([](EditorSession& session) { session.performHistoryStep(HistoryStep::undo); });
        manager->setActionName(QString::fromStdString(label));
    }
    scheduleSave(false);
}

void EditorSession::applyEdit(EditRecipe recipe, const std::string& label) {
    // A recipe made before the load would stand in for the stored one.
    if (!acceptsChanges() || recipe == recipe_) return;
    // The recipe has to be in place before commit, which takes it from recipe_.
    setRecipe(std::move(recipe));
    smartBase_.reset();
    commit(label);
    requestPreview(false);
    ensureMattesIfNeeded();
}

void EditorSession::undo() { performHistoryStep(HistoryStep::undo); }
void EditorSession::redo() { performHistoryStep(HistoryStep::redo); }

// Shared by undo, redo and the actions held by the undo manager. Each step registers its inverse,
// so an undo run by the manager leaves a redo there, and that redo leaves an undo again. With no
// step in the wanted direction, nothing is changed or registered.
void EditorSession::performHistoryStep(HistoryStep step) {
    if (!acceptsChanges()) return;
    const bool undoing = step == HistoryStep::undo;
    // Read before the step, because moving through the history changes which step the labels
    // describe.
    const auto label = undoing ? history_.undoLabel() : history_.redoLabel();
    auto recipe = undoing ? history_.undo() : history_.redo();
    if (!recipe) return;
    Q_EMIT historyChanged();
    if (auto* manager = undoManager_.data()) {
        const auto inverse = undoing ? HistoryStep::redo : HistoryStep::undo;
        registerUndo([inverse](EditorSession& session) { session.performHistoryStep(inverse); });
        if (label) manager->setActionName(QString::fromStdString(*label));
    }
    setRecipe(std::move(*recipe));
    smartBase_.reset();
    scheduleSave(false);
    requestPreview(false);
    ensureMattesIfNeeded();
}

void EditorSession::jumpToHistoryEntry(const veldra::HistoryEntry& entry) {
    // A whole copy, since the undo action needs this entry long after the jump. Running that
    // action jumps back and registers a jump the other way, which serves as the redo.
    const veldra::HistoryEntry previous = currentEntry(history_);
    if (!acceptsChanges() || entry.id == previous.id) return;
    auto recipe = history_.jump(entry.id);
    if (!recipe) return;
    Q_EMIT historyChanged();
    if (auto* manager = undoManager_.data()) {
        registerUndo([previous](EditorSession& session) { session.jumpToHistoryEntry(previous); });
        //: Undo action name for jumping to a history step
        manager->setActionName(tr("History: ") + QString::fromStdString(entry.label));
    }
    setRecipe(std::move(*recipe));
    smartBase_.reset();
    scheduleSave(false);
    requestPreview(false);
    ensureMattesIfNeeded();
}

// Only the given categories take their default values; the rest of the recipe stays. If those
// categories are at their defaults already, the result equals recipe_ and applyEdit adds no step.
void EditorSession::reset(const veldra::EditCategorySet& categories, const std::string& label) {
    if (!capabilities_) return;
    auto recipe = veldra::applying(recipe_, defaultRecipe(*capabilities_), categories);
    applyEdit(std::move(recipe), label);
}

} // namespace vodaz
