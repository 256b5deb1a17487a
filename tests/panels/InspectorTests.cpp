// The inspector in a plain window on a real session: tabs and expanded panels kept in the
// settings, reveals for canvas tools with their scrolling, and the inert form while loading.

#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTabBar>
#include <QToolButton>

#include "PanelTestSupport.h"
#include "VodazVivo/panels/CollapsibleSection.h"
#include "VodazVivo/panels/InspectorView.h"
#include "VodazVivo/panels/LightSection.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/settings/SettingsStore.h"

namespace panels_tests {
namespace {

using vodaz::EditorTool;
using vodaz::InspectorPanel;
using vodaz::InspectorState;
using vodaz::InspectorTab;
using vodaz::InspectorView;

// Checks that the inspector's tabs, expanded panels and scrolling agree with the settings and the
// session's tool. Tests open a view on a loaded or still loading session, act through clicks, tool
// changes or writes to the settings store, and compare the widgets with the text read straight
// from QSettings. Reveals on the Adjust tab scroll with an animation, so the position is read only
// after waiting for it to stop. A key that was never written reads here as an empty string.
QString stored(const char* key) { return QSettings().value(key).toString(); }

// Lists the expanded panels in the order of the enum, not of the stored text, and checks on the
// way that section, view and body agree. Call it with the Adjust tab showing: on another tab the
// form is hidden, so an expanded section's body would not count as visible.
std::vector<InspectorPanel> shownExpanded(const InspectorView& view) {
    std::vector<InspectorPanel> expanded;
    for (const auto panel : veldra::allCases<InspectorPanel>()) {
        const auto* section = view.section(panel);
        EXPECT_EQ(section->isExpanded(), view.isExpanded(panel));
        EXPECT_EQ(section->body()->isVisible(), section->isExpanded());
        if (section->isExpanded()) expanded.push_back(panel);
    }
    return expanded;
}

TEST(InspectorState, ReadingAndWritingTheExpandedPanels) {
    using P = InspectorPanel;
    struct Case {
        QString storage;
        std::vector<P> expanded;
        P toggled;
        bool expand;
        QString written;
    };
    // Names match exactly, so "Light" and " light" expand nothing. Writing drops empty and
    // repeated entries, keeps unknown names and sorts by character code: "masks,zoom,masks,," with
    // detail added becomes "detail,masks,zoom", and "Light" comes before "optics" for its capital.
    const Case cases[] = {
        {"smart,light,color", {P::smart, P::light, P::color}, P::light, false, "color,smart"},
        {"color,smart", {P::smart, P::color}, P::info, true, "color,info,smart"},
        {"smart,light,color", {P::smart, P::light, P::color}, P::light, true, "color,light,smart"},
        {"light,,masks", {P::light, P::masks}, P::raw, false, "light,masks"},
        {"Light", {}, P::optics, true, "Light,optics"},
        {"", {}, P::toneCurve, true, "toneCurve"},
        {"masks,zoom,masks,,", {P::masks}, P::detail, true, "detail,masks,zoom"},
        {" light", {}, P::light, false, " light"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storage.toStdString());
        std::vector<P> expanded;
        for (const auto panel : veldra::allCases<P>())
            if (InspectorState::isExpanded(c.storage, panel)) expanded.push_back(panel);
        EXPECT_EQ(expanded, c.expanded);
        EXPECT_EQ(InspectorState::withExpanded(c.storage, c.toggled, c.expand), c.written);
    }
}

class InspectorTest : public PanelTest {
protected:
    // With `loaded` false the session is only made, not loaded, and the test can finish the
    // loading itself later.
    void open(bool loaded = true) {
        session = loaded ? loadedSession() : makeSession(session_tests::bitmapCapabilities());
        view = std::make_unique<InspectorView>(session, nullptr);
        show(*view, {320, 520});
    }
    // The view goes before the session it shows. A session still loading has its reads finished
    // before the base class tears down; the null check covers a test that never called open.
    void TearDown() override {
        view.reset();
        if (session && !session->isLoaded()) finishReads();
        PanelTest::TearDown();
    }
    int scrollPosition() const { return view->form()->verticalScrollBar()->value(); }
    // Where the section sits at the top of the form, as far as the form scrolls.
    int topOf(InspectorPanel panel) const {
        // A section near the end cannot reach the top. At y 900 with a scroll maximum of 700, the
        // expected position is 700.
        return std::min(view->section(panel)->y(), view->form()->verticalScrollBar()->maximum());
    }
    // Runs the event loop until the animation stops. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    void waitForScrolling() const {
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->scrollAnimation()->state() == QAbstractAnimation::Stopped; }));
    }

    std::shared_ptr<vodaz::EditorSession> session;
    std::unique_ptr<InspectorView> view;
};

