#pragma once

// The user's settings: one observable store over the application's default QSettings (the
// organisation and name main sets). Views read and write their keys through it, so a value
// written anywhere reaches every reader at once. Readers that open their own QSettings see the
// same values, since every write lands in QSettings before the signal.
//
// Main thread only. QSettings' file format keeps no types, so a number written here comes back
// as text after a restart: `number` reads both.

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace platform::settings {

// A setting as a number: a numeric value, or a text that is one finite C-locale number.
std::optional<double> numberValue(const QVariant& value);

class SettingsStore final : public QObject {
    Q_OBJECT
public:
    // The application's store, made on first use.
    static SettingsStore& shared();

    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    std::optional<double> number(const QString& key) const;
    bool boolValue(const QString& key, bool fallback) const;
    QString text(const QString& key) const;

    // Writes and signals `valueChanged(key)` once, even when the value was already stored.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

Q_SIGNALS:
    void valueChanged(const QString& key);

private:
    SettingsStore() = default;
};

} // namespace platform::settings
