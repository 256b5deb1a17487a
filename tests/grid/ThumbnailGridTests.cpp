/*
 * Drives a shown grid with mouse, key and accessibility calls and checks what reaches the host
 * around it. GridHost joins a NamedModel, a grid and a marquee adapter: the band writes ids
 * through the adapter into the model's set, the model then announces the change, and the grid's
 * signals land in counters and vectors. The metrics are fixed, so positions can be worked out by
 * hand; without headers, grid row n starts at 10 + 110 n less the scroll offset. The thumbnail
 * requests and header buttons that a test keeps on its stack are detached from the grid before
 * they go.
 */
#include "tests/grid/GridSupport.h"

#include <QAccessible>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/EventLoop.h"

using namespace grid_tests;
using vodaz::GridMetrics;
using vodaz::ThumbnailGrid;
using Adapter = vodaz::GridMarqueeAdapter<QString>;
using Ids = Adapter::State::Set;

namespace {

// 100-point cells 10 points apart: a 460-point wide grid has 4 columns.
GridMetrics squareMetrics(double headerHeight = 0) {
    GridMetrics metrics;
    // Equal least and greatest widths keep the columns from stretching, so n columns take 110 n -
    // 10 points between the paddings: 900 wide leaves 880, enough for 8 (870) but not 9 (980).
    metrics.minColumnWidth = metrics.maxColumnWidth = metrics.cellWidth = metrics.cellHeight = 100;
    metrics.columnSpacing = metrics.rowSpacing = 10;
    metrics.paddingLeft = metrics.paddingRight = metrics.paddingTop = metrics.paddingBottom = 10;
    metrics.headerHeight = headerHeight;
    return metrics;
}

// A shown grid over named rows whose selection the band writes through the adapter.
struct GridHost {
    // Members go in reverse order, so the model and the delegate outlive the grid that points to
    // them.
    NamedModel model;
    StandInDelegate delegate;
    ThumbnailGrid grid;
    Adapter marquee;
    // Calls of the adapter's setter; tests that put ids into the model directly do not count here.
    int writes = 0;
    // What the band covered at the end of each finished drag, which can differ from the selection
    // it left.
    std::vector<Ids> ends;
    std::vector<std::pair<int, int>> cellPresses;  // row, click count
    int backgroundClicks = 0;

    // The comma expression runs application() before the first member is built, since the grid is
    // a widget and needs a QApplication to exist.
    explicit GridHost(const QStringList& names, QSize size = {460, 400}, GridMetrics metrics = squareMetrics())
        : model((application(), names)),
          marquee(
              Qt::UserRole, [](const QVariant& value) { return value.toString(); },
              {[this] { return Ids(model.selection.begin(), model.selection.end()); },
               [this](Ids value) {
                   // The set changes before the signal goes out, because whoever answers the
                   // signal reads the selected state from this set.
                   model.selection = std::set<QString>(value.begin(), value.end());
                   ++writes;
                   model.selectionDidChange();
               }},
              [this](const Ids& hits) { ends.push_back(hits); }) {
        // Without a scroll bar the whole width goes to the columns, as the column counts in the
        // tests expect.
        grid.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        grid.setItemDelegate(&delegate);
        grid.setMetrics(metrics);
        grid.setModel(&model);
        grid.setMarquee(&marquee, nullptr);
        QObject::connect(&grid, &ThumbnailGrid::cellPressed, [this](const QModelIndex& index, int clicks, auto) {
            cellPresses.push_back({index.row(), clicks});
        });
        QObject::connect(&grid, &ThumbnailGrid::backgroundClicked, [this] { ++backgroundClicks; });
        grid.resize(size);
        grid.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }
    // The marquee is declared after the grid and so is destroyed first; the grid must let go of it
    // before that.
    ~GridHost() { grid.setMarquee(nullptr, nullptr); }

    QWidget* viewport() { return grid.viewport(); }
    // In viewport coordinates, so a rectangle taken before a scroll no longer fits its cell
    // afterwards.
    QRect cell(int row) { return grid.visualRect(model.index(row, 0)); }
    std::set<QString> selected() const { return model.selection; }

