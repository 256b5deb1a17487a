#include "VodazVivo/panels/ObservedScope.h"

#include "VodazVivo/session/ObservedValues.h"

namespace vodaz {

ObservedScope::ObservedScope(std::function<void()> content, QObject* parent)
    : QObject(parent), content_(std::move(content)) {
    refresh();
}

ObservedScope::~ObservedScope() { disconnectAll(); }

void ObservedScope::refresh() {
    std::vector<const RecipeValueObserving*> read;
    {
        ObservedReads reads;
        content_();
        read = reads.values();
    }
    ++refreshCount_;
    disconnectAll();
    // Queued would let a drag's next movement see a stale row; the registry tolerates entries
    // added while it signals.
    for (const auto* value : read)
        connections_.push_back(connect(value, &RecipeValueObserving::valueChanged, this, &ObservedScope::refresh));
    Q_EMIT refreshed();
}

void ObservedScope::disconnectAll() {
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
}

} // namespace vodaz
