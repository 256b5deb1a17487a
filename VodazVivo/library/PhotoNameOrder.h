#pragma once

// The two orders of photo file names. Names are bytes on Linux and need not be UTF-8, so each
// key keeps the raw bytes as the last tie-break: two names never compare equal unless they
// are the same name, and the order stays total.
//
// - The file browser's order: ICU collation with numeric runs and without case (IMG_2.JPG
//   before img_3.jpg before IMG_10.JPG). A collator is slow to compare with, so a key is made
//   once per name and the keys are compared.
// - Plain order: canonical composition (NFC), then code points; case-sensitive, digits one by
//   one (B.jpg before a.jpg, IMG_10 before IMG_2).
//
// Keys are made on any thread; one FileBrowserOrder is used by one thread at a time.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCollator>

namespace vodaz {

class FileBrowserOrder {
public:
    struct Key {
        QCollatorSortKey collated;
        std::string raw;
        // <0, 0 or >0.
        int compare(const Key& other) const;
        bool operator<(const Key& other) const { return compare(other) < 0; }
    };

    FileBrowserOrder();

    // The key of a file name (a last path component).
    Key key(const std::filesystem::path& fileName) const;

    // Sorts paths by their last component, stably.
    void sort(std::vector<std::filesystem::path>& urls) const;

private:
    QCollator collator_;
};

struct PlainNameKey {
    std::string normalized; // NFC as UTF-8: byte order is code-point order
    std::string raw;

    static PlainNameKey of(const std::filesystem::path& fileName);
    friend auto operator<=>(const PlainNameKey&, const PlainNameKey&) = default;
};

} // namespace vodaz