    void press(QPoint at, Qt::KeyboardModifiers keys = {}) { QTest::mousePress(viewport(), Qt::LeftButton, keys, at); }
    // A move with the left button held and the keys down, as a drag sends it.
    void move(QPoint at, Qt::KeyboardModifiers keys = {}) {
        // Built by hand because QTest::mouseMove takes no keys. A move is caused by no button,
        // hence NoButton, while the held left button goes in the next argument. sendEvent returns
        // after delivery, so results can be checked at once.
        QMouseEvent event(QEvent::MouseMove, QPointF(at), viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                          Qt::LeftButton, keys);
        QApplication::sendEvent(viewport(), &event);
    }
    void release(QPoint at, Qt::KeyboardModifiers keys = {}) {
        QTest::mouseRelease(viewport(), Qt::LeftButton, keys, at);
    }
};

// A: row 0 column 0, B: row 0 column 1, C: row 1 column 0, D: row 1 column 3.
QStringList abcd() { return {"A", "B", "x1", "x2", "C", "x3", "x4", "D"}; }

} // namespace

TEST(ThumbnailGrid, DragsSelectAsTheBandCovers) {
    struct Step {
        enum Where { aCentre, bCentre, cCentre, aBelow, aLeftEdge } where;
        std::set<QString> expected;
    };
    struct Case {
        const char* name;
        Qt::KeyboardModifiers keys;
        std::set<QString> before;
        Step::Where start;
        std::vector<Step> steps;
        std::set<QString> endHits;
    };
    // Take the first Ctrl case: the base is A. A band from below C up to A covers both, so A
    // toggles off and C on, giving {C}. Back at C it covers C alone, so A returns from the base
    // and the selection is {A, C}, while the hits at the end are just {C}.
    const Case cases[] = {
        {"plain over A and B, then off B", {}, {"D"}, Step::aLeftEdge,
         {{Step::bCentre, {"A", "B"}}, {Step::aCentre, {"A"}}}, {"A"}},
        {"Shift adds C and keeps the base", Qt::ShiftModifier, {"A"}, Step::aBelow,
         {{Step::cCentre, {"A", "C"}}}, {"C"}},
        {"Ctrl toggles A off and C on; off A brings A back", Qt::ControlModifier, {"A"}, Step::cCentre,
         {{Step::aCentre, {"C"}}, {Step::cCentre, {"A", "C"}}}, {"C"}},
        {"Ctrl with Shift toggles", Qt::ControlModifier | Qt::ShiftModifier, {"A", "B"}, Step::aLeftEdge,
         {{Step::bCentre, {}}}, {"A", "B"}},
    };
    for (const auto& c : cases) {
        GridHost host(abcd());
        host.model.selection = c.before;
        const QRect a = host.cell(0), b = host.cell(1), cc = host.cell(4);
        const auto point = [&](Step::Where where) {
            switch (where) {
            case Step::aCentre: return a.center();
            case Step::bCentre: return QPoint(b.center().x(), a.center().y() + 30);
            case Step::cCentre: return QPoint(a.center().x() + 5, cc.center().y());
            case Step::aBelow: return QPoint(a.center().x(), a.bottom() + 5);
            case Step::aLeftEdge: break;
            }
            return QPoint(a.left() - 4, a.center().y());
        };
        // The start of the Ctrl case lies in C; a band starts only on the background.
        const QPoint start = c.start == Step::cCentre ? QPoint(a.center().x(), cc.bottom() + 5) : point(c.start);
        host.press(start, c.keys);
        for (const auto& step : c.steps) {
            host.move(point(step.where), c.keys);
            EXPECT_TRUE(host.marquee.rect()) << c.name;
            EXPECT_EQ(host.selected(), step.expected) << c.name;
            // Tells the first step by address, which works because both loops go by reference.
            if (&c == &cases[0] && &step == &c.steps.front()) saveScreenshot(host.grid, "grid-band-mid-drag");
        }
        host.release(point(c.steps.back().where), c.keys);
        EXPECT_FALSE(host.marquee.rect()) << c.name;
        // One drag, one report; the assertion guards the index below.
        ASSERT_EQ(host.ends.size(), 1u) << c.name;
        EXPECT_EQ(host.ends[0], Ids(c.endHits.begin(), c.endHits.end())) << c.name;
        EXPECT_EQ(host.backgroundClicks, 0) << c.name;
    }
}

