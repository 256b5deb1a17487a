/*
 * Tests the strip over a library of generated photos, with thumbnails and the open photo supplied
 * by the fixture. The loader and the two callbacks write to or read from the fixture, so a test
 * changes what is open, tells the view, and then looks at cell positions, model roles, painted
 * pixels or the recorded requests. Scrolling and loading are polled through the event loop, while
 * checks that nothing happens wait a fixed time.
 */
#include "VodazVivo/libraryviews/FilmstripView.h"
#include "tests/libraryviews/LibraryViewsSupport.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/EventLoop.h"

using namespace libraryviews_tests;
using vodaz::FilmstripModel;
using vodaz::FilmstripView;

namespace {

// Two-digit names keep name order equal to number order, so p10.jpg is row 10 while no filter is
// set. A rating filter of 3 keeps the even half: 15 of 30.
std::map<std::string, Annotated> photos(int count) {
    std::map<std::string, Annotated> result;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%02d.jpg", i);
        result[name] = {i % 2 == 0 ? 3 : 0, veldra::PhotoFlag::none};  // even photos rated 3
    }
    return result;
}

// A strip over a library of `count` photos whose thumbnails are solid red, 200 x 140, delivered
// at once; the open photo is whatever `current` says.
struct Strip {
    // The closures capture this, so a Strip has to stay where it was built.
    explicit Strip(int count, std::optional<std::string> open = std::nullopt)
        : library(photos(count)),
          current(std::move(open)),
          view(*library.library,
               [this](std::filesystem::path url, int pixelSize) -> QCoro::Task<vodaz::ThumbnailLoader::Image> {
                   // Recorded on entry, so the list counts loader calls, repeats included.
                   requested.push_back({url.filename().string(), pixelSize});
                   auto bitmap = std::make_shared<platform::image::BitmapImage>();
                   bitmap->width = 200;
                   bitmap->height = 140;
                   bitmap->bytesPerRow = 200 * 4;
                   for (int i = 0; i < 200 * 140; ++i) bitmap->bytes.insert(bitmap->bytes.end(), {255, 0, 0, 255});
                   co_return vodaz::ThumbnailLoader::Image(bitmap);
               },
               {[this]() -> std::optional<vodaz::Path> {
                    // Read at each call, not once at construction, so a test can change the open
                    // photo later.
                    if (!current) return std::nullopt;
                    return library.url(*current);
                },
                [this](const vodaz::Path& url) { opened.push_back(url.filename().string()); }}) {
        view.resize(600, FilmstripView::stripHeight);
    }

    // A failed ASSERT leaves only this function; the calling test carries on.
    void show() {
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // The name is set before the view is told, because the view learns the open photo through the
    // callback that reads it.
    void openPhoto(const std::string& name) {
        current = name;
        view.currentPhotoChanged();
    }
    // A photo the filter hides has no row and gives a null rectangle, whose centre near 0 is far
    // from the middle of a 600-pixel strip, so centred() is false.
    QRect cell(const std::string& name) {
        auto row = view.stripModel().rowOf(library.url(name));
        return row ? view.visualRect(view.stripModel().index(*row)) : QRect();
    }
    // Whether the cell's centre sits at the middle of the strip.
    bool centred(const std::string& name) { return std::abs(cell(name).center().x() - view.viewport()->width() / 2) <= 1; }

    // The view is declared last: it is built after the library and the state its callbacks use,
    // and destroyed before them.
    OpenLibrary library;
    std::vector<std::pair<std::string, int>> requested;
    std::vector<std::string> opened;
    std::optional<std::string> current;
    FilmstripView view;
};

} // namespace

