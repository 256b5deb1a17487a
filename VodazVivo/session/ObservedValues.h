#pragma once

// The session's registry of observed recipe values: a view reads one value through it and is
// told only when that value changes, not on every write of the recipe.

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <QObject>

#include "VodazVivo/pointcolor-masks/ColorTarget.h"
#include "recipe/EditRecipe.h"
#include "recipe/UUID.h"

namespace vodaz {

// A named, typed field of a Root value, read and written in place: the dotted name
// ("light.exposure") is its identity, the accessor reaches the field. Cheap to copy.
template <typename Root, typename Value>
class KeyPath {
public:
    // `access` is a stateless callable that takes a Root& or a const Root& and returns a
    // reference to the field; VZ_KEY_PATH writes one from the dotted name.
    template <typename Access>
    KeyPath(std::string name, Access)
        : name_(std::move(name)), read_([](const Root& root) -> const Value& { return Access{}(root); }),
          write_([](Root& root) -> Value& { return Access{}(root); }) {
        static_assert(std::is_empty_v<Access> && std::is_default_constructible_v<Access>,
                      "a key path's accessor holds no state");
    }

    const std::string& name() const { return name_; }
    const Value& get(const Root& root) const { return read_(root); }
    Value& in(Root& root) const { return write_(root); }
    void set(Root& root, Value value) const { write_(root) = std::move(value); }

    friend bool operator==(const KeyPath& a, const KeyPath& b) { return a.name_ == b.name_; }

private:
    std::string name_;
    const Value& (*read_)(const Root&);
    Value& (*write_)(Root&);
};

template <typename Value>
using RecipeKeyPath = KeyPath<veldra::EditRecipe, Value>;
template <typename Value>
using MaskKeyPath = KeyPath<veldra::LocalMask, Value>;

// VZ_KEY_PATH(veldra::EditRecipe, light.exposure) is the RecipeKeyPath<double> named
// "light.exposure"; the name can never differ from the field it reaches.
#define VZ_KEY_PATH(Root, path)                                                                                       \
    ::vodaz::KeyPath<Root, std::remove_cvref_t<decltype(std::declval<Root&>().path)>>(                                 \
        #path, [](auto& root) -> auto& { return root.path; })

// One value of one local mask: the mask's id and the dotted name of the value inside it.
struct MaskValueKey {
    veldra::UUID id;
    std::string keyPath;

    MaskValueKey(veldra::UUID id, std::string keyPath) : id(id), keyPath(std::move(keyPath)) {}
    // From any key path into a mask that has a name().
    template <typename Path, typename = decltype(std::declval<const Path&>().name())>
    MaskValueKey(veldra::UUID id, const Path& keyPath) : id(id), keyPath(keyPath.name()) {}

    friend bool operator==(const MaskValueKey&, const MaskValueKey&) = default;
};

// A key of the registry: a recipe key path (by its name), a mask value, a point-colour value or
// a text chosen by the caller ("MasksSection.masks"). Keys of different kinds never match.
class ObservedValueKey {
public:
    template <typename Value>
    ObservedValueKey(const RecipeKeyPath<Value>& keyPath) : key_(KeyPathName{keyPath.name()}) {}
    ObservedValueKey(MaskValueKey key) : key_(std::move(key)) {}
    ObservedValueKey(PointColorValueKey key) : key_(std::move(key)) {}
    ObservedValueKey(std::string text) : key_(std::move(text)) {}
    ObservedValueKey(const char* text) : key_(std::string(text)) {}

    std::size_t hash() const;
    friend bool operator==(const ObservedValueKey&, const ObservedValueKey&) = default;

private:
    struct KeyPathName {
        std::string name;
        friend bool operator==(const KeyPathName&, const KeyPathName&) = default;
    };
    std::variant<KeyPathName, MaskValueKey, PointColorValueKey, std::string> key_;
};

class RecipeValueObserving;

// The entries read while it is the innermost one open: a view builds its content inside one to
// learn which values it depends on. Main thread only; opened and closed in nesting order.
class ObservedReads {
public:
    ObservedReads();
    ~ObservedReads();
    ObservedReads(const ObservedReads&) = delete;
    ObservedReads& operator=(const ObservedReads&) = delete;

    // In the order first read, each once.
    const std::vector<const RecipeValueObserving*>& values() const { return values_; }
    // Adds the entry to the innermost open recording; nothing when none is open.
    static void report(const RecipeValueObserving& value);

private:
    ObservedReads* outer_;
    std::vector<const RecipeValueObserving*> values_;
};

// An entry of the registry. valueChanged() is the one dependency of a view on its value.
class RecipeValueObserving : public QObject {
    Q_OBJECT

public:
    ~RecipeValueObserving() override;
    // Reads the value from the recipe; signals only when it differs from the stored one.
    virtual void update(const veldra::EditRecipe& recipe) = 0;

Q_SIGNALS:
    void valueChanged();
};

template <typename T>
class ObservedRecipeValue final : public RecipeValueObserving {
public:
    using Extract = std::function<T(const veldra::EditRecipe&)>;

    ObservedRecipeValue(Extract extract, const veldra::EditRecipe& recipe)
        : value_(extract(recipe)), extract_(std::move(extract)) {}

    // A read: reported to the innermost open ObservedReads.
    const T& value() const {
        ObservedReads::report(*this);
        return value_;
    }

    void update(const veldra::EditRecipe& recipe) override {
        T next = extract_(recipe);
        if (next == value_) return;
        value_ = std::move(next);
        Q_EMIT valueChanged();
    }

private:
    T value_;
    Extract extract_;
};

} // namespace vodaz

template <>
struct std::hash<vodaz::MaskValueKey> {
    std::size_t operator()(const vodaz::MaskValueKey& key) const noexcept;
};

template <>
struct std::hash<vodaz::ObservedValueKey> {
    std::size_t operator()(const vodaz::ObservedValueKey& key) const noexcept { return key.hash(); }
};