TEST(ThumbnailGrid, ShortTravelIsAClickAndCellPressesStartNoBand) {
    GridHost host(abcd());
    host.model.selection = {"A", "D"};
    const QRect a = host.cell(0);
    // Five points right of A's last pixel column, inside the ten-point gap before B.
    const QPoint gap(a.right() + 5, a.center().y());

    // Under 3 points: no band; the release is a background click (a plain one empties).
    host.press(gap);
    // Two points on each axis are 2.8 along the diagonal.
    host.move(gap + QPoint(2, 2));
    EXPECT_FALSE(host.marquee.rect());
    // Neither the press nor the short move writes; the emptying below comes with the release.
    EXPECT_EQ(host.writes, 0);
    host.release(gap + QPoint(2, 2));
    EXPECT_TRUE(host.selected().empty());
    EXPECT_EQ(host.backgroundClicks, 1);
    EXPECT_TRUE(host.ends.empty());

    // Shift and Ctrl clicks keep the selection and still count as background clicks.
    host.model.selection = {"B"};
    for (auto keys : {Qt::ShiftModifier, Qt::ControlModifier}) {
        host.press(gap, keys);
        host.release(gap, keys);
    }
    EXPECT_EQ(host.selected(), (std::set<QString>{"B"}));
    EXPECT_EQ(host.backgroundClicks, 3);

    // A press on a cell goes to the host; dragging from it draws no band.
    host.press(a.center());
    host.move(host.cell(7).center());
    EXPECT_FALSE(host.marquee.rect());
    host.release(host.cell(7).center());
    QTest::mouseDClick(host.viewport(), Qt::LeftButton, {}, host.cell(1).center());
    EXPECT_EQ(host.selected(), (std::set<QString>{"B"}));
    // Only the first and last presses are compared, which leaves open how many a double click
    // sends in between.
    ASSERT_GE(host.cellPresses.size(), 2u);
    EXPECT_EQ(host.cellPresses.front(), (std::pair{0, 1}));
    EXPECT_EQ(host.cellPresses.back(), (std::pair{1, 2}));  // the second press of a double click
    EXPECT_EQ(host.backgroundClicks, 3);
}

TEST(ThumbnailGrid, HidingDeactivationOrLosingTheGrabCancelsTheDrag) {
    enum Cause { hide, deactivate, lostGrab };
    for (Cause cause : {hide, deactivate, lostGrab}) {
        GridHost host(abcd());
        QWidget other;
        const QRect a = host.cell(0), b = host.cell(1);
        QApplication::setActiveWindow(&host.grid);
        host.press({a.left() - 4, a.center().y()});
        host.move({b.center().x(), a.center().y() + 5});
        ASSERT_EQ(host.selected(), (std::set<QString>{"A", "B"}));
        if (cause == hide) {
            host.grid.hide();
        } else if (cause == deactivate) {
            other.show();
            QApplication::setActiveWindow(&other);
            // Without a real change of the active window the case would test nothing.
            ASSERT_FALSE(host.grid.isActiveWindow());
        } else {
            QEvent lost(QEvent::UngrabMouse);
            QApplication::sendEvent(host.viewport(), &lost);
        }
        EXPECT_FALSE(host.marquee.isActive());
        EXPECT_FALSE(host.marquee.rect());
        // Were the drag still alive, this move would shrink the band to A, giving {A}, and the
        // release would add to ends.
        host.move({a.center().x(), a.center().y() + 5});
        host.release({a.center().x(), a.center().y() + 5});
        EXPECT_TRUE(host.ends.empty());
        EXPECT_EQ(host.selected(), (std::set<QString>{"A", "B"}));  // as last written
        EXPECT_EQ(host.backgroundClicks, 0);
    }
}

