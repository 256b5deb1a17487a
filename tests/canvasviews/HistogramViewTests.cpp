// The histogram's rules and the view offscreen: shares, clipping toggles and tooltips, the
// chart's scale, and tone-zone drags driven by real mouse events.

#include "CanvasTestSupport.h"

#include <QLabel>

#include "VodazVivo/canvas/views/HistogramView.h"

namespace canvas_tests {
namespace {

using Zone = veldra::HistogramToneZone;
using vodaz::ClipKind;
using vodaz::HistogramView;
namespace histogram = vodaz::histogram;

// A histogram with a bell of counts in the middle bins and piles in both end bins.
tessaly::Histogram sample(double shadows = 0.004, double highlights = 0.0123) {
    // The numbers are chosen to be checked by hand. At bin 128 x is 0, so red peaks at 1000 + 50 =
    // 1050, the highest count outside the end bins. At bin 255 the bell has fallen below 1, which
    // leaves exactly 50.
    tessaly::Histogram h;
    for (int i = 0; i < tessaly::Histogram::binCount; ++i) {
        const double x = (i - 128) / 40.0;
        h.red[i] = std::uint32_t(1000 * std::exp(-x * x) + 50);
        h.green[i] = std::uint32_t(800 * std::exp(-(x - 0.5) * (x - 0.5)) + 50);
        h.blue[i] = std::uint32_t(600 * std::exp(-(x + 0.7) * (x + 0.7)) + 50);
        h.luminance[i] = std::uint32_t(900 * std::exp(-x * x) + 50);
    }
    // Each pile sits in one end bin of one channel and is far taller than the bells, so a scale
    // that counted the end bins would come out at 100000.
    h.red[0] = h.luminance[255] = 100000;
    // The shares are set directly and not worked out from the bins, so a test can pick a share
    // without touching the curve.
    h.shadowClipping = shadows;
    h.highlightClipping = highlights;
    h.pixelCount = 200000;
    return h;
}

// The view's callbacks capture this fixture, so a view must not outlive it. Each test holds its
// view in a local pointer, which is gone before the fixture is.
class HistogramViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    // With the default width of 250 a move of 50 points is a fraction of 0.2. The events are
    // processed after the show so that the layout is done before a test reads geometry or aims the
    // mouse.
    std::unique_ptr<HistogramView> makeView(int width = 250) {
        auto view = std::make_unique<HistogramView>(
            HistogramView::ClippingBinding{[this] { return clipping; },
                                           [this](vodaz::ClippingSettings value) { clipping = value; }},
            HistogramView::Callbacks{
                [this](Zone zone) { calls.push_back("begin " + veldra::id(zone)); },
                [this](Zone zone, double fraction) {
                    calls.push_back("change " + veldra::id(zone));
                    fractions.push_back(fraction);
                },
                [this](Zone zone) { calls.push_back("end " + veldra::id(zone)); }});
        view->resize(width, 130);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }

    // This takes the place of a session: the binding's getter and setter both work on it, so a
    // test sees what a toggle wrote by reading it.
    vodaz::ClippingSettings clipping;
    std::vector<std::string> calls;
    // Holds one entry for each "change" in calls, in the same order.
    std::vector<double> fractions;
};

TEST(HistogramRules, SharesUseOneDecimalAndTheLocalesSeparatorAndPercentSign) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(histogram::formatShare(0.0123, english), "1.2%");
    // A share that is not zero may still read as zero: 0.00049 is 0.049 percent, which rounds down
    // to 0.0.
    EXPECT_EQ(histogram::formatShare(0.00049, english), "0.0%");
    EXPECT_EQ(histogram::formatShare(0.004, english), "0.4%");
    EXPECT_EQ(histogram::formatShare(0.0123, german), "1,2%");
}

TEST(HistogramRules, ClippingIsMoreThanATenthOfAPercentAndNamedInTheTooltip) {
    EXPECT_FALSE(histogram::isClipping(std::nullopt, ClipKind::shadows));
    // The limit itself does not count as clipping: 0.001 is exactly a tenth of a percent and stays
    // false, while 0.0011 is above it.
    EXPECT_FALSE(histogram::isClipping(sample(0.001, 0), ClipKind::shadows));
    EXPECT_TRUE(histogram::isClipping(sample(0.0011, 0), ClipKind::shadows));
    EXPECT_FALSE(histogram::isClipping(sample(0.0011, 0), ClipKind::highlights));
    // The verb says what a click would do, so a display that is on reads "Hide". The words in
    // brackets appear only when there is clipping.
    EXPECT_EQ(histogram::indicatorTooltip(ClipKind::shadows, true, true), "Hide shadow clipping (clipping detected)");
    EXPECT_EQ(histogram::indicatorTooltip(ClipKind::highlights, false, false), "Show highlight clipping");
    EXPECT_EQ(histogram::chartAccessibilityValue(std::nullopt, QLocale::c()), "No data");
}

