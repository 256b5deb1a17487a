// The update check: versions and the feed as the network would give them, through a fetch that
// answers from the test; nothing here reaches the internet.

#include <QCoreApplication>

#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "VodazVivo/window/SoftwareUpdater.h"
#include "tests/window/WindowTestSupport.h"

namespace window_tests {
namespace {

using vodaz::SoftwareUpdater;
using Kind = SoftwareUpdater::Outcome::Kind;

// A version is one or more dot-separated groups of ASCII digits. A fifth group, an empty group, a
// space, a suffix or a full-width digit makes parseVersion() throw, where
// QVersionNumber::fromString() would read "1.2-beta" as 1.2 and merely stop at the suffix.
TEST(SoftwareUpdaterText, VersionsAreDottedNumbersAndAddressesHttps) {
    EXPECT_EQ(SoftwareUpdater::parseVersion("1.10.2"), QVersionNumber(1, 10, 2));
    EXPECT_EQ(SoftwareUpdater::parseVersion("7"), QVersionNumber(7));
    for (const char* bad : {"", "v1.2", "1.2-beta", "1..2", "1.2.", " 1.2", "1.2.3.4.5", "１.2"})
        EXPECT_THROW(SoftwareUpdater::parseVersion(bad), std::invalid_argument) << bad;

    EXPECT_EQ(SoftwareUpdater::secureURL("https://example.org/feed.json").host(), "example.org");
    for (const char* bad : {"http://example.org/feed.json", "ftp://example.org/f", "https:///nohost", "file:///etc/passwd",
                            "example.org/feed.json", "javascript:alert(1)"})
        EXPECT_THROW(SoftwareUpdater::secureURL(bad), std::invalid_argument) << bad;
}

TEST(SoftwareUpdaterText, TheFeedNamesAVersionAndAnHttpsPage) {
    const auto release = SoftwareUpdater::parseFeed(R"({"version": "0.2.0", "url": "https://example.org/get"})");
    EXPECT_EQ(release.version, QVersionNumber(0, 2, 0));
    EXPECT_EQ(release.downloadPage, QUrl("https://example.org/get"));
    // Both keys must be present and be strings, so the number 2 is refused as a version. The
    // values then pass the same rules as above: "latest" is no version, and a plain http page is
    // refused.
    for (const char* bad : {"", "[]", "not json", R"({"version": "0.2.0"})", R"({"url": "https://example.org/get"})",
                            R"({"version": 2, "url": "https://example.org/get"})",
                            R"({"version": "0.2.0", "url": "http://example.org/get"})",
                            R"({"version": "latest", "url": "https://example.org/get"})"})
        EXPECT_THROW(SoftwareUpdater::parseFeed(bad), std::invalid_argument) << bad;
}

// One row of the table: the address the updater is given, what the fetch answers, and what must
// come out. The fetches flag tells whether the updater may get as far as calling the fetch.
struct CheckCase {
    const char* name;
    QString feedURL;
    std::optional<QByteArray> feed;  // none: the fetch fails
    Kind kind;
    bool fetches;
};

class SoftwareUpdaterCheck : public ::testing::TestWithParam<CheckCase> {
protected:
    // QCoro::waitFor() may run a Qt event loop, which needs the application object to exist first.
    void SetUp() override { ensureApplication(); }
};

TEST_P(SoftwareUpdaterCheck, ComparesTheFeedWithThisBuild) {
    const auto& param = GetParam();
    int fetches = 0;
    // This build counts as 0.9.1. The fetch is itself a coroutine that uses param and fetches by
    // reference; both outlive it, because waitFor() below returns only after the check has ended.
    SoftwareUpdater updater(param.feedURL, "0.9.1", [&](QUrl url) -> QCoro::Task<QByteArray> {
        ++fetches;
        EXPECT_EQ(url.scheme(), "https");
        // The exception surfaces where the updater awaits the fetch, and check() has to turn it
        // into a failed outcome instead of letting it through to the caller.
        if (!param.feed) throw std::runtime_error("Host example.org not found");
        co_return *param.feed;
    });
    const auto outcome = QCoro::waitFor(updater.check());
    EXPECT_EQ(outcome.kind, param.kind);
    EXPECT_EQ(fetches, param.fetches ? 1 : 0);
    // A reason comes with failed and with no other kind, so the text must be empty exactly when
    // the kind is something else.
    EXPECT_EQ(outcome.reason.isEmpty(), param.kind != Kind::failed) << outcome.reason.toStdString();
    if (param.kind == Kind::available) {
        EXPECT_EQ(outcome.release.downloadPage, QUrl("https://example.org/get"));
    }
}

// Builds a well-formed feed around the version; its page is the address the test expects for an
// available release.
QByteArray feed(const char* version) {
    return QByteArray(R"({"version": ")") + version + R"(", "url": "https://example.org/get"})";
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, SoftwareUpdaterCheck,
    ::testing::Values(CheckCase{"noFeedMeansThePackageManager", "", feed("9.0"), Kind::notConfigured, false},
                      CheckCase{"plainHttpIsNeverFetched", "http://example.org/feed", feed("9.0"), Kind::failed, false},
                      CheckCase{"newer", "https://example.org/feed", feed("0.10.0"), Kind::available, true},
                      CheckCase{"same", "https://example.org/feed", feed("0.9.1"), Kind::upToDate, true},
                      CheckCase{"sameWithATrailingZero", "https://example.org/feed", feed("0.9.1.0"), Kind::upToDate, true},
                      CheckCase{"older", "https://example.org/feed", feed("0.9"), Kind::upToDate, true},
                      CheckCase{"networkFails", "https://example.org/feed", std::nullopt, Kind::failed, true},
                      CheckCase{"notAFeed", "https://example.org/feed", QByteArray("<html>"), Kind::failed, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoftwareUpdaterShared, IsMadeOnceAndCountsEachCheck) {
    ensureApplication();
    auto& updater = SoftwareUpdater::shared();
    EXPECT_EQ(&updater, &SoftwareUpdater::shared());
    // Only a build that names no feed answers without the network.
    if (!updater.feedURL().isEmpty()) GTEST_SKIP() << "this build reads an update feed";
    // The updater is shared by the whole process and may have run checks before, so the count is
    // compared with its value here, not with zero. A check that ends without a fetch counts too.
    const int before = updater.checksStarted();
    EXPECT_EQ(QCoro::waitFor(updater.check()).kind, Kind::notConfigured);
    EXPECT_EQ(QCoro::waitFor(updater.check()).kind, Kind::notConfigured);
    EXPECT_EQ(updater.checksStarted(), before + 2);
}

} // namespace
} // namespace window_tests
