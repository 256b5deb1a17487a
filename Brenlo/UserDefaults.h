#pragma once

// The user's settings as bytes by key. The application binds this to its settings store;
// MemoryUserDefaults keeps them in memory for the run (tests, background sessions).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brenlo {

using Data = std::vector<std::uint8_t>;

class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The bytes stored under the key, or nothing.
    virtual std::optional<Data> data(const std::string& key) const = 0;
    virtual void setData(const std::string& key, const Data& value) = 0;
    virtual void removeObject(const std::string& key) = 0;
};

// Safe to use from several threads.
class MemoryUserDefaults final : public UserDefaults {
public:
    std::optional<Data> data(const std::string& key) const override;
    void setData(const std::string& key, const Data& value) override;
    void removeObject(const std::string& key) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Data> values_;
};

} // namespace brenlo
