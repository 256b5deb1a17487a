/*
 * Reads and writes application settings through short-lived default QSettings objects and
 * announces each write or removal with valueChanged. The typed readers all start from value(), and
 * an absent key reaches them as an invalid QVariant, which they turn into nullopt, the fallback or
 * an empty string. number() and boolValue() share numberValue(), so both accept the same numeric
 * text.
 */
#include "platform/settings/SettingsStore.h"

#include <QSettings>

#include <charconv>
#include <cmath>
#include <string>

namespace platform::settings {

// Bool and other unlisted types give nullopt. Text must be consumed to its last character: "1.5"
// parses, while "1,5", "1.5x" and " 1.5" do not.
std::optional<double> numberValue(const QVariant& value) {
    if (!value.isValid()) return std::nullopt;
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        const double number = value.toDouble();
        return std::isfinite(number) ? std::optional(number) : std::nullopt;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const std::string text = value.toString().toStdString();
        double number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // "inf" and "nan" parse without an error, so only the isfinite test turns them away;
        // "1e999" already fails as out of range.
        if (error != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(number))
            return std::nullopt;
        return number;
    }
    default:
        return std::nullopt;
    }
}

SettingsStore& SettingsStore::shared() {
    // Lives as long as the process; QObject parents must not own it.
    static auto* store = new SettingsStore;
    return *store;
}

QVariant SettingsStore::value(const QString& key) const { return QSettings().value(key); }

bool SettingsStore::contains(const QString& key) const { return QSettings().contains(key); }

std::optional<double> SettingsStore::number(const QString& key) const { return numberValue(value(key)); }

bool SettingsStore::boolValue(const QString& key, bool fallback) const {
    const QVariant stored = value(key);
    if (!stored.isValid()) return fallback;
    if (stored.metaType().id() == QMetaType::Bool) return stored.toBool();
    // Text from the settings file: "true" and "false", or a number.
    const QString text = stored.toString().trimmed().toLower();
    if (text == u"true") return true;
    if (text == u"false") return false;
    // Any non-zero number counts as true, so "0.5" is true and "0" false; text such as "yes"
    // reaches the fallback.
    if (auto number = numberValue(stored)) return *number != 0;
    return fallback;
}

QString SettingsStore::text(const QString& key) const {
    const QVariant stored = value(key);
    return stored.canConvert<QString>() ? stored.toString() : QString();
}

// The signal goes out for equal values too, so a slot that writes the same key back re-enters here
// and must stop itself.
void SettingsStore::setValue(const QString& key, const QVariant& value) {
    {
        QSettings settings;
        settings.setValue(key, value);
    }
    Q_EMIT valueChanged(key);
}

// QSettings also drops sub-keys (removing "a" removes "a/b"), but the signal names only the key
// passed.
void SettingsStore::remove(const QString& key) {
    {
        QSettings settings;
        settings.remove(key);
    }
    Q_EMIT valueChanged(key);
}

} // namespace platform::settings
