#pragma once

// "Check for Updates…": reads a small HTTPS feed naming the newest release and its download
// page, and compares it with this build's version. It never downloads or runs anything: the
// user is offered the page, and the desktop's browser opens it. Builds made for a package
// manager name no feed (the default), and the check then says that updates come from there.
//
// The feed is JSON: {"version": "1.4.2", "url": "https://…/download"}; versions are dotted
// numbers. Main thread only; `shared` is made on first use and kept for the run.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <QCoro/QCoroTask>

#include <functional>
#include <stdexcept>

class QWidget;

namespace vodaz {

class SoftwareUpdater final : public QObject {
    Q_OBJECT

public:
    struct Release {
        QVersionNumber version;
        QUrl downloadPage;
    };
    struct Outcome {
        enum class Kind { notConfigured, upToDate, available, failed };
        Kind kind = Kind::notConfigured;
        // The feed's release when it was read.
        Release release;
        // Why the check failed.
        QString reason;
    };
    // The feed's bytes; throws when they cannot be had.
    using Fetch = std::function<QCoro::Task<QByteArray>(QUrl)>;

    // The feed named at build time and this build's version; made at the first call.
    static SoftwareUpdater& shared();

    // An empty feed URL means updates come from the package manager.
    SoftwareUpdater(QString feedURL, QString currentVersion, Fetch fetch = {}, QObject* parent = nullptr);

    // Each throws std::invalid_argument with the reason.
    static QVersionNumber parseVersion(const QString& text);
    // Only https with a host: a feed or page anyone on the way could change is refused.
    static QUrl secureURL(const QString& text);
    static Release parseFeed(const QByteArray& bytes);

    // Never throws: a failure is an outcome with its reason.
    QCoro::Task<Outcome> check();
    // Runs a check and tells the user in a dialog over `parent`; the available release's page
    // opens in the browser when the user asks.
    QCoro::Task<> checkAndReport(QWidget* parent);

    const QString& feedURL() const { return feedURL_; }
    int checksStarted() const { return checksStarted_; }

private:
    QString feedURL_;
    QString currentVersion_;
    Fetch fetch_;
    int checksStarted_ = 0;
};

} // namespace vodaz
