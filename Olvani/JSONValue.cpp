/*
 * Looks up, merges and prints JSON values, and parses text into them through nlohmann's SAX
 * interface. parse feeds a ValueBuilder, whose callbacks attach each scalar or container to the
 * innermost open container and return false to stop the parse; parse then reports the failure as a
 * DecodingError. Printing goes through the shared encoder, and parseChecked joins the two by
 * encoding a value and parsing the text back.
 */
#include "Olvani/JSONValue.h"

#include <cmath>
#include <ostream>

#include <nlohmann/json.hpp>

namespace olvani {

const JSONValue* JSONValue::operator[](std::string_view key) const noexcept {
    const auto* object = objectValue();
    if (!object) return nullptr;
    const auto found = object->find(key);
    return found == object->end() ? nullptr : &found->second;
}

// One non-finite number at any depth makes the whole text null: an array holding 1 and NaN prints
// as null, not as an array.
std::string JSONValue::jsonString() const {
    try {
        return makeJSONEncoder().encode(*this);
    } catch (const EncodingError&) {
        return "null";
    }
}

// Builds a new value and leaves both inputs unchanged. {"a":{"x":1,"y":2}} patched with
// {"a":{"y":3}} gives {"a":{"x":1,"y":3}}. A null in the patch is stored as null; it does not
// remove the key.
JSONValue JSONValue::merging(const JSONValue& patch) const {
    const auto* baseObject = objectValue();
    const auto* patchObject = patch.objectValue();
    if (!baseObject || !patchObject) return patch;
    Object result = *baseObject;
    for (const auto& [key, member] : *patchObject) {
        auto existing = result.find(key);
        if (existing == result.end()) {
            result.emplace(key, member);
        } else {
            existing->second = existing->second.merging(member);
        }
    }
    return result;
}

// The round trip brings the value to what a reader of the text would see: -0.0 becomes 0 and
// invalid UTF-8 bytes become U+FFFD. Nesting beyond maximumDepth throws a DecodingError from
// parse.
JSONValue JSONValue::parseChecked(JSONValue value) {
    return parse(makeJSONEncoder().encode(value));
}

std::ostream& operator<<(std::ostream& stream, const JSONValue& value) {
    return stream << value.jsonString();
}

namespace {

// Builds the value as nlohmann's iterative parser reports it, so no depth of nesting in
// the text recurses here; deeper than the limit ends the parse.
class ValueBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    JSONValue result;
    bool tooDeep = false;
    bool notFinite = false;

    bool null() override { return add(JSONValue()); }
    bool boolean(bool value) override { return add(JSONValue(value)); }
    bool number_integer(number_integer_t value) override { return add(JSONValue(value)); }
    // Integers become doubles here, so those beyond 2^53 may round: 9007199254740993 is stored as
    // 9007199254740992.
    bool number_unsigned(number_unsigned_t value) override { return add(JSONValue(value)); }
    bool number_float(number_float_t value, const string_t&) override {
        if (!std::isfinite(value)) {
            notFinite = true;
            return false;
        }
        return add(JSONValue(value));
    }
    bool string(string_t& value) override { return add(JSONValue(std::move(value))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(JSONValue::Object{}); }
    bool key(string_t& value) override {
        key_ = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JSONValue::Array{}); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        message_ = error.what();
        return false;
    }

    const std::string& message() const { return message_; }

private:
    bool add(JSONValue value) {
        if (stack_.empty()) {
            result = std::move(value);
            return true;
        }
        JSONValue& parent = *stack_.back();
        if (auto* array = parent.arrayValue()) {
            array->push_back(std::move(value));
        } else {
            // A repeated key keeps its last value.
            (*parent.objectValue())[std::move(key_)] = std::move(value);
        }
        return true;
    }

    // Returns the address of the container in its final place, because open pushes that address
    // and later children are written through it. Moving key_ out here, before any child is read,
    // frees it for the keys of an inner object.
    JSONValue* addContainer(JSONValue value) {
        if (stack_.empty()) {
            result = std::move(value);
            return &result;
        }
        JSONValue& parent = *stack_.back();
        if (auto* array = parent.arrayValue()) {
            array->push_back(std::move(value));
            return &array->back();
        }
        auto& slot = (*parent.objectValue())[std::move(key_)];
        slot = std::move(value);
        return &slot;
    }

    bool open(JSONValue container) {
        // Tested before the container is added: 512 containers may be open at once, and the 513th
        // stops the parse.
        if (stack_.size() >= static_cast<std::size_t>(JSONValue::maximumDepth)) {
            tooDeep = true;
            return false;
        }
        stack_.push_back(addContainer(std::move(container)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    // Pointers into the tree stay valid: a container's elements only grow after its last
    // child is closed (arrays) or live in map nodes (objects).
    std::vector<JSONValue*> stack_;
    std::string key_;
    std::string message_;
};

}  // namespace

JSONValue JSONValue::parse(std::string_view text) {
    ValueBuilder builder;
    bool accepted = false;
    try {
        accepted = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& error) {
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            std::string("The given data was not valid JSON. ") + error.what());
    }
    if (accepted) return std::move(builder.result);
    // A callback that returns false ends the parse without a call to parse_error, so the message
    // is empty in these cases and the flags carry the cause.
    if (builder.tooDeep) {
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            "The given data was not valid JSON. It is nested more than " +
                                std::to_string(maximumDepth) + " levels deep.");
    }
    if (builder.notFinite) {
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            "The given data was not valid JSON. A number is too large.");
    }
    std::string description = "The given data was not valid JSON.";
    if (!builder.message().empty()) description += " " + builder.message();
    throw DecodingError(DecodingError::Kind::dataCorrupted, description);
}

}  // namespace olvani
