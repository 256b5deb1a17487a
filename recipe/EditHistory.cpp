/*
 * Keeps whole-recipe snapshots in a list with a cursor. Undo, redo and jump only move the cursor
 * and return a copy of the recipe found there; commit alone changes the list, cutting off the
 * steps after the cursor, appending, then trimming the oldest.
 */
#include "recipe/EditHistory.h"

namespace veldra {

EditHistory::EditHistory(EditRecipe initial, std::string label, std::int64_t limit) : limit_(limit >= 3 ? limit : 2) {
    entries_.push_back(std::make_shared<const HistoryEntry>(UUID(), std::move(label), std::move(initial)));
}

std::optional<std::string> EditHistory::undoLabel() const {
    if (!canUndo()) return std::nullopt;
    return at(currentIndex_).label;
}

std::optional<std::string> EditHistory::redoLabel() const {
    if (!canRedo()) return std::nullopt;
    return at(currentIndex_ + 1).label;
}

void EditHistory::commit(const EditRecipe& recipe, std::string label) {
    // Returning before the erase keeps the redo steps when nothing has changed.
    if (recipe == current()) return;
    entries_.erase(entries_.begin() + (currentIndex_ + 1), entries_.end());
    entries_.push_back(std::make_shared<const HistoryEntry>(UUID(), std::move(label), recipe));
    // With limit 3 and steps A, B, C, committing D after C drops A; the cursor is set afterwards
    // because trimming shifts the positions, and ends at 2.
    if (count() > limit_) entries_.erase(entries_.begin(), entries_.begin() + (count() - limit_));
    currentIndex_ = count() - 1;
}

std::optional<EditRecipe> EditHistory::undo() {
    if (!canUndo()) return std::nullopt;
    --currentIndex_;
    return current();
}

std::optional<EditRecipe> EditHistory::redo() {
    if (!canRedo()) return std::nullopt;
    ++currentIndex_;
    return current();
}

std::optional<EditRecipe> EditHistory::jump(const UUID& to) {
    for (std::int64_t index = 0; index < count(); ++index) {
        if (at(index).id == to) {
            currentIndex_ = index;
            return current();
        }
    }
    return std::nullopt;
}

bool operator==(const EditHistory& a, const EditHistory& b) {
    if (a.currentIndex_ != b.currentIndex_ || a.limit_ != b.limit_ || a.entries_.size() != b.entries_.size())
        return false;
    // Compares the entries themselves, ids included, not the shared pointers.
    for (std::size_t i = 0; i < a.entries_.size(); ++i)
        if (!(*a.entries_[i] == *b.entries_[i])) return false;
    return true;
}

} // namespace veldra

