#include "VodazVivo/library/DetailStream.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

namespace vodaz {

namespace {

// Shared by every detail load of the run, so that loads never crowd out the global pool that
// listings and other background work use.
QThreadPool& detailPool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        created->setMaxThreadCount(8);
        return created;
    }();
    return *pool;
}

} // namespace

std::shared_ptr<DetailStream> DetailStream::start(std::vector<std::filesystem::path> urls, Loader loader, Clock now,
                                                  int concurrency, std::chrono::nanoseconds interval) {
    auto stream = std::make_shared<DetailStream>();
    stream->urls_ = std::move(urls);
    stream->loader_ = std::move(loader);
    stream->now_ = std::move(now);
    stream->interval_ = interval;
    stream->lastSent_ = stream->now_();
    const int workers = int(std::min<std::size_t>(std::size_t(std::max(concurrency, 1)), stream->urls_.size()));
    if (workers == 0) {
        std::lock_guard lock(stream->mutex_);
        stream->ended_ = true;
        return stream;
    }
    stream->workers_ = workers;
    for (int i = 0; i < workers; ++i) detailPool().start([stream] { stream->work(); });
    return stream;
}

void DetailStream::cancel() { cancelled_.cancel(); }

void DetailStream::work() {
    for (;;) {
        std::size_t index;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_.isCancelled() || next_ == urls_.size()) break;
            index = next_++;
        }
        PhotoAsset asset;
        try {
            asset = loader_(urls_[index]);
        } catch (...) {
            asset = PhotoAsset(urls_[index]); // a loader reports nothing; the photo keeps its defaults
        }
        std::lock_guard lock(mutex_);
        if (cancelled_.isCancelled()) break;
        pending_.push_back(std::move(asset));
        const auto now = now_();
        if (now - lastSent_ > interval_) {
            send(std::move(pending_), false);
            pending_.clear();
            lastSent_ = now;
        }
    }
    std::lock_guard lock(mutex_);
    if (--workers_ > 0) return;
    send(std::move(pending_), true);
    pending_.clear();
}

void DetailStream::send(Batch batch, bool last) {
    if (!batch.empty()) batches_.push_back(std::move(batch));
    if (last) ended_ = true;
    // qApp lives for the whole run; the stream is held by the posted call.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self = shared_from_this()] { self->wake(); },
                              Qt::QueuedConnection);
}

void DetailStream::wake() {
    // A wake may come for a batch the consumer already took without waiting.
    if (!waiter_ || !Next{shared_from_this()}.await_ready()) return;
    auto handle = std::exchange(waiter_, {});
    handle.resume();
}

bool DetailStream::Next::await_ready() const {
    std::lock_guard lock(stream->mutex_);
    return !stream->batches_.empty() || stream->ended_;
}

void DetailStream::Next::await_suspend(std::coroutine_handle<> handle) const { stream->waiter_ = handle; }

std::optional<DetailStream::Batch> DetailStream::Next::await_resume() const {
    std::lock_guard lock(stream->mutex_);
    if (stream->batches_.empty()) return std::nullopt;
    Batch batch = std::move(stream->batches_.front());
    stream->batches_.pop_front();
    return batch;
}

} // namespace vodaz
