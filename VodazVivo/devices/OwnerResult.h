#pragma once

// Runs work on Qt's thread pool and hands its result to a callback on the owner's thread, unless
// the owner is gone by then. The watcher is the owner's child, so destroying the owner drops the
// delivery; a continuation with the owner as context would post to a destroyed object instead.

#include <type_traits>
#include <utility>

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

namespace vodaz {

template <typename Work, typename Done>
void runThenDeliverToOwner(QObject* owner, Work work, Done done) {
    using Result = std::invoke_result_t<Work&>;
    auto* watcher = new QFutureWatcher<Result>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                     [watcher, done = std::move(done)]() mutable {
                         Result result = watcher->result();
                         watcher->deleteLater();
                         done(std::move(result));
                     });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

} // namespace vodaz
