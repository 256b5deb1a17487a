#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <iterator>
#include <string>
#include <utility>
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
    using Shared = std::shared_ptr<const HistoryEntry>;

public:
    // A random-access range of const HistoryEntry& over the shared steps. A class of its own, not
    // a transform view: clang 14, which builds the fuzz targets, cannot read libstdc++ 12's views.
    class Entries {
    public:
        class Iterator {
        public:
            using iterator_concept = std::random_access_iterator_tag;
            using iterator_category = std::random_access_iterator_tag;
            using value_type = HistoryEntry;
            using difference_type = std::ptrdiff_t;
            using pointer = const HistoryEntry*;
            using reference = const HistoryEntry&;

            Iterator() = default;
            explicit Iterator(std::vector<Shared>::const_iterator at) : at_(at) {}
            reference operator*() const { return **at_; }
            pointer operator->() const { return at_->get(); }
            reference operator[](difference_type n) const { return *at_[n]; }
            Iterator& operator++() { return *this += 1; }
            Iterator operator++(int) { return std::exchange(*this, *this + 1); }
            Iterator& operator--() { return *this -= 1; }
            Iterator operator--(int) { return std::exchange(*this, *this - 1); }
            Iterator& operator+=(difference_type n) {
                at_ += n;
                return *this;
            }
            Iterator& operator-=(difference_type n) { return *this += -n; }
            friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
            friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
            friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
            friend difference_type operator-(const Iterator& a, const Iterator& b) { return a.at_ - b.at_; }
            friend bool operator==(const Iterator&, const Iterator&) = default;
            friend auto operator<=>(const Iterator&, const Iterator&) = default;

        private:
            std::vector<Shared>::const_iterator at_;
        };

        explicit Entries(const std::vector<Shared>& entries) : entries_(&entries) {}
        Iterator begin() const { return Iterator(entries_->begin()); }
        Iterator end() const { return Iterator(entries_->end()); }
        std::size_t size() const { return entries_->size(); }
        bool empty() const { return entries_->empty(); }
        const HistoryEntry& operator[](std::size_t index) const { return *(*entries_)[index]; }
        const HistoryEntry& front() const { return *entries_->front(); }
        const HistoryEntry& back() const { return *entries_->back(); }

    private:
        const std::vector<Shared>* entries_;
    };

    // A limit below 3 becomes 2.
    EditHistory(EditRecipe initial, std::string label, std::int64_t limit);

    // The steps, oldest first.
    Entries entries() const { return Entries(entries_); }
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
    std::int64_t count() const { return static_cast<std::int64_t>(entries_.size()); }
    const HistoryEntry& at(std::int64_t index) const { return *entries_[static_cast<std::size_t>(index)]; }

    std::vector<Shared> entries_;
    std::int64_t currentIndex_ = 0;
    std::int64_t limit_;
};

} // namespace veldra
