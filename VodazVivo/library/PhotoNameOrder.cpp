#include "VodazVivo/library/PhotoNameOrder.h"

#include <algorithm>
#include <numeric>

#include <QLocale>
#include <QString>

namespace vodaz {

namespace {

QString nameText(const std::string& bytes) {
    // Invalid sequences become U+FFFD; the raw bytes settle what that merges.
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// The user's language; the C locale has no collation of its own (it compares code units), so
// a machine without locales sorts as in English.
QLocale collationLocale() {
    const QLocale locale;
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}

} // namespace

int FileBrowserOrder::Key::compare(const Key& other) const {
    if (const int order = collated.compare(other.collated); order != 0) return order;
    return raw.compare(other.raw);
}

FileBrowserOrder::FileBrowserOrder() : collator_(collationLocale()) {
    collator_.setNumericMode(true);
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

FileBrowserOrder::Key FileBrowserOrder::key(const std::filesystem::path& fileName) const {
    std::string raw = fileName.filename().native();
    return Key{collator_.sortKey(nameText(raw)), std::move(raw)};
}

void FileBrowserOrder::sort(std::vector<std::filesystem::path>& urls) const {
    std::vector<Key> keys;
    keys.reserve(urls.size());
    for (const auto& url : urls) keys.push_back(key(url));
    std::vector<std::size_t> order(urls.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<std::filesystem::path> sorted;
    sorted.reserve(urls.size());
    for (const std::size_t index : order) sorted.push_back(std::move(urls[index]));
    urls = std::move(sorted);
}

PlainNameKey PlainNameKey::of(const std::filesystem::path& fileName) {
    std::string raw = fileName.filename().native();
    const QByteArray normalized = nameText(raw).normalized(QString::NormalizationForm_C).toUtf8();
    return PlainNameKey{std::string(normalized.constData(), std::size_t(normalized.size())), std::move(raw)};
}

} // namespace vodaz
