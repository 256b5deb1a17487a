#pragma once

// SIGTERM and SIGINT as a Qt signal on the main thread: the handler only writes a byte to a pipe
// that the event loop watches. One per process.

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace vodaz {

class QuitSignals final : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

Q_SIGNALS:
    void received();

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace vodaz
