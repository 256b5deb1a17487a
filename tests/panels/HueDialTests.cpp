// The hue dial as a host sees it: a bound hue, the begin and commit calls with their labels,
// driven through the real wheel and field with mouse and key events on a manual clock.

#include <QAccessible>
#include <QLineEdit>

#include "PanelTestSupport.h"
#include "VodazVivo/panels/HueDialView.h"

namespace panels_tests {
namespace {

using vodaz::HueDial;
using vodaz::HueDialView;

// Builds a HueDialView whose host is the fixture itself: the binding reads and writes `hue`, and
// the callbacks count begins and collect commit labels. Tests send events to the view's wheel and
// field, then compare what was recorded. Key runs commit by the manual clock, so a test advances
// `clock` before it expects their label. The records carry on from one dial to the next; tests
// that build or reuse a dial clear what they are about to check.
class HueDialTest : public PanelTest {
protected:
    // Sets `hue` first, because the binding's getter reads it from the fixture. The callbacks
    // capture `this`, so the returned view must not outlive the test.
    std::unique_ptr<HueDialView> makeDial(double start, double strength = 1,
                                          std::optional<QString> context = std::nullopt) {
        hue = start;
        auto view = std::make_unique<HueDialView>(
            "Hue", HueDial::Binding{[this] { return hue; }, [this](double v) { writes.push_back(hue = v); }},
            strength, std::move(context), [this] { ++begins; }, [this](const std::string& l) { labels.push_back(l); },
            clock);
        show(*view, {200, 90});
        return view;
    }
    void key(HueDialView& view, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        view.wheel()->setFocus();
        QTest::keyClick(view.wheel(), key, modifiers);
    }
    // Selecting everything first makes the typed text replace the old number; Return then submits
    // it.
    void typeValue(HueDialView& view, const QString& text) {
        view.field()->setFocus();
        view.field()->selectAll();
        QTest::keyClicks(view.field(), text);
        QTest::keyClick(view.field(), Qt::Key_Return);
    }
    // A point in wheel coordinates, counted counter-clockwise from the right. The sine is
    // subtracted because widget y grows downwards: 90° at distance 30 gives (r, r - 30).
    static QPointF direction(double degrees, double distance = 30) {
        const double r = HueDial::wheelSize / 2;
        const double a = degrees * std::numbers::pi / 180;
        return {r + distance * std::cos(a), r - distance * std::sin(a)};
    }

