#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/ObservedProperty.h"
#include "VodazVivo/app/AppModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPromise>

#include <algorithm>
#include <exception>
#include <utility>

namespace vodaz {

using platform::dispatch::CancellationError;
using platform::dispatch::CancellationToken;

struct BatchController::Job {
    QPointer<BatchController> runner; // the job never keeps its runner alive
    std::vector<Path> items;
    QPointer<AppModel> model; // nor its model; a job given one stops when it is gone
    bool hasModel = false;
    Work work;
    CancellationToken cancellation;
    std::size_t next = 0; // the next item to start
    int inFlight = 0;
    bool runnerGone = false;
    QPromise<void> end;
};

namespace {

// Runs `fn` on the main thread after the current pass of the main loop.
template <typename Fn> void later(Fn fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

} // namespace

BatchController::BatchController(QObject* parent) : QObject(parent) {}

BatchController::~BatchController() = default;

void BatchController::start(const QString& title, std::vector<Path> items, AppModel* model,
                            std::optional<Completion> completion, Work work) {
    if (items.empty() || isRunning_) return;

    setTitle(title);
    setTotal(static_cast<int>(items.size()));
    setCompleted(0);
    failures_.clear();
    Q_EMIT failuresChanged();
    outputs_.clear();
    Q_EMIT outputsChanged();
    setSkippedCount(0);
    setCompletion(completion);
    setWasCancelled(false);
    setRunning(true);
    updateDerived();

    auto job = std::make_shared<Job>();
    job->runner = this;
    job->items = std::move(items);
    job->model = model;
    job->hasModel = model != nullptr;
    job->work = std::move(work);
    job->end.start();
    job_ = job;
    task_ = job->end.future();

    // The job begins after this pass, like any task: a cancel right after start still skips
    // every operation.
    later([job] {
        if (!job->runner) {
            job->runnerGone = true;
            job->end.finish();
            return;
        }
        const auto first = std::min<std::size_t>(job->items.size(), maximumInFlight);
        for (std::size_t i = 0; i < first; ++i) launch(job);
    });
}

void BatchController::launch(const std::shared_ptr<Job>& job) {
    ++job->inFlight;
    // The task runs on its own and frees itself when done; its end is reported through deliver.
    runItem(job, job->items[job->next++]);
}

QCoro::Task<> BatchController::runItem(std::shared_ptr<Job> job, Path url) {
    std::optional<QString> message;
    if (job->hasModel && !job->model) job->cancellation.cancel();
    if (!job->cancellation.isCancelled()) {
        try {
            auto operation = job->work(url, job->model.data(), job->cancellation);
            co_await operation;
        } catch (const CancellationError&) {
        } catch (const std::exception& error) {
            message = QString::fromUtf8(error.what());
        } catch (...) {
            //: Batch report message of a failed item whose error has no description
            message = tr("Unknown error");
        }
    }
    deliver(job, std::move(url), std::move(message));
}

void BatchController::deliver(const std::shared_ptr<Job>& job, Path url, std::optional<QString> message) {
    // Results are taken one at a time, each in its own pass, never inside another item's start.
    later([job, url = std::move(url), message = std::move(message)] { take(job, url, message); });
}

void BatchController::take(const std::shared_ptr<Job>& job, const Path& url, const std::optional<QString>& message) {
    --job->inFlight;
    BatchController* runner = job->runner;
    if (!runner) job->runnerGone = true;
    if (!job->runnerGone) {
        runner->setCompleted(runner->completed_ + 1);
        if (message) {
            runner->failures_.push_back(
                Failure{QUuid::createUuid(), QString::fromStdString(url.filename().string()), *message});
            Q_EMIT runner->failuresChanged();
        }
        if (job->cancellation.isCancelled()) {
            runner->setWasCancelled(true);
        } else if (job->next < job->items.size()) {
            launch(job);
        }
    }
    if (job->inFlight > 0) {
        if (!job->runnerGone) runner->updateDerived();
        return;
    }
    if (!job->runnerGone) {
        runner->setRunning(false);
        runner->updateDerived();
    }
    job->end.finish();
}

void BatchController::addOutput(const Path& url, bool skipped) {
    outputs_.push_back(url);
    Q_EMIT outputsChanged();
    if (skipped) setSkippedCount(skippedCount_ + 1);
    updateDerived();
}

void BatchController::cancel() {
    // A finished job's report stays as the job ended.
    if (!isRunning_ && total_ > 0) return;
    setWasCancelled(true);
    if (job_) job_->cancellation.cancel();
    updateDerived();
}

void BatchController::dismiss() {
    setTotal(0);
    failures_.clear();
    Q_EMIT failuresChanged();
    outputs_.clear();
    Q_EMIT outputsChanged();
    setSkippedCount(0);
    setCompletion(std::nullopt);
    setWasCancelled(false);
    updateDerived();
}

double BatchController::fraction() const {
    return total_ == 0 ? 0.0 : static_cast<double>(completed_) / static_cast<double>(total_);
}

bool BatchController::showsReport() const {
    if (isRunning_ || total_ <= 0) return false;
    return !failures_.empty() || wasCancelled_ || (completion_ && !outputs_.empty());
}

QString BatchController::headline(int count, Completion completion) {
    switch (completion) {
    case Completion::exported:
        //: Batch report headline
        return tr("Exported %n Files", nullptr, count);
    case Completion::converted:
        //: Batch report headline
        return tr("Converted %n Files", nullptr, count);
    case Completion::copied:
        //: Batch report headline
        return tr("Copied %n Files", nullptr, count);
    case Completion::savedJPEG:
        //: Batch report headline of File › Save as JPEG
        return tr("Saved as JPEG");
    }
    return {};
}

void BatchController::setTitle(const QString& value) {
    assignAndNotify(*this, title_, value, &BatchController::titleChanged);
}

void BatchController::setTotal(int value) { assignAndNotify(*this, total_, value, &BatchController::totalChanged); }

void BatchController::setCompleted(int value) {
    assignAndNotify(*this, completed_, value, &BatchController::completedChanged);
}

void BatchController::setRunning(bool value) {
    assignAndNotify(*this, isRunning_, value, &BatchController::isRunningChanged);
}

void BatchController::setWasCancelled(bool value) {
    assignAndNotify(*this, wasCancelled_, value, &BatchController::wasCancelledChanged);
}

void BatchController::setSkippedCount(int value) {
    assignAndNotify(*this, skippedCount_, value, &BatchController::skippedCountChanged);
}

void BatchController::setCompletion(std::optional<Completion> value) {
    assignAndNotify(*this, completion_, value, &BatchController::completionChanged);
}

// The derived values signal when what they compute changes, whichever field moved them.
void BatchController::updateDerived() {
    if (const double value = fraction(); value != shownFraction_) {
        shownFraction_ = value;
        Q_EMIT fractionChanged();
    }
    if (const bool value = showsReport(); value != shownReport_) {
        shownReport_ = value;
        Q_EMIT showsReportChanged();
    }
}

} // namespace vodaz
