/*
 * Converts a watermark to and from its stored JSON form, and provides its hash and the error text
 * for a picture that cannot be opened. The content is a variant, so writing, reading and hashing
 * each branch on text or image. An image's bookmark bytes pass through the Base64 functions here,
 * because JSON has no type for raw bytes. The key names in to_json() and in the decoding functions
 * must change together, or stored watermarks can no longer be read.
 */
#include "Tessaly/export/Watermark.h"

#include "Tessaly/export/CaseCoding.h"
#include "recipe/Hashing.h"
#include "recipe/JSONCoding.h"
#include "recipe/Localization.h"

namespace tessaly {

using veldra::JSON;
namespace vc = veldra::coding;

const Watermark::Color& Watermark::Color::white() {
    static const Color value{1, 1, 1};
    return value;
}

WatermarkError WatermarkError::imageUnavailable(const std::string& name) {
    // The name stands in place of "%@" in the looked-up text.
    std::string text = veldra::localized("The watermark image \u201c%@\u201d can\u2019t be opened. Choose it again.");
    // Only the first "%@" is replaced and the inserted name is not searched again, so a name that
    // itself contains "%@" stays intact. A translation without the placeholder is shown without
    // the name.
    if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, name);
    return WatermarkError(name, text);
}

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value of a character, such as 27 for 'b' and 52 for '0', or -1 outside the
// alphabet. '=' also gives -1, which is how base64Decoded() rejects padding in a wrong place.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::string base64Encoded(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Packs up to three bytes into 24 bits, with zeros for missing ones, and cuts them into
        // four 6-bit indexes. The single byte 0x4D gives the indexes 19 and 16, then two padding
        // signs: "TQ==".
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += left > 1 ? alphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? alphabet[group & 63] : '=';
    }
    return text;
}

// Reverses base64Encoded() four characters at a time. Empty text gives an empty vector, not a
// failure.
std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            int value;
            // Padding is accepted only as the third or fourth character of the final group. It
            // adds zero bits, so the group still fills 24 bits and the shifts below stay the same.
            if (c == '=' && last && j >= 2) {
                ++padding;
                value = 0;
            } else {
                // Once padding has begun, nothing but padding may follow, so "TQ=A" is rejected.
                if (padding > 0) return std::nullopt;
                value = sextet(c);
                if (value < 0) return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        // Each padding sign drops one output byte: "TQ==" yields only 0x4D, and one sign leaves
        // two bytes.
        if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

void to_json(JSON& json, const Watermark& watermark) {
    json = JSON::object();
    if (const auto* text = std::get_if<Watermark::Text>(&watermark.content)) {
        json["content"] = coding::caseObject("text", JSON{{"_0", text->text}});
    } else {
        const auto& image = std::get<Watermark::Image>(watermark.content);
        json["content"] =
            coding::caseObject("image", JSON{{"bookmark", base64Encoded(image.bookmark)}, {"name", image.name}});
    }
    vc::putOptional(json, "fontFamily", watermark.fontFamily);
    json["color"] = JSON{{"red", vc::encode(watermark.color.red)},
                         {"green", vc::encode(watermark.color.green)},
                         {"blue", vc::encode(watermark.color.blue)}};
    json["position"] = veldra::rawValue(watermark.position);
    json["size"] = vc::encode(watermark.size);
    json["margin"] = vc::encode(watermark.margin);
    json["opacity"] = vc::encode(watermark.opacity);
}

namespace {

Watermark::Content decodeContent(const JSON& object) {
    // The accepted case names are listed here, so whatever is not "text" below is read as an
    // image. A new kind of content needs an entry in this list and a branch of its own.
    const auto key = coding::singleCaseKey(object, {"text", "image"});
    const JSON& fields = coding::caseFields(object, key);
    return vc::withKey(key, [&]() -> Watermark::Content {
        if (key == "text") return Watermark::Text{vc::required<std::string>(fields, "_0")};
        const auto encoded = vc::required<std::string>(fields, "bookmark");
        auto bookmark = base64Decoded(encoded);
        if (!bookmark)
            throw veldra::DecodingError(veldra::DecodingError::Kind::dataCorrupted, "bookmark",
                                        "Encountered Data is not valid Base64.");
        return Watermark::Image{std::move(*bookmark), vc::required<std::string>(fields, "name")};
    });
}

Watermark::Color decodeColor(const JSON& object) {
    vc::requireObject(object);
    // Braced initialisers are evaluated left to right, so with several bad components the failure
    // reported is that of the first, starting at red.
    return {vc::required<double>(object, "red"), vc::required<double>(object, "green"),
            vc::required<double>(object, "blue")};
}

} // namespace

Watermark decodeWatermark(const JSON& json) {
    vc::requireObject(json);
    // Content, font family and colour are read in separate statements, so their failures surface
    // in that order. The four values read inside the constructor call have no fixed order among
    // themselves.
    auto content = vc::withKey("content", [&] { return decodeContent(vc::requiredValue(json, "content")); });
    auto fontFamily = vc::optional<std::string>(json, "fontFamily");
    const auto color = vc::withKey("color", [&] { return decodeColor(vc::requiredValue(json, "color")); });
    return Watermark(std::move(content), std::move(fontFamily), color,
                          vc::required<Watermark::Position>(json, "position"), vc::required<double>(json, "size"),
                          vc::required<double>(json, "margin"), vc::required<double>(json, "opacity"));
}

} // namespace tessaly

std::size_t std::hash<tessaly::Watermark>::operator()(const tessaly::Watermark& watermark) const noexcept {
    // Starting from the variant's index lets a text and an image contribute differently even where
    // their strings are the same.
    std::size_t seed = watermark.content.index();
    if (const auto* text = std::get_if<tessaly::Watermark::Text>(&watermark.content)) {
        veldra::hashInto(seed, text->text);
    } else {
        const auto& image = std::get<tessaly::Watermark::Image>(watermark.content);
        // The bytes are copied into a string so that they can be hashed as one value.
        veldra::hashInto(seed, std::string(image.bookmark.begin(), image.bookmark.end()));
        veldra::hashInto(seed, image.name);
    }
    // Whatever is hashed here must also take part in operator==, since equal watermarks have to
    // give equal hashes for unordered containers to find them.
    veldra::hashCombine(seed, veldra::hashValues(watermark.fontFamily, watermark.color.red, watermark.color.green,
                                                 watermark.color.blue, watermark.position, watermark.size,
                                                 watermark.margin, watermark.opacity));
    return seed;
}
