/*
 * Keeps byte values by key in a map; each method holds the one mutex throughout, and a read
 * returns a copy that later writes cannot change.
 */
#include "Brenlo/UserDefaults.h"

namespace brenlo {

std::optional<Data> MemoryUserDefaults::data(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto found = values_.find(key); found != values_.end()) return found->second;
    return std::nullopt;
}

void MemoryUserDefaults::setData(const std::string& key, const Data& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}

void MemoryUserDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

} // namespace brenlo