TEST(ThumbnailGrid, ThousandsOfItemsMakeNoWidgets) {
    GridHost host(names(5000), {900, 700});
    // findChildren looks through all levels, so a widget for each item would show up here as
    // thousands; five leaves room for the view's own, such as the viewport and scroll bars.
    EXPECT_LE(host.grid.findChildren<QWidget*>().size(), 5);
    EXPECT_EQ(host.grid.columnCount(), 8);
    // The band still reaches rows far below: scrolled down, the band grows with the content.
    const QRect first = host.cell(0);
    host.press({first.left() - 4, first.top() + 4});
    // Starts the band before the scroll, with more travel than a click allows.
    host.move({first.left() - 4, first.top() + 40});
    host.grid.scrollToY(5000);
    // Two points past column 0 is still the gap, so the band covers that column alone.
    host.move({host.cell(0).right() + 2, 300});
    // At offset 5000 this is 5290 / 110 = 48, so 49 ids are expected.
    const int pointerRow = int((host.grid.scrollY() + 300 - 10) / 110);  // rows every 110 from 10
    ASSERT_GT(pointerRow, 40);
    EXPECT_EQ(host.selected().size(), std::size_t(pointerRow + 1)) << "the first column of every row down to here";
    host.release({host.cell(0).right() + 2, 300});
    EXPECT_LE(host.grid.findChildren<QWidget*>().size(), 5);
}

TEST(ThumbnailGrid, SectionsFollowTheGridOrderAndKeepTheirHeaderPinned) {
    GridMetrics metrics = squareMetrics(30);
    // Three columns: 350 points wide.
    GridHost host(names(4, "a") + names(9, "b"), {350, 200}, metrics);
    std::vector<std::pair<int, QRect>> painted;
    host.grid.setHeaderPainter([&](QPainter& painter, const QRect& rect, int section) {
        painter.drawText(rect, Qt::AlignCenter, section == 0 ? "First" : "Second");
        painted.push_back({section, rect});
    });
    host.grid.setSections({4, 9});
    ASSERT_EQ(host.grid.columnCount(), 3);

    // The first section's four cells fill one row and a third of the next, and the second starts
    // on a new row. Row 4 therefore has position 6: column 0, grid row 2, and its top is 220 + 30
    // below row 0's.
    const auto order = tessaly::MarqueeSelection::gridOrder<int>({{0, 1, 2, 3}, {4, 5, 6, 7, 8, 9, 10, 11, 12}}, 3);
    const QRect origin = host.cell(0);
    for (int row = 0; row < 13; ++row) {
        const auto position = int(std::find(order.begin(), order.end(), row) - order.begin());
        EXPECT_EQ(host.cell(row).left(), origin.left() + (position % 3) * 110) << row;
        const int sectionGap = row >= 4 ? 30 : 0;  // the second header
        EXPECT_EQ(host.cell(row).top(), origin.top() + (position / 3) * 110 + sectionGap) << row;
    }

    // Scrolled into the second section: its header is pinned at the top, over the cells.
    const double secondHeader = host.grid.geometry().headerRect(1).minY();
    host.grid.scrollToY(secondHeader + 40);
    // Cleared after the scroll and before grab(), which paints at once, so the headers recorded
    // belong to the new offset.
    painted.clear();
    QImage picture = host.grid.grab().toImage();
    saveScreenshot(host.grid, "grid-pinned-section-header");
    ASSERT_FALSE(painted.empty());
    EXPECT_EQ(painted.back().first, 1);
    EXPECT_EQ(painted.back().second.top(), 0);
    EXPECT_FALSE(host.grid.indexAt({host.cell(4).center().x(), 10}).isValid());  // the header covers the cell

    // Just above it, the second header pushes the first one up.
    host.grid.scrollToY(secondHeader - 10);
    painted.clear();
    picture = host.grid.grab().toImage();
    ASSERT_GE(painted.size(), 2u);
    // The second header starts 10 points down the viewport and the first is 30 tall, so its top is
    // at 10 - 30 = -20.
    EXPECT_EQ(painted.back(), (std::pair{0, QRect(0, -20, 350, 30)}));
}