TEST(HistogramRules, TheScaleLeavesOutTheEndBinsWhichAreCutOffAtTheTop) {
    const auto h = sample();
    const double maximum = histogram::scaleMaximum(h);
    EXPECT_EQ(maximum, 1050) << "the red peak, not the piles in the end bins";
    const auto path = histogram::areaPath(h.red, 255, 100, maximum);
    // The path starts on the baseline, then bin i is point i + 1, and it returns to the baseline
    // at index 257. A width of 255 puts bin i at x = i, which keeps the expected points whole.
    ASSERT_EQ(path.size(), 256 + 3);
    EXPECT_EQ(path.front(), QPointF(0, 100));
    EXPECT_EQ(path[1], QPointF(0, 0)) << "the pile is cut off at the top";
    EXPECT_EQ(path[129], QPointF(128, 0)) << "the peak reaches the top";
    // Bin 255 holds 50 in red, so it rises 100 * 50 / 1050, about 4.76, above the baseline.
    EXPECT_EQ(path[256], QPointF(255, 100 - 100 * 50.0 / 1050));
    EXPECT_EQ(path[257], QPointF(255, 100));
    // An empty histogram gives 1 and not 0, so the heights can still be divided by it.
    EXPECT_EQ(histogram::scaleMaximum(tessaly::Histogram::empty()), 1);
}

TEST(HistogramRules, ZonesAndDragsWaitForAWidthAndADragKeepsItsZone) {
    std::vector<std::string> calls;
    vodaz::HistogramInteraction interaction({[&](Zone z) { calls.push_back("begin " + veldra::id(z)); },
                                             [&](Zone z, double) { calls.push_back("change " + veldra::id(z)); },
                                             [&](Zone z) { calls.push_back("end " + veldra::id(z)); }});
    interaction.hover(10);
    interaction.dragChanged(10, 5);
    EXPECT_EQ(interaction.hoverZone(), std::nullopt);
    EXPECT_TRUE(calls.empty()) << "no width, no callbacks";
    interaction.dragEnded();
    EXPECT_TRUE(calls.empty());

    // With a width of 200 the zone borders fall on whole points: 20 / 200 is 0.1 and 180 / 200 is
    // 0.9. Both belong to the zone on their right.
    interaction.setWidth(200);
    interaction.hover(20);
    EXPECT_EQ(interaction.hoverZone(), Zone::shadows) << "exactly 0.1 W is shadows";
    interaction.hover(180);
    EXPECT_EQ(interaction.hoverZone(), Zone::whites) << "0.9 W is whites";
    interaction.hover(std::nullopt);
    EXPECT_EQ(interaction.shownZone(), std::nullopt);
}

TEST_F(HistogramViewTest, ADragReportsItsTranslationOverTheWidthAndKeepsItsZone) {
    auto view = makeView(250);
    auto* chart = view->chart();
    ASSERT_EQ(chart->width(), 250);
    // 0.3 W is shadows; the drag goes past 0.9 W and back left of its start.
    QTest::mousePress(chart, Qt::LeftButton, {}, {75, 50});
    QTest::mouseMove(chart, {76, 50}); // under 2 points: nothing yet
    EXPECT_TRUE(calls.empty());
    QTest::mouseMove(chart, {125, 50});
    QTest::mouseMove(chart, {240, 50});
    // The pointer is at 240 / 250 = 0.96, in the whites, but the zone under the press stays in
    // charge until the release.
    EXPECT_EQ(view->interaction().shownZone(), Zone::shadows);
    QTest::mouseMove(chart, {25, 50});
    QTest::mouseRelease(chart, Qt::LeftButton, {}, {25, 50});
    // The begin waits for the first move that counts, and the release adds an end but no further
    // change.
    EXPECT_EQ(calls, (std::vector<std::string>{"begin shadows", "change shadows", "change shadows", "change shadows",
                                               "end shadows"}));
    ASSERT_EQ(fractions.size(), 3u);
    // Fractions are measured from the press and not from the previous move: (125 - 75) / 250 is
    // 0.2, and the last one is (25 - 75) / 250 = -0.2.
    EXPECT_DOUBLE_EQ(fractions[0], 0.2);
    EXPECT_DOUBLE_EQ(fractions[1], 165.0 / 250);
    EXPECT_DOUBLE_EQ(fractions[2], -0.2);
    EXPECT_EQ(view->interaction().dragZone(), std::nullopt);
}

