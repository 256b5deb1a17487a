#include "VodazVivo/grid/ThumbnailRequests.h"
#include "tests/grid/GridSupport.h"

#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include "tests/support/EventLoop.h"

using vodaz::ThumbnailRequests;
using Image = ThumbnailRequests::Image;

namespace {

// A loader whose loads wait until the test finishes them, counting each call.
struct GatedLoader {
    struct Pending {
        std::string name;  // "path@size"
        std::shared_ptr<QPromise<Image>> promise;
    };
    std::vector<std::string> calls;
    std::vector<Pending> pending;  // in call order

    ThumbnailRequests::Load load() {
        return [this](std::filesystem::path url, int pixelSize) -> QCoro::Task<Image> {
            auto promise = std::make_shared<QPromise<Image>>();
            promise->start();
            calls.push_back(url.string() + "@" + std::to_string(pixelSize));
            pending.push_back({calls.back(), promise});
            co_return co_await promise->future();
        };
    }
    // Finishes the nth pending load (in call order) with a width x 1 picture, so results tell
    // apart by width.
    void finish(std::size_t nth, int width) {
        auto promise = pending.at(nth).promise;
        pending.erase(pending.begin() + std::ptrdiff_t(nth));
        auto bitmap = std::make_shared<platform::image::BitmapImage>();
        bitmap->width = width;
        bitmap->height = 1;
        bitmap->bytesPerRow = std::size_t(width) * 4;
        bitmap->bytes.assign(bitmap->bytesPerRow, 200);
        promise->addResult(Image(bitmap));
        promise->finish();
    }
};

ThumbnailRequests::Request cell(const std::string& name, std::int64_t revision = 0) {
    return {QString::fromStdString(name), "/photos/" + name, revision, 256};
}

std::vector<ThumbnailRequests::Request> cells(int first, int last) {
    std::vector<ThumbnailRequests::Request> result;
    for (int i = first; i <= last; ++i) result.push_back(cell("p" + std::to_string(i)));
    return result;
}

// Lets finished loads reach the requests.
void settle(ThumbnailRequests& requests, int inFlight) {
    ASSERT_TRUE(test_support::waitUntil([&] { return requests.inFlight() == inFlight; }));
}

} // namespace

TEST(ThumbnailRequests, ARevisionBumpReloadsOneCell) {
    grid_tests::application();
    GatedLoader loader;
    ThumbnailRequests requests(loader.load());
    std::vector<QString> changed;
    QObject::connect(&requests, &ThumbnailRequests::thumbnailChanged, [&](const QString& id) { changed.push_back(id); });

    requests.setLaidOut({cell("a"), cell("b"), cell("c")});
    ASSERT_EQ(loader.calls.size(), 3u);
    for (int i = 0; i < 3; ++i) loader.finish(0, 10);
    settle(requests, 0);
    EXPECT_EQ(changed.size(), 3u);
    EXPECT_EQ(requests.pixmap("b", {20, 20}).size(), QSize(20, 2));  // fitted into the box

    // The same layout again loads nothing; a bumped revision reloads exactly that cell.
    requests.setLaidOut({cell("a"), cell("b"), cell("c")});
    requests.setLaidOut({cell("a"), cell("b", 1), cell("c")});
    ASSERT_EQ(loader.calls.size(), 4u);
    EXPECT_EQ(loader.calls.back(), "/photos/b@256");
    EXPECT_EQ(requests.image("b")->width, 10);  // the old picture stays until the new one arrives
    loader.finish(0, 20);
    settle(requests, 0);
    EXPECT_EQ(requests.image("b")->width, 20);
    EXPECT_EQ(changed.size(), 4u);
}

TEST(ThumbnailRequests, ALateSupersededResultIsDropped) {
    grid_tests::application();
    GatedLoader loader;
    ThumbnailRequests requests(loader.load());
    int changes = 0;
    QObject::connect(&requests, &ThumbnailRequests::thumbnailChanged, [&] { ++changes; });
    requests.setLaidOut({cell("a", 0)});
    requests.setLaidOut({cell("a", 1)});  // bumped while the first load runs
    ASSERT_EQ(loader.calls.size(), 2u);
    loader.finish(1, 21);  // the new revision arrives first
    settle(requests, 1);
    EXPECT_EQ(requests.image("a")->width, 21);
    loader.finish(0, 20);  // the old one late
    settle(requests, 0);
    EXPECT_EQ(requests.image("a")->width, 21);
    EXPECT_EQ(changes, 1);
}

TEST(ThumbnailRequests, EightInFlightAndCellsPassedUnstartedNeverLoad) {
    grid_tests::application();
    GatedLoader loader;
    ThumbnailRequests requests(loader.load());
    requests.setLaidOut(cells(0, 19));
    EXPECT_EQ(loader.calls.size(), 8u);
    EXPECT_EQ(requests.inFlight(), 8);

    // Scrolled on: cells 8-14 were never started and are gone.
    requests.setLaidOut(cells(15, 19));
    while (!loader.pending.empty()) {
        loader.finish(0, 10);
        test_support::waitUntil([&] { return requests.inFlight() < 8 || loader.pending.size() >= 8; });
    }
    settle(requests, 0);
    std::vector<std::string> expected;
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 15, 16, 17, 18, 19}) expected.push_back("/photos/p" + std::to_string(i) + "@256");
    EXPECT_EQ(loader.calls, expected);
    EXPECT_TRUE(requests.image("p16"));
    EXPECT_FALSE(requests.image("p3"));  // left the layout before its result came
}
