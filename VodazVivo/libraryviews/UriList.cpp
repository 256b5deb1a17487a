/*
 * Converts between paths and a URI list, working on raw bytes throughout so that no text decoding
 * can alter a name.
 */
#include "VodazVivo/libraryviews/UriList.h"

#include <QList>

namespace vodaz::uriList {

QByteArray encode(const std::vector<std::filesystem::path>& paths) {
    QByteArray bytes;
    for (const auto& path : paths) {
        const std::string& native = path.native();
        bytes += "file://" + QByteArray(native.data(), qsizetype(native.size())).toPercentEncoding("/") + "\r\n";
    }
    return bytes;
}

std::vector<std::optional<std::filesystem::path>> decode(const QByteArray& bytes) {
    std::vector<std::optional<std::filesystem::path>> urls;
    for (QByteArray line : bytes.split('\n')) {
        // Removes the CR left by the split, so lines ending in LF alone work too.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (!line.toLower().startsWith("file:")) {
            // An empty entry keeps the URL's place in the list.
            urls.emplace_back();
            continue;
        }
        QByteArray rest = line.mid(5);
        if (rest.startsWith("//")) {
            const qsizetype slash = rest.indexOf('/', 2);
            // For "//localhost/a" the slash is at 11, giving the 9 bytes "localhost".
            const QByteArray host = rest.mid(2, slash < 0 ? -1 : slash - 2);
            if (slash < 0 || !(host.isEmpty() || host.toLower() == "localhost")) {
                urls.emplace_back();
                continue;
            }
            rest = rest.mid(slash);
        }
        if (!rest.startsWith('/')) {
            urls.emplace_back();
            continue;
        }
        // Decoded last, so an escaped slash cannot be mistaken for the end of the host.
        const QByteArray path = QByteArray::fromPercentEncoding(rest);
        urls.emplace_back(std::filesystem::path(std::string(path.constData(), std::size_t(path.size()))));
    }
    return urls;
}

} // namespace vodaz::uriList