    double hue = 0;
    std::vector<double> writes;
    int begins = 0;
    std::vector<std::string> labels;
};

TEST_F(HueDialTest, ArrowKeysStepOverTheSeamAndARunCommitsOnceAfterItsLastKey) {
    struct Case {
        double start;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double expected;
    };
    // A plain arrow moves by 1 and Shift by 10, wrapping at the seam: 355 + 10 = 365 becomes 5,
    // and 3 - 10 = -7 becomes 353.
    const Case cases[] = {
        {355, Qt::Key_Right, Qt::ShiftModifier, 5},
        {3, Qt::Key_Left, Qt::ShiftModifier, 353},
        {0, Qt::Key_Left, {}, 359},
        {90, Qt::Key_Up, {}, 91},
        {90, Qt::Key_Down, Qt::ShiftModifier, 80},
    };
    for (const auto& c : cases) {
        auto view = makeDial(c.start);
        labels.clear();
        key(*view, c.key, c.modifiers);
        EXPECT_EQ(hue, c.expected) << c.start;
        clock->advance(HueDial::keyCommitDelay);
        EXPECT_EQ(labels.size(), 1u) << c.start;
    }

    auto view = makeDial(10);
    begins = 0;
    labels.clear();
    writes.clear();
    // The presses lie 300 ms apart, less than the 600 ms delay, so each one prolongs the same run
    // and only the first counts as a begin.
    for (int i = 0; i < 3; ++i) {
        if (i > 0) clock->advance(std::chrono::milliseconds(300));
        key(*view, Qt::Key_Right);
    }
    EXPECT_EQ(writes, (std::vector<double>{11, 12, 13}));
    EXPECT_EQ(begins, 1);
    // The delay counts from the last key: 599 ms after it, nothing is committed, though the first
    // key is already 1199 ms old.
    clock->advance(std::chrono::milliseconds(599));
    EXPECT_TRUE(labels.empty());
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(labels, std::vector<std::string>{"Hue 13°"});
    EXPECT_EQ(view->field()->text(), "13");
    EXPECT_FALSE(view->dial().isKeyAdjusting());
}

TEST_F(HueDialTest, AFractionalHueIsSteppedWholeAndLabelledByItsWholeDegrees) {
    auto view = makeDial(12.5, 1, "Shadows");
    key(*view, Qt::Key_Right);
    clock->advance(HueDial::keyCommitDelay);
    // The step keeps the fraction, 12.5 + 1 = 13.5, while the label and the spoken value show 13,
    // not 14.
    EXPECT_EQ(hue, 13.5);
    EXPECT_EQ(labels, std::vector<std::string>{"Shadows Hue 13°"});
    EXPECT_EQ(view->dial().wheelAccessibleValue(), "13 degrees");
    EXPECT_EQ(view->dial().wheelAccessibleName(), "Shadows Hue wheel");
    EXPECT_EQ(view->field()->accessibleName(), "Shadows Hue in degrees");
}

TEST_F(HueDialTest, TypedValuesAreNormalisedAtTheCommit) {
    // Order matters: "abc" is no number and leaves the 40 that "400" wrote just before, yet still
    // commits once.
    const std::pair<const char*, double> cases[] = {{"-30", 330}, {"720", 0}, {"400", 40}, {"abc", 40}};
    auto view = makeDial(40);
    for (const auto& [text, expected] : cases) {
        labels.clear();
        typeValue(*view, text);
        EXPECT_EQ(hue, expected) << text;
        EXPECT_EQ(labels.size(), 1u) << text;
        EXPECT_EQ(view->field()->text(), QString::number(expected)) << text;
    }
    EXPECT_EQ(begins, 0) << "the field begins nothing";
}

TEST_F(HueDialTest, AClickWritesTheHueUnderThePointerAndCommitsOnRelease) {
    auto view = makeDial(0);
    auto& wheel = *view->wheel();
    mouse(wheel, QEvent::MouseButtonPress, direction(120), Qt::LeftButton);
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(hue, 120);
    EXPECT_TRUE(labels.empty());
    mouse(wheel, QEvent::MouseButtonRelease, direction(120), Qt::NoButton);
    EXPECT_EQ(labels, std::vector<std::string>{"Hue 120°"});

    // A drag ending just below the 0° direction holds 360 and stores 0.
    labels.clear();
    mouse(wheel, QEvent::MouseButtonPress, direction(200), Qt::LeftButton);
    mouse(wheel, QEvent::MouseMove, direction(300), Qt::LeftButton);
    mouse(wheel, QEvent::MouseMove, direction(-0.3), Qt::LeftButton);
    // -0.3° is the same direction as 359.7°, which the wheel writes as the whole number 360. The
    // release turns it into 0 before the label is made.
    EXPECT_EQ(hue, 360);
    mouse(wheel, QEvent::MouseButtonRelease, direction(-0.3), Qt::NoButton);
    EXPECT_EQ(hue, 0);
    EXPECT_EQ(labels, std::vector<std::string>{"Hue 0°"});
    EXPECT_EQ(begins, 2);

    // Inside the square, outside the disc: nothing starts.
    writes.clear();
    mouse(wheel, QEvent::MouseButtonPress, QPointF(3, 3), Qt::LeftButton);
    // This move is over the disc, but a drag can only start with a press there, so it writes
    // nothing.
    mouse(wheel, QEvent::MouseMove, direction(90), Qt::LeftButton);
    mouse(wheel, QEvent::MouseButtonRelease, direction(90), Qt::NoButton);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(begins, 2);
    EXPECT_EQ(labels.size(), 1u);
}

TEST_F(HueDialTest, TheMarkerSitsBetweenAQuarterAndNineTenthsOfTheRadius) {
    const double r = HueDial::wheelSize / 2;
    // The fraction is 0.25 + 0.65 × strength with strength held to 0..1: 0.5 gives 0.575, while -1
    // and 2 give the two ends.
    const std::pair<double, double> cases[] = {{-1, 0.25}, {0, 0.25}, {0.5, 0.575}, {1, 0.9}, {2, 0.9}};
    for (const auto& [strength, fraction] : cases) {
        const QPointF offset = HueDial::markerOffset(90, strength, r);
        EXPECT_NEAR(offset.x(), 0, 1e-9) << strength;
        EXPECT_NEAR(offset.y(), -fraction * r, 1e-9) << strength << ": 90° is straight up";
    }
    // Under a right-to-left language the wheel keeps 0° at the right.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    auto view = makeDial(0);
    EXPECT_NEAR(view->wheel()->markerCentre().x(), r + 0.9 * r, 1e-9);
    EXPECT_LT(view->wheel()->x(), view->field()->x());
    // The layout direction belongs to the whole application, so it is put back for the tests that
    // follow.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST_F(HueDialTest, EachAssistiveStepIsItsOwnChange) {
    auto view = makeDial(358);
    QAccessible::setActive(true);
    auto* wheel = QAccessible::queryAccessibleInterface(view->wheel());
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ(wheel->text(QAccessible::Name), "Hue wheel");
    // Each action moves by 5 and commits without the clock advancing: 358 + 5 = 363 becomes 3,
    // then 8.
    wheel->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    wheel->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(hue, 8);
    EXPECT_EQ(begins, 2);
    EXPECT_EQ(labels, (std::vector<std::string>{"Hue 3°", "Hue 8°"}));
    EXPECT_EQ(wheel->text(QAccessible::Value), "8 degrees");
}

TEST_F(HueDialTest, Screenshots) {
    for (const auto& [strength, name] : {std::pair{0.0, "hue-dial-strength-0"}, std::pair{0.5, "hue-dial-strength-0.5"},
                                         std::pair{1.0, "hue-dial-strength-1"}}) {
        auto view = makeDial(120, strength);
        saveScreenshot(*view, name);
    }
}

} // namespace
} // namespace panels_tests
