#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace veldra {

// A bounded back-and-forward list of visited places, oldest first. Invariants after every
// operation: currentIndex is -1 exactly when entries is empty and a valid position otherwise,
// no two neighbouring entries are equal, and a visit leaves at most limit entries.
template <std::equality_comparable Element>
class NavigationHistory {
public:
    // A limit below 3 becomes 2: going back needs at least two places.
    explicit NavigationHistory(std::int64_t limit) : limit_(limit >= 3 ? limit : 2) {}

    const std::vector<Element>& entries() const { return entries_; }
    std::int64_t currentIndex() const { return currentIndex_; }
    std::int64_t limit() const { return limit_; }

    std::optional<Element> current() const {
        if (currentIndex_ < 0 || currentIndex_ >= count()) return std::nullopt;
        return entries_[static_cast<std::size_t>(currentIndex_)];
    }
    bool canGoBack() const { return currentIndex_ > 0; }
    bool canGoForward() const { return currentIndex_ < count() - 1; }

    void visit(Element element) {
        if (const auto here = current(); here && *here == element) return;
        entries_.erase(entries_.begin() + (currentIndex_ + 1), entries_.end());
        entries_.push_back(std::move(element));
        if (count() > limit_) entries_.erase(entries_.begin(), entries_.begin() + (count() - limit_));
        currentIndex_ = count() - 1;
    }

    // Overwrites the current place and keeps the places ahead.
    void replaceCurrent(Element element) {
        if (!current()) {
            visit(std::move(element));
            return;
        }
        entries_[static_cast<std::size_t>(currentIndex_)] = std::move(element);
        collapseNeighbouringDuplicates();
    }

    std::optional<Element> goBack() {
        if (currentIndex_ < 1) return std::nullopt;
        --currentIndex_;
        return current();
    }

    std::optional<Element> goForward() {
        if (currentIndex_ >= count() - 1) return std::nullopt;
        ++currentIndex_;
        return current();
    }

    // Removes every place for which test(place) is true. When the test throws, the history is
    // left as it was and the exception propagates. The current place becomes the nearest kept
    // place at or before it, else the first kept place.
    template <typename Test>
    void removeAll(Test&& test) {
        std::vector<Element> kept;
        kept.reserve(entries_.size());
        std::int64_t remembered = -1;
        for (std::int64_t index = 0; index < count(); ++index) {
            const Element& entry = entries_[static_cast<std::size_t>(index)];
            if (!static_cast<bool>(test(entry))) kept.push_back(entry);
            if (index == currentIndex_) remembered = static_cast<std::int64_t>(kept.size()) - 1;
        }
        entries_ = std::move(kept);
        currentIndex_ = entries_.empty() ? -1 : std::max<std::int64_t>(remembered, 0);
        collapseNeighbouringDuplicates();
    }

    friend bool operator==(const NavigationHistory&, const NavigationHistory&) = default;

private:
    std::int64_t count() const { return static_cast<std::int64_t>(entries_.size()); }

    // Of two equal neighbours one is dropped; when the later one is current its value survives
    // (it may carry details that equality ignores, such as a scroll position).
    void collapseNeighbouringDuplicates() {
        std::int64_t i = 1;
        while (i < count()) {
            auto at = entries_.begin() + i;
            if (*at == *(at - 1)) {
                if (i == currentIndex_) *(at - 1) = std::move(*at);
                entries_.erase(at);
                if (currentIndex_ >= i) --currentIndex_;
            } else {
                ++i;
            }
        }
    }

    std::vector<Element> entries_;
    std::int64_t currentIndex_ = -1;
    std::int64_t limit_;
};

} // namespace veldra
