/*
 * Tracks which registry entries are read while a recording is open, through one shared pointer to
 * the innermost recording, and hashes the registry's keys.
 */
#include "VodazVivo/session/ObservedValues.h"

#include <algorithm>

#include "recipe/Hashing.h"

namespace vodaz {

namespace {
ObservedReads* innermostReads = nullptr;
}

ObservedReads::ObservedReads() : outer_(innermostReads) { innermostReads = this; }

ObservedReads::~ObservedReads() { innermostReads = outer_; }

void ObservedReads::report(const RecipeValueObserving& value) {
    if (!innermostReads) return;
    auto& values = innermostReads->values_;
    // The linear search keeps first-read order and drops repeats: reading A, B, A records A, B.
    if (std::find(values.begin(), values.end(), &value) == values.end()) values.push_back(&value);
}

std::size_t ObservedValueKey::hash() const {
    // Seeded with the kind's index, so a key path and a caller's text with the same characters
    // start from different seeds.
    std::size_t seed = key_.index();
    std::visit(
        [&seed](const auto& key) {
            using Key = std::decay_t<decltype(key)>;
            if constexpr (std::is_same_v<Key, KeyPathName>)
                veldra::hashInto(seed, key.name);
            else
                veldra::hashInto(seed, key);
        },
        key_);
    return seed;
}

RecipeValueObserving::~RecipeValueObserving() = default;

} // namespace vodaz

std::size_t std::hash<vodaz::MaskValueKey>::operator()(const vodaz::MaskValueKey& key) const noexcept {
    return veldra::hashValues(key.id, key.keyPath);
}
