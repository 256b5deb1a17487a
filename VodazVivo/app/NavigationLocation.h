#pragma once

// A place the window can show and go back to: a folder of the library, a card's gallery, or a
// photo in the editor together with where it was opened from. Places compare by case and by
// their standardized first URL; anchors (what to bring back into view) take no part, so the
// history keeps one entry per place however the user scrolled.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace vodaz {

struct NavigationLocation {
    using Path = std::filesystem::path;

    // Where a photo in the editor belongs. Compared with the URLs as given.
    struct Container {
        enum class Kind { folder, device };
        Kind kind;
        Path url;

        static Container folder(Path url) { return {Kind::folder, std::move(url)}; }
        static Container device(Path volume) { return {Kind::device, std::move(volume)}; }
        friend bool operator==(const Container&, const Container&) = default;
    };

    struct Folder {
        Path url;
        std::optional<Path> anchor;
    };
    struct Device {
        Path volume;
        std::optional<std::string> anchor;
    };
    struct Photo {
        Path url;
        Container in;
    };

    std::variant<Folder, Device, Photo> value;

    static NavigationLocation folder(Path url, std::optional<Path> anchor = std::nullopt) {
        return {Folder{std::move(url), std::move(anchor)}};
    }
    static NavigationLocation device(Path volume, std::optional<std::string> anchor = std::nullopt) {
        return {Device{std::move(volume), std::move(anchor)}};
    }
    static NavigationLocation photo(Path url, Container in) { return {Photo{std::move(url), std::move(in)}}; }

    friend bool operator==(const NavigationLocation& a, const NavigationLocation& b);
};

} // namespace vodaz