TEST_F(InspectorTest, FirstRunShowsTheAdjustTabWithThreePanelsExpanded) {
    open();
    EXPECT_EQ(view->state().tab(), InspectorTab::adjust);
    EXPECT_EQ(view->tabBar()->currentIndex(), 0);
    EXPECT_EQ(view->tabBar()->tabText(0), "Adjust");
    EXPECT_EQ(view->tabBar()->tabText(2), "History");
    EXPECT_EQ(view->tabBar()->accessibleName(), "Inspector");
    EXPECT_EQ(shownExpanded(*view), (std::vector{InspectorPanel::smart, InspectorPanel::light, InspectorPanel::color}));
    EXPECT_EQ(view->section(InspectorPanel::raw)->header()->text(), "RAW Engine");
    EXPECT_FALSE(QSettings().contains("InspectorTab")) << "nothing written by reading";
    EXPECT_FALSE(QSettings().contains("ExpandedPanels"));
    saveScreenshot(*view, "inspector-first-run");

    // The user collapses Light and expands Info by their headers.
    QTest::mouseClick(view->section(InspectorPanel::light)->header(), Qt::LeftButton);
    // The key did not exist before this click: the change starts from the default three panels and
    // writes the whole remaining set, sorted.
    EXPECT_EQ(stored("ExpandedPanels"), "color,smart");
    QTest::mouseClick(view->section(InspectorPanel::info)->header(), Qt::LeftButton);
    EXPECT_EQ(stored("ExpandedPanels"), "color,info,smart");
    EXPECT_EQ(shownExpanded(*view), (std::vector{InspectorPanel::smart, InspectorPanel::color, InspectorPanel::info}));

    QTest::mouseClick(view->tabBar(), Qt::LeftButton, {}, view->tabBar()->tabRect(2).center());
    EXPECT_EQ(stored("InspectorTab"), "history");
    EXPECT_FALSE(view->form()->isVisible());
}

TEST_F(InspectorTest, StoredSettingsAreReadAsWrittenAndFollowedAtOnce) {
    // Written before open so that the new view finds them. "Presets" with a capital is no known
    // tab name.
    QSettings().setValue("InspectorTab", "Presets");
    QSettings().setValue("ExpandedPanels", "light,,masks");
    open();
    EXPECT_EQ(view->state().tab(), InspectorTab::adjust) << "an unknown tab reads as Adjust";
    EXPECT_EQ(shownExpanded(*view), (std::vector{InspectorPanel::light, InspectorPanel::masks}));

    // A write from elsewhere (the agents' view tool) shows at once.
    auto& store = platform::settings::SettingsStore::shared();
    // Written through the shared store rather than a separate QSettings object, and the open view
    // follows without the event loop running.
    store.setValue("InspectorTab", "presets");
    EXPECT_EQ(view->tabBar()->currentIndex(), 1);
    EXPECT_TRUE(view->tabContent(InspectorTab::presets)->isVisible());
    store.setValue("ExpandedPanels", "Light");
    EXPECT_TRUE(shownExpanded(*view).empty());
    view->setExpanded(InspectorPanel::optics, true);
    // "Light" expands no panel but is kept when another panel is added, so a name this view
    // doesn't know survives its writes.
    EXPECT_EQ(stored("ExpandedPanels"), "Light,optics");
}

