#pragma once

// Runs every long job of the application over a list of photo files, one job at a time, at
// most two photos in flight, starting them in list order. The runner knows nothing of what a
// job does: the caller hands it one asynchronous operation per photo. It keeps the progress
// and the report that the progress sheet shows.
//
// Main thread only. Operations run on the main thread and interleave only where they suspend.
// An operation that throws CancellationError is no failure; any other exception fails its
// item with the exception's what(), and the job goes on.

#include "platform/dispatch/Cancellation.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QUuid>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vodaz {

class AppModel;

class BatchController final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;

    struct Failure {
        QUuid id;
        QString fileName;
        QString message;
    };

    // Which headline a successful job shows.
    enum class Completion { exported, converted, copied, savedJPEG };

    // One photo's work: the photo, the model handed to start, the job's cancellation token.
    // The job holds the model weakly: once a model it was given is gone, no further work runs
    // and the job ends as cancelled.
    using Work = std::function<QCoro::Task<>(const Path& url, AppModel* model,
                                             platform::dispatch::CancellationToken cancellation)>;

    static constexpr int maximumInFlight = 2;

    explicit BatchController(QObject* parent = nullptr);
    ~BatchController() override;

    // Does nothing when `items` is empty or a job runs.
    void start(const QString& title, std::vector<Path> items, AppModel* model,
               std::optional<Completion> completion, Work work);
    // For each output file of a job's operation; a skipped one already existed.
    void addOutput(const Path& url, bool skipped);
    // Cancels the running job; a finished job's report is left as it is.
    void cancel();
    // Clears the report of a finished job.
    void dismiss();

    // The end of the running or last job; finished at once when none ran. Never throws.
    QFuture<void> task() const { return task_; }

    const QString& title() const { return title_; }
    int total() const { return total_; }
    int completed() const { return completed_; }
    bool isRunning() const { return isRunning_; }
    const std::vector<Failure>& failures() const { return failures_; }
    bool wasCancelled() const { return wasCancelled_; }
    const std::vector<Path>& outputs() const { return outputs_; }
    int skippedCount() const { return skippedCount_; }
    std::optional<Completion> completion() const { return completion_; }

    // 0 to 1; 0 when total is 0.
    double fraction() const;
    // A finished job with failures, a cancellation, or a completion kind and outputs.
    bool showsReport() const;
    static QString headline(int count, Completion completion);

Q_SIGNALS:
    void titleChanged();
    void totalChanged();
    void completedChanged();
    void isRunningChanged();
    void failuresChanged();
    void wasCancelledChanged();
    void outputsChanged();
    void skippedCountChanged();
    void completionChanged();
    void fractionChanged();
    void showsReportChanged();

private:
    struct Job;

    static void launch(const std::shared_ptr<Job>& job);
    static QCoro::Task<> runItem(std::shared_ptr<Job> job, Path url);
    static void deliver(const std::shared_ptr<Job>& job, Path url, std::optional<QString> message);
    static void take(const std::shared_ptr<Job>& job, const Path& url, const std::optional<QString>& message);

    void setTitle(const QString& value);
    void setTotal(int value);
    void setCompleted(int value);
    void setRunning(bool value);
    void setWasCancelled(bool value);
    void setSkippedCount(int value);
    void setCompletion(std::optional<Completion> value);
    void updateDerived();

    QString title_;
    int total_ = 0;
    int completed_ = 0;
    bool isRunning_ = false;
    std::vector<Failure> failures_;
    bool wasCancelled_ = false;
    std::vector<Path> outputs_;
    int skippedCount_ = 0;
    std::optional<Completion> completion_;
    QFuture<void> task_;
    std::shared_ptr<Job> job_;

    double shownFraction_ = 0;
    bool shownReport_ = false;
};

} // namespace vodaz
