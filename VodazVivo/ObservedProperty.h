#pragma once

// Setting a property that views observe: the value is stored and the owner's change signal is
// emitted only when it differs. An equal value is still stored, as equality may leave out
// details (a history place's anchor).

#include <QtCore/qobjectdefs.h>

#include <utility>

namespace vodaz {

// Whether the value differed.
template <typename Owner, typename T, typename Value>
bool assignAndNotify(Owner& owner, T& field, Value&& value, void (Owner::*changed)()) {
    const bool differs = !(field == value);
    field = std::forward<Value>(value);
    if (differs) Q_EMIT(owner.*changed)();
    return differs;
}

} // namespace vodaz
