#pragma once

// Work the session hands to the thread pool. Its value or error comes back as an Outcome, so
// nothing crosses the future as an exception (the pool would wrap a foreign one and lose its
// description).

#include <exception>
#include <string>
#include <utility>

#include <QFuture>
#include <QtConcurrent/qtconcurrenttask.h>

#include "Tessaly/render/LatestRenderQueue.h"

namespace vodaz {

// The pool's queue order: work the user waits for to open a photo goes before any other work
// still waiting, such as analyses and segmentation. It sets no thread priority.
enum class WorkPriority { normal = 0, userInitiated = 1 };

template <typename Work>
auto runInBackground(Work work, WorkPriority priority = WorkPriority::normal)
    -> QFuture<tessaly::Outcome<decltype(work())>> {
    using T = decltype(work());
    return QtConcurrent::task([work = std::move(work)]() -> tessaly::Outcome<T> {
               try {
                   return tessaly::Outcome<T>(work());
               } catch (...) {
                   return tessaly::Outcome<T>(std::current_exception());
               }
           })
        .withPriority(int(priority))
        .spawn();
}

// The user-facing description of a failure.
inline std::string errorDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace vodaz