TEST_F(InspectorTest, ToolsRevealTheirPanels) {
    open();
    // The mask tool on the Adjust tab: Masks expanded and scrolled to the top, animated.
    session->setTool(EditorTool::mask);
    EXPECT_TRUE(view->isExpanded(InspectorPanel::masks));
    EXPECT_EQ(view->state().revealedPanel(), InspectorPanel::masks);
    EXPECT_EQ(view->scrollAnimation()->state(), QAbstractAnimation::Running);
    waitForScrolling();
    // Without this check a form that doesn't scroll at all would pass the next line with 0 on both
    // sides.
    EXPECT_GT(scrollPosition(), 0);
    EXPECT_EQ(scrollPosition(), topOf(InspectorPanel::masks)) << "as far towards the top as the form scrolls";

    // From crop straight to mask: Geometry first, then Masks again.
    session->setTool(EditorTool::crop);
    waitForScrolling();
    EXPECT_EQ(scrollPosition(), topOf(InspectorPanel::geometry));
    // Masks stays expanded from the earlier reveal: a reveal adds its panel and collapses no
    // other.
    EXPECT_EQ(stored("ExpandedPanels"), "color,geometry,light,masks,smart");

    // Ending the tool changes nothing; the same tool again reveals again.
    view->form()->verticalScrollBar()->setValue(0);
    // Going through no tool makes the next choice of crop a change again, and so a new reveal.
    session->setTool(EditorTool::none);
    EXPECT_EQ(view->state().revealedPanel(), std::nullopt);
    EXPECT_EQ(scrollPosition(), 0);
    EXPECT_TRUE(view->isExpanded(InspectorPanel::geometry));
    session->setTool(EditorTool::crop);
    waitForScrolling();
    EXPECT_EQ(scrollPosition(), topOf(InspectorPanel::geometry));

    // The crop tool chosen on the History tab: Adjust chosen and stored, Geometry at the top at once.
    session->setTool(EditorTool::none);
    QTest::mouseClick(view->tabBar(), Qt::LeftButton, {}, view->tabBar()->tabRect(2).center());
    // Collapsed while History is showing, so the tool has to choose the tab and expand the panel
    // as well as scroll.
    view->setExpanded(InspectorPanel::geometry, false);
    session->setTool(EditorTool::crop);
    EXPECT_EQ(stored("InspectorTab"), "adjust");
    EXPECT_TRUE(view->form()->isVisible());
    EXPECT_TRUE(view->isExpanded(InspectorPanel::geometry));
    EXPECT_NE(view->scrollAnimation()->state(), QAbstractAnimation::Running) << "no animation";
    // Read without waiting, since this reveal jumps straight to its place.
    EXPECT_EQ(scrollPosition(), topOf(InspectorPanel::geometry));
    EXPECT_GT(scrollPosition(), 0);

    // The white-balance picker rewrites the expanded set sorted, Light already among it, and
    // scrolls from the bottom until Light is at the very top.
    QSettings().remove("ExpandedPanels");
    // Starts at the far end, so that reaching Light means scrolling upwards.
    view->form()->verticalScrollBar()->setValue(view->form()->verticalScrollBar()->maximum());
    session->setTool(EditorTool::whiteBalancePicker);
    EXPECT_EQ(stored("ExpandedPanels"), "color,light,smart");
    waitForScrolling();
    // The scroll range reaches past Light, so topOf's limit plays no part and the position must
    // equal the section's y exactly.
    EXPECT_GT(view->form()->verticalScrollBar()->maximum(), view->section(InspectorPanel::light)->y());
    EXPECT_EQ(scrollPosition(), view->section(InspectorPanel::light)->y());
    EXPECT_GT(scrollPosition(), 0);

    // The panel's own eyedropper sets the tool, and so reveals Light too.
    session->setTool(EditorTool::none);
    view->setExpanded(InspectorPanel::light, false);
    auto* light = view->section(InspectorPanel::light)->body()->findChild<QToolButton*>();
    ASSERT_NE(light, nullptr);
    // Expanded again so that the eyedropper is on screen to take the click.
    view->setExpanded(InspectorPanel::light, true);
    QTest::mouseClick(static_cast<vodaz::LightSection*>(view->section(InspectorPanel::light)->body())->pickerButton(),
                      Qt::LeftButton);
    EXPECT_EQ(session->tool(), EditorTool::whiteBalancePicker);
    EXPECT_EQ(view->state().revealedPanel(), InspectorPanel::light);
}

TEST_F(InspectorTest, WhileLoadingTheFormIsInert) {
    open(false);
    ASSERT_FALSE(session->isLoaded());
    auto* light = static_cast<vodaz::LightSection*>(view->section(InspectorPanel::light)->body());
    // The rows are in a fixed order: temperature, tint, then exposure at index 2.
    auto& exposure = *light->sliderRows()[2];
    EXPECT_FALSE(exposure.control()->isEnabled());
    // The disabled slider must ignore this drag; the exposure still being 0 below proves it.
    drag(*exposure.control(), 0, 2);
    QTest::mouseClick(view->section(InspectorPanel::info)->header(), Qt::LeftButton);
    EXPECT_FALSE(QSettings().contains("ExpandedPanels"));
    EXPECT_EQ(session->recipe().light.exposure, 0);
    saveScreenshot(*view, "inspector-loading");

    // The tabs and the histogram block still respond.
    EXPECT_TRUE(view->tabBar()->isEnabled());
    EXPECT_TRUE(view->histogramSlot()->isEnabled());
    QTest::mouseClick(view->tabBar(), Qt::LeftButton, {}, view->tabBar()->tabRect(1).center());
    EXPECT_EQ(stored("InspectorTab"), "presets");
    // Back to Adjust, so that the form is showing when the photo arrives.
    QTest::mouseClick(view->tabBar(), Qt::LeftButton, {}, view->tabBar()->tabRect(0).center());

    load(*session);
    // The reference taken before loading is still good: the same row is enabled in place, not
    // replaced by a new one.
    EXPECT_TRUE(exposure.control()->isEnabled());
    settle(*session);
}

} // namespace
} // namespace panels_tests
