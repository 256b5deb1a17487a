#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include "recipe/EditRecipe.h"
#include "recipe/UUID.h"

namespace veldra {

// One step of the undo history: the whole recipe after the step, never a difference.
struct HistoryEntry {
    UUID id;
    std::string label;
    EditRecipe recipe;

    HistoryEntry(UUID id, std::string label, EditRecipe recipe)
        : id(id), label(std::move(label)), recipe(std::move(recipe)) {}

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// A linear undo history of whole recipes. Invariants: entries is never empty, currentIndex is a
// valid position, and after a commit there are at most limit entries (the oldest go first).
// Entries are immutable and shared between copies, so copying a history copies pointers only.
class EditHistory {
public:
    // A limit below 3 becomes 2.
    EditHistory(EditRecipe initial, std::string label, std::int64_t limit);

    // The steps, oldest first, as a random-access range of const HistoryEntry&.
    auto entries() const {
        return entries_ | std::views::transform([](const Shared& entry) -> const HistoryEntry& { return *entry; });
    }
    std::int64_t currentIndex() const { return currentIndex_; }
    std::int64_t limit() const { return limit_; }

    const EditRecipe& current() const { return at(currentIndex_).recipe; }
    bool canUndo() const { return currentIndex_ > 0; }
    bool canRedo() const { return currentIndex_ < count() - 1; }
    // The label of the step that undo takes back.
    std::optional<std::string> undoLabel() const;
    // The label of the step that redo brings back.
    std::optional<std::string> redoLabel() const;

    // Records a step unless the recipe equals the current one; drops the undone steps.
    void commit(const EditRecipe& recipe, std::string label);
    std::optional<EditRecipe> undo();
    std::optional<EditRecipe> redo();
    // Makes the step with this id current; the steps after it stay for redo.
    std::optional<EditRecipe> jump(const UUID& to);

    friend bool operator==(const EditHistory& a, const EditHistory& b);

private:
    using Shared = std::shared_ptr<const HistoryEntry>;

    std::int64_t count() const { return static_cast<std::int64_t>(entries_.size()); }
    const HistoryEntry& at(std::int64_t index) const { return *entries_[static_cast<std::size_t>(index)]; }

    std::vector<Shared> entries_;
    std::int64_t currentIndex_ = 0;
    std::int64_t limit_;
};

} // namespace veldra