TEST_F(HistogramViewTest, TogglesFlipTheClippingDisplayAndNameWhatTheyWouldDo) {
    auto view = makeView();
    // Two percent in the shadows and none in the highlights, so only one indicator may report
    // clipping.
    view->setHistogram(sample(0.02, 0));
    auto* shadows = view->shadowsIndicator();
    EXPECT_TRUE(shadows->isClipping());
    EXPECT_FALSE(view->highlightsIndicator()->isClipping());
    EXPECT_EQ(shadows->toolTip(), "Show shadow clipping (clipping detected)");
    QTest::mouseClick(shadows, Qt::LeftButton);
    EXPECT_TRUE(clipping.showShadows);
    EXPECT_FALSE(clipping.showHighlights);
    // The click went through the binding, and the tooltip must follow the new value without a new
    // histogram being set.
    EXPECT_EQ(shadows->toolTip(), "Hide shadow clipping (clipping detected)");
    EXPECT_EQ(shadows->accessibleDescription(), "Clipping detected");
    QTest::mouseClick(view->highlightsIndicator(), Qt::LeftButton);
    EXPECT_TRUE(clipping.showHighlights);
}

TEST_F(HistogramViewTest, ScreenshotsWithAndWithoutDataAndSharesLeftToRight) {
    auto view = makeView(260);
    // Fixes the decimal separator, so the expected texts do not depend on the machine's locale.
    view->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(view->chart()->accessibleDescription(), "No data");
    saveScreenshot(*view, "histogram-no-data");
    const int emptyHeight = view->shadowShare()->height();

    view->setHistogram(sample());
    EXPECT_EQ(view->shadowShare()->text(), "Shadows 0.4%");
    EXPECT_EQ(view->highlightShare()->text(), "Highlights 1.2%");
    EXPECT_EQ(view->chart()->accessibleDescription(), "Highlight clipping 1.2%, shadow clipping 0.4%");
    EXPECT_EQ(view->shadowShare()->height(), emptyHeight) << "the row keeps its height";
    // Hover over the highlights zone shows its band and title.
    QTest::mouseMove(view->chart(), {200, 40});
    saveScreenshot(*view, "histogram-data");

    // The chart's dark end stays on the left in a right-to-left layout, so the shares and
    // indicators must not be mirrored away from it.
    view->setLayoutDirection(Qt::RightToLeft);
    QCoreApplication::processEvents();
    EXPECT_LT(view->shadowShare()->x(), view->highlightShare()->x());
    EXPECT_LT(view->shadowsIndicator()->x(), view->highlightsIndicator()->x());
}

} // namespace
} // namespace canvas_tests

namespace canvas_tests {
namespace {

// Over a real session: the preview's histogram shows, the toggles write the session's clipping
// (which asks for a preview), and a drag becomes one history step.
TEST_F(CanvasTest, TheHistogramOfASessionFollowsItAndDragsItsToneZones) {
    auto session = loadedSession();
    std::unique_ptr<vodaz::HistogramView> view(vodaz::HistogramView::forSession(session));
    view->resize(250, 130);
    view->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(session->histogram().has_value());
    EXPECT_EQ(view->histogram(), session->histogram());

    QTest::mouseClick(view->highlightsIndicator(), Qt::LeftButton);
    EXPECT_TRUE(session->clipping().showHighlights);
    // The other direction: a change made in the session itself must reach the view's toggle.
    auto clipping = session->clipping();
    clipping.showShadows = true;
    session->setClipping(clipping);
    EXPECT_TRUE(view->shadowsIndicator()->isChecked());

    const auto steps = session->history().entries().size();
    auto* chart = view->chart();
    QTest::mousePress(chart, Qt::LeftButton, {}, {125, 50}); // exposure
    QTest::mouseMove(chart, {150, 50});
    QTest::mouseRelease(chart, Qt::LeftButton, {}, {150, 50});
    // The move is 25 of 250 points, a tenth, so the whole width stands for 4 EV.
    EXPECT_DOUBLE_EQ(session->recipe().light.exposure, 0.4) << "a tenth of the width is 0.4 EV";
    EXPECT_EQ(session->history().entries().size(), steps + 1);
    settle(*session);
}

} // namespace
} // namespace canvas_tests