TEST(FilmstripView, CellsAndThumbnails) {
    // Five 96-pixel cells and four 6-pixel gaps take 504 of 600 pixels, so the whole strip fits:
    // the first cell stays at the leading padding and five thumbnails are requested.
    Strip strip(5, "p01.jpg");
    strip.show();
    EXPECT_EQ(strip.view.height(), 84);
    EXPECT_EQ(strip.view.accessibleName(), "Filmstrip");
    const QRect first = strip.cell("p00.jpg"), second = strip.cell("p01.jpg");
    EXPECT_EQ(first.width(), 96);  // the row's full height, the 68-point box centred in it
    EXPECT_EQ(strip.view.viewport()->mapTo(&strip.view, first.topLeft()).x(), 8);  // leading padding
    // QRect::right() is left + width - 1, hence the extra 1: a cell at 0 ends at 95, the next
    // starts at 102, and 102 - 95 - 1 = 6.
    EXPECT_EQ(second.left() - first.right() - 1, 6);                                // spacing
    EXPECT_EQ(strip.view.stripModel().index(2).data(Qt::ToolTipRole).toString(), "p02.jpg");

    ASSERT_TRUE(test_support::waitUntil([&] { return strip.requested.size() == 5; }));
    for (const auto& [name, size] : strip.requested) EXPECT_EQ(size, 200) << name;

    // The open photo at full opacity with its border; the others at 0.75 over the background.
    test_support::waitUntil([&] {
        // Painting follows delivery, so the pixel is polled. The result is not asserted here; the
        // check on the fresh grab below reports a failure.
        return QColor(strip.view.viewport()->grab().toImage().pixel(strip.cell("p01.jpg").center())) == Qt::red;
    });
    const QImage picture = strip.view.viewport()->grab().toImage();
    saveScreenshot(strip.view, "filmstrip");
    EXPECT_EQ(QColor(picture.pixel(second.center())), QColor(Qt::red));
    // Red at 0.75 over a near-white underlay: a quarter of the underlay shows through.
    const QColor other = picture.pixel(strip.cell("p03.jpg").center());
    EXPECT_GE(other.red(), 240);
    // Over pure white, green is 0.25 x 255, about 64, inside the bounds 51 and 76; red stays near
    // 255.
    EXPECT_GE(other.green(), int(0.2 * 255));
    EXPECT_LE(other.green(), int(0.3 * 255));
    EXPECT_EQ(QColor(picture.pixel(second.left() + 1, second.center().y())), strip.view.palette().color(QPalette::Highlight));

    QTest::mouseClick(strip.view.viewport(), Qt::LeftButton, {}, strip.cell("p03.jpg").center());
    EXPECT_EQ(strip.opened, std::vector<std::string>{"p03.jpg"});
}

TEST(FilmstripView, TheOpenPhotoIsCentredOnAppearAndAfterEachOpen) {
    Strip strip(30, "p20.jpg");
    strip.show();
    ASSERT_TRUE(test_support::waitUntil([&] { return strip.centred("p20.jpg"); }));

    strip.openPhoto("p10.jpg");
    ASSERT_TRUE(test_support::waitUntil([&] { return strip.centred("p10.jpg"); }));
    EXPECT_TRUE(strip.view.stripModel().index(10).data(FilmstripModel::CurrentRole).toBool());
    EXPECT_FALSE(strip.view.stripModel().index(20).data(FilmstripModel::CurrentRole).toBool());

    // Closing the editor scrolls nothing.
    const int position = strip.view.horizontalScrollBar()->value();
    strip.current.reset();
    strip.view.currentPhotoChanged();
    // An absent scroll cannot be polled for, so a late one gets 50 ms to show itself.
    QTest::qWait(50);
    EXPECT_EQ(strip.view.horizontalScrollBar()->value(), position);
}

TEST(FilmstripView, AnOpenPhotoTheFilterHidesMarksAndScrollsNothing) {
    Strip strip(30, "p20.jpg");
    strip.show();
    ASSERT_TRUE(test_support::waitUntil([&] { return strip.centred("p20.jpg"); }));
    strip.library.library->setFilter({3, std::nullopt, std::nullopt});  // odd photos hidden
    ASSERT_EQ(strip.view.stripModel().rowCount(), 15);
    // Lets any scroll caused by the filter finish before the position is taken as the reference.
    QTest::qWait(50);
    const int position = strip.view.horizontalScrollBar()->value();

    // p11 is odd, so it has rating 0 and no row under the filter.
    strip.openPhoto("p11.jpg");
    QTest::qWait(50);
    EXPECT_EQ(strip.view.horizontalScrollBar()->value(), position);
    for (int row = 0; row < 15; ++row)
        EXPECT_FALSE(strip.view.stripModel().index(row).data(FilmstripModel::CurrentRole).toBool()) << row;

    // Shown again once the filter lets it through.
    strip.library.library->setFilter({});
    EXPECT_TRUE(strip.view.stripModel().index(11).data(FilmstripModel::CurrentRole).toBool());
}

TEST(FilmstripView, ARevisionBumpReloadsThatPhoto) {
    Strip strip(3);
    strip.show();
    ASSERT_TRUE(test_support::waitUntil([&] { return strip.requested.size() == 3; }));
    strip.library.library->invalidateThumbnail(strip.library.url("p01.jpg"));
    ASSERT_TRUE(test_support::waitUntil([&] { return strip.requested.size() == 4; }));
    EXPECT_EQ(strip.requested.back().first, "p01.jpg");
    // Extra time for a second reload to arrive: one bump has to cost exactly one request, 3 + 1 =
    // 4.
    QTest::qWait(20);
    EXPECT_EQ(strip.requested.size(), 4u);
}
