#include "VodazVivo/window/SoftwareUpdater.h"

#include <QApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>

#include <QCoro/QCoroSignal>

#include <memory>

// Set by the build: the feed (none by default) and this build's version.
#ifndef VODAZ_UPDATE_FEED_URL
#define VODAZ_UPDATE_FEED_URL ""
#endif
#ifndef VODAZ_VERSION
#define VODAZ_VERSION "0"
#endif

namespace vodaz {
namespace {

// A feed is a few lines; anything larger is not one.
constexpr qint64 largestFeed = 64 * 1024;
constexpr int transferTimeout = 20'000;

[[noreturn]] void refuse(const QString& reason) { throw std::invalid_argument(reason.toStdString()); }

QCoro::Task<QByteArray> fetchOverNetwork(QUrl url) {
    auto manager = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(url);
    // A redirect may not leave https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(transferTimeout);
    std::unique_ptr<QNetworkReply> reply(manager->get(request));
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), [raw = reply.get()](qint64 received, qint64) {
        if (received > largestFeed) raw->abort();
    });
    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
    if (reply->error() != QNetworkReply::NoError) refuse(reply->errorString());
    // The final address after redirects must still be one we accept.
    SoftwareUpdater::secureURL(reply->url().toString());
    const QByteArray bytes = reply->read(largestFeed + 1);
    if (bytes.size() > largestFeed) refuse(QStringLiteral("The update feed is too large."));
    co_return bytes;
}

} // namespace

SoftwareUpdater& SoftwareUpdater::shared() {
    // Kept for the rest of the run, never destroyed: it owns nothing that outlives a check.
    static SoftwareUpdater* const instance =
        new SoftwareUpdater(QStringLiteral(VODAZ_UPDATE_FEED_URL), QStringLiteral(VODAZ_VERSION));
    return *instance;
}

SoftwareUpdater::SoftwareUpdater(QString feedURL, QString currentVersion, Fetch fetch, QObject* parent)
    : QObject(parent),
      feedURL_(std::move(feedURL)),
      currentVersion_(std::move(currentVersion)),
      fetch_(fetch ? std::move(fetch) : Fetch(fetchOverNetwork)) {}

QVersionNumber SoftwareUpdater::parseVersion(const QString& text) {
    static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    if (!dotted.match(text).hasMatch()) refuse(QStringLiteral("“%1” is not a version.").arg(text));
    return QVersionNumber::fromString(text);
}

QUrl SoftwareUpdater::secureURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        refuse(QStringLiteral("“%1” is not an https address.").arg(text));
    return url;
}

SoftwareUpdater::Release SoftwareUpdater::parseFeed(const QByteArray& bytes) {
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        refuse(QStringLiteral("The update feed is not a JSON object."));
    const auto object = document.object();
    const auto version = object.value(QLatin1String("version"));
    const auto page = object.value(QLatin1String("url"));
    if (!version.isString() || !page.isString())
        refuse(QStringLiteral("The update feed names no version or download page."));
    return {parseVersion(version.toString()), secureURL(page.toString())};
}

QCoro::Task<SoftwareUpdater::Outcome> SoftwareUpdater::check() {
    ++checksStarted_;
    Outcome outcome;
    if (feedURL_.isEmpty()) co_return outcome;
    try {
        const auto current = parseVersion(currentVersion_);
        const QByteArray bytes = co_await fetch_(secureURL(feedURL_));
        outcome.release = parseFeed(bytes);
        outcome.kind = QVersionNumber::compare(outcome.release.version.normalized(), current.normalized()) > 0 ? Outcome::Kind::available
                                                                                      : Outcome::Kind::upToDate;
    } catch (const std::exception& error) {
        outcome.kind = Outcome::Kind::failed;
        outcome.reason = QString::fromStdString(error.what());
    }
    co_return outcome;
}

QCoro::Task<> SoftwareUpdater::checkAndReport(QWidget* parent) {
    QPointer<QWidget> owner = parent;
    const auto outcome = co_await check();
    const QString name = QApplication::applicationDisplayName();
    QMessageBox box(owner);
    box.setWindowTitle(tr("Check for Updates…"));
    switch (outcome.kind) {
    case Outcome::Kind::notConfigured:
        //: The build has no update feed: the distribution's packages bring new versions
        box.setText(tr("Updates come from the package manager."));
        break;
    case Outcome::Kind::upToDate:
        //: The argument is the application's name
        box.setText(tr("%1 is up to date.").arg(name));
        break;
    case Outcome::Kind::failed:
        box.setIcon(QMessageBox::Warning);
        //: The argument is the reason, as the network or the feed gave it
        box.setText(tr("Couldn’t check for updates: %1").arg(outcome.reason));
        break;
    case Outcome::Kind::available:
        //: The arguments are the application's name and the new version
        box.setText(tr("%1 %2 is available.").arg(name, outcome.release.version.toString()));
        break;
    }
    QPushButton* open = nullptr;
    if (outcome.kind == Outcome::Kind::available) {
        //: Opens the release's web page in the browser; nothing is downloaded by the application
        open = box.addButton(tr("Open Download Page"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Close);
    } else {
        box.addButton(QMessageBox::Ok);
    }
    box.exec();
    if (open && box.clickedButton() == open) QDesktopServices::openUrl(outcome.release.downloadPage);
}

} // namespace vodaz