TEST(ThumbnailGrid, ReportsHalfVisibleRows) {
    GridHost host(names(40), {460, 300});
    QList<int> reported;
    // Connected after the grid is shown, so the opening rows are read from visibleRows() instead.
    QObject::connect(&host.grid, &ThumbnailGrid::visibleRowsChanged, [&](const QList<int>& rows) { reported = rows; });
    // Rows of cells start at 10, 120, 230, 340: at 300 points the third row shows 70 of 100.
    EXPECT_EQ(host.grid.visibleRows(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    host.grid.scrollToY(70);  // the first row shows 40 and the fourth 30: not half
    EXPECT_EQ(reported, (QList<int>{4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_TRUE(host.grid.scrollToID(QString("p39"), ThumbnailGrid::Anchor::bottom));
    EXPECT_TRUE(reported.contains(39));
    EXPECT_FALSE(host.grid.scrollToID(QString("nowhere"), ThumbnailGrid::Anchor::top));
}

TEST(ThumbnailGrid, LoadsThumbnailsOfLaidOutCellsOnly) {
    GridHost host(names(5000), {900, 700});
    std::vector<std::string> loads;
    vodaz::ThumbnailRequests requests([&](std::filesystem::path url, int) -> QCoro::Task<vodaz::ThumbnailRequests::Image> {
        loads.push_back(url.string());
        co_return vodaz::ThumbnailRequests::Image();
    });
    constexpr int revisionRole = Qt::UserRole + 7;
    host.grid.setThumbnailRequests(&requests, [](const QModelIndex& index) {
        const QString id = index.data(Qt::UserRole).toString();
        // Rows without a revision read as 0, since an invalid QVariant converts to that.
        return vodaz::ThumbnailRequests::Request{id, id.toStdString(), index.data(revisionRole).toLongLong(), 360};
    });
    // inFlight() is also 0 before the first request, so loads must be checked too.
    ASSERT_TRUE(test_support::waitUntil([&] { return requests.inFlight() == 0 && !loads.empty(); }));
    // Rows 0-6 show in 700 points (110 a row); one row more counts as laid out: 8 rows of 8.
    EXPECT_EQ(loads.size(), 64u);

    // Far past the end, so the offset is clamped to the last rows.
    host.grid.scrollToY(1e9);
    ASSERT_TRUE(test_support::waitUntil([&] { return requests.inFlight() == 0 && loads.size() > 64; }));
    // The end lays out 8 rows of 8 again, 128 loads in all; loading the rows passed over would
    // give thousands.
    EXPECT_LT(loads.size(), 64u * 2 + 8);
    EXPECT_EQ(loads.back().substr(0, 2), "p4");

    // A bumped revision of one laid-out row loads that row again, and only it.
    const auto before = loads.size();
    host.model.setData(host.model.index(4990, 0), 1, revisionRole);
    ASSERT_TRUE(test_support::waitUntil([&] { return loads.size() > before; }));
    // Gives any further load the chance to arrive before the count is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(loads.size(), before + 1);
    EXPECT_EQ(loads.back(), "p4990");
    // requests is destroyed before host, so the grid must drop its pointer first.
    host.grid.setThumbnailRequests(nullptr, nullptr);
}

TEST(ThumbnailGrid, EachCellIsAnAccessibleElement) {
    GridHost host(abcd());
    host.model.selection = {"B"};
    host.model.setData(host.model.index(4, 0), "Photo C", Qt::AccessibleTextRole);
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&host.grid);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->role(), QAccessible::List);
    ASSERT_EQ(grid->childCount(), 8);
    QAccessibleInterface* b = grid->child(1);
    EXPECT_EQ(b->text(QAccessible::Name), "B");
    EXPECT_EQ(grid->child(4)->text(QAccessible::Name), "Photo C");  // the label role wins
    EXPECT_TRUE(b->state().selected);
    EXPECT_FALSE(grid->child(0)->state().selected);
    EXPECT_EQ(b->parent(), grid);
    EXPECT_EQ(grid->indexOfChild(b), 1);
    // Accessible rectangles are in screen coordinates, cells in viewport ones.
    EXPECT_EQ(b->rect().center(), host.viewport()->mapToGlobal(host.cell(1).center()));

    // Pressing the element presses the cell; the host may offer actions of its own.
    b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(host.cellPresses, (std::vector<std::pair<int, int>>{{1, 1}}));
    QStringList performed;
    host.grid.setAccessibleActions([](const QModelIndex&) { return QStringList{"Open"}; },
                                   [&](const QModelIndex& index, const QString& name) {
                                       performed << name + " " + index.data().toString();
                                   });
    // The same element object answers with the host's action names from now on.
    EXPECT_EQ(b->actionInterface()->actionNames(), QStringList{"Open"});
    b->actionInterface()->doAction("Open");
    EXPECT_EQ(performed, QStringList{"Open B"});
}

// A host's header buttons: one at the right end of every header but the second's.
struct StandInHeaderButtons : vodaz::SectionHeaderButtons {
    std::vector<int> presses;
    QRect headerButtonRect(int section, int width) const override {
        // An empty rectangle says the section has no button. At 350 wide the others start at x
        // 290, counted from the header's own corner.
        return section == 1 ? QRect() : QRect(width - 60, 5, 50, 20);
    }
    QString headerButtonName(int section) const override { return QString("Button %1").arg(section); }
    void pressHeaderButton(int section) override { presses.push_back(section); }
};

TEST(ThumbnailGrid, HeaderButtonsOnScreenFollowTheCellsAsAccessibleButtons) {
    // Three columns, three sections; 200 points show one header at a time.
    GridHost host(names(4, "a") + names(9, "b") + names(9, "c"), {350, 200}, squareMetrics(30));
    host.grid.setSections({4, 9, 9});
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&host.grid);
    ASSERT_TRUE(grid);
    // Without a host's buttons the headers add nothing: the cells alone, as before.
    const auto global = [&](QRect rect) { return QRect(host.viewport()->mapToGlobal(rect.topLeft()), rect.size()); };
    const auto headerTop = [&](int section) {
        return int(host.grid.geometry().headerRect(section).minY() - host.grid.scrollY());
    };
    const QPoint onButton = global(QRect(300, headerTop(0) + 10, 1, 1)).topLeft();
    // 4 + 9 + 9 cells take the indexes 0 to 21, so 22 is the first free one.
    ASSERT_EQ(grid->childCount(), 22);
    EXPECT_EQ(grid->child(22), nullptr);
    EXPECT_EQ(grid->childAt(onButton.x(), onButton.y()), nullptr);

    StandInHeaderButtons buttons;
    host.grid.setHeaderButtons(&buttons);
    ASSERT_EQ(grid->childCount(), 23);
    QAccessibleInterface* first = grid->child(22);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->role(), QAccessible::Button);
    EXPECT_EQ(first->text(QAccessible::Name), "Button 0");
    EXPECT_EQ(first->parent(), grid);
    EXPECT_EQ(grid->indexOfChild(first), 22);
    EXPECT_EQ(first->rect(), global(QRect(290, headerTop(0) + 5, 50, 20)));
    EXPECT_EQ(grid->childAt(onButton.x(), onButton.y()), first);
    first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(buttons.presses, std::vector<int>{0});
    EXPECT_TRUE(host.cellPresses.empty());

    // The second section pinned, which offers none, and the third's header below it.
    host.grid.scrollToY(host.grid.geometry().headerRect(2).minY() - 100);
    ASSERT_EQ(grid->childCount(), 23);
    QAccessibleInterface* third = grid->child(22);
    EXPECT_EQ(third->text(QAccessible::Name), "Button 2");
    EXPECT_EQ(third->rect(), global(QRect(290, 105, 50, 20)));
    // The old interface stays usable for a section that has left the screen, but is no longer a
    // child.
    EXPECT_TRUE(first->state().offscreen);
    EXPECT_EQ(grid->indexOfChild(first), -1);

    // The third pinned at the top: its button goes with it.
    host.grid.scrollToY(host.grid.geometry().headerRect(2).minY() + 40);
    ASSERT_EQ(grid->childCount(), 23);
    // The same object as before: an element belongs to its section, not to its place on screen.
    EXPECT_EQ(grid->child(22), third);
    EXPECT_EQ(third->rect(), global(QRect(290, 5, 50, 20)));
    third->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(buttons.presses, (std::vector<int>{0, 2}));
    host.grid.setHeaderButtons(nullptr);
    EXPECT_EQ(grid->childCount(), 22);
}

TEST(ThumbnailGrid, ABandNearTheBottomScrollsOnTheClock) {
    GridHost host(names(400), {460, 300});
    // Time moves only through advance(), which makes the scroll rounds countable.
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    host.grid.setMarquee(&host.marquee, clock);
    const QRect first = host.cell(0);
    host.press({first.left() - 4, first.top() + 4});
    host.move({first.center().x(), 290});  // 10 points above the bottom: 18 a round
    clock->advance(std::chrono::milliseconds(0));
    EXPECT_EQ(host.grid.scrollY(), 18);
    // Nine more rounds 16 milliseconds apart: 10 x 18 = 180.
    clock->advance(std::chrono::milliseconds(16 * 9));
    EXPECT_EQ(host.grid.scrollY(), 180);
    // The band grew with the content: column 0 of every row down to the pointer.
    EXPECT_EQ(host.selected().size(), std::size_t((180 + 290 - 10) / 110 + 1));
    host.release({first.center().x(), 290});
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_EQ(host.grid.scrollY(), 180);
    // Nothing is left waiting after the release, so no later round can scroll.
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST(ThumbnailGrid, ScrollingInStepsShowsWhatAFreshPaintShows) {
    for (double header : {0.0, 30.0}) {
        GridHost host(names(60), {350, 260}, squareMetrics(header));
        host.grid.setSections({25, 35});
        host.grid.setHeaderPainter([](QPainter& painter, const QRect& rect, int section) {
            painter.drawText(rect, Qt::AlignCenter, QString("Section %1").arg(section));
        });
        QApplication::processEvents();
        // Steps of 7 to 11 points, 540 in all, stay short of the end, so each one scrolls.
        for (int step = 0; step < 60; ++step) {
            host.grid.scrollToY(host.grid.scrollY() + 7 + step % 5);
            // Paints each step on screen before the next; without it the steps could merge into
            // one repaint.
            QApplication::processEvents();
        }
        QScreen* screen = host.grid.screen();
        // The pixels the window has gathered through the steps, against grab() below, which paints
        // all anew. One shared format leaves only the colours to compare.
        const QImage onScreen = screen->grabWindow(host.grid.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = host.grid.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(onScreen.size(), fresh.size());
        EXPECT_TRUE(onScreen == fresh) << "header " << header;
        if (header > 0) onScreen.save(QCoreApplication::applicationDirPath() + "/../screenshots/grid-scrolled-in-steps.png");
    }
}

TEST(ThumbnailGrid, TheHostsKeyHandlerComesFirst) {
    GridHost host(abcd());
    QStringList seen;
    host.grid.setKeyHandler([&](QKeyEvent* event) {
        seen << QKeySequence(event->key()).toString();
        // True marks the key as handled, so Return stops here and Right goes on.
        return event->key() == Qt::Key_Return;
    });
    host.grid.setFocus();
    QTest::keyClick(&host.grid, Qt::Key_Return);
    QTest::keyClick(&host.grid, Qt::Key_Right);
    EXPECT_EQ(seen, (QStringList{"Return", "Right"}));
    // What the host leaves goes to the view: the arrow moved the current cell.
    EXPECT_TRUE(host.grid.currentIndex().isValid());
}
