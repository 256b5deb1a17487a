#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

namespace platform::memory {

// The last N values made, by key, shared between threads: looked up under a lock and made
// outside it (two threads asking at once may both make a value; either one is kept). For tables
// that cost as much as a render's pass to make and are asked for again on every rebuild.
template <class Key, class Value, std::size_t N>
class RecentValues {
public:
    template <class Make>
    std::shared_ptr<const Value> get(const Key& key, Make&& make) {
        {
            std::lock_guard lock(mutex_);
            for (const Entry& e : entries_)
                if (e.value && e.key == key) return e.value;
        }
        std::shared_ptr<const Value> value = make();
        std::lock_guard lock(mutex_);
        entries_[next_] = {key, value};
        next_ = (next_ + 1) % N;
        return value;
    }

private:
    struct Entry {
        Key key{};
        std::shared_ptr<const Value> value;
    };
    std::mutex mutex_;
    std::array<Entry, N> entries_{};
    std::size_t next_ = 0;
};

}  // namespace platform::memory
