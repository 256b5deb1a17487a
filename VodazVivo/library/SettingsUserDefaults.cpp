/*
 * Stores byte values in the application's settings, keyed by UTF-8 strings, with a fresh settings
 * object for each call.
 */
#include "VodazVivo/library/SettingsUserDefaults.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace vodaz {

std::optional<brenlo::Data> SettingsUserDefaults::data(const std::string& key) const {
    const QVariant value = QSettings().value(QString::fromStdString(key));
    // A value of another type counts as absent; toByteArray() alone would convert a string, for
    // example, and return its bytes.
    if (!value.isValid() || value.typeId() != QMetaType::QByteArray) return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    return brenlo::Data(bytes.begin(), bytes.end());
}

void SettingsUserDefaults::setData(const std::string& key, const brenlo::Data& value) {
    QSettings settings;
    settings.setValue(QString::fromStdString(key),
                      QByteArray(reinterpret_cast<const char*>(value.data()), qsizetype(value.size())));
    // Writes the change out now instead of leaving it to the event loop.
    settings.sync();
}

void SettingsUserDefaults::removeObject(const std::string& key) {
    QSettings settings;
    settings.remove(QString::fromStdString(key));
    settings.sync();
}

} // namespace vodaz
