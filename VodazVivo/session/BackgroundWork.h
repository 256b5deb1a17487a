#pragma once

// Work the session hands to the thread pool. Its value or error comes back as an Outcome, so
// nothing crosses the future as an exception (the pool would wrap a foreign one and lose its
// description).

#include <exception>
#include <utility>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "Tessaly/render/LatestRenderQueue.h"

namespace vodaz {

template <typename Work>
auto runInBackground(Work work) -> QFuture<tessaly::Outcome<decltype(work())>> {
    using T = decltype(work());
    return QtConcurrent::run([work = std::move(work)]() -> tessaly::Outcome<T> {
        try {
            return tessaly::Outcome<T>(work());
        } catch (...) {
            return tessaly::Outcome<T>(std::current_exception());
        }
    });
}

} // namespace vodaz
