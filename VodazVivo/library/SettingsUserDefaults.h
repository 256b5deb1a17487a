#pragma once

// The user's settings (QSettings of the application's organisation and name) as the storage
// library's byte store. Each call opens its own QSettings, so any thread may use it.

#include "Brenlo/UserDefaults.h"

namespace vodaz {

class SettingsUserDefaults final : public brenlo::UserDefaults {
public:
    std::optional<brenlo::Data> data(const std::string& key) const override;
    void setData(const std::string& key, const brenlo::Data& value) override;
    void removeObject(const std::string& key) override;
};

} // namespace vodaz
