// The Geometry panel on a real session of a 3:2 photo: the aspect picker and the custom ratio,
// turns, the reset button's state, the crop switch and automatic straightening.

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "PanelTestSupport.h"
#include "VodazVivo/pointcolor-masks/GeometrySection.h"
#include "VodazVivo/session/EditorSession.h"

namespace panels_tests {
namespace {

using vodaz::EditorTool;
using vodaz::GeometrySection;
using veldra::NormalizedRect;

class GeometrySectionTest : public PanelTest {
protected:
    // Builds the session by hand because the services must be passed when it is made. The photo is
    // 600 by 400, and all expected crops below follow from that 3:2 shape. The panel is created
    // only after loading has settled.
    void open(vodaz::EditorSession::Services services = {}) {
        session = makeSession(session_tests::bitmapCapabilities({600, 400}), std::nullopt, nullptr, std::move(services));
        load(*session);
        settle(*session);
        panel = std::make_unique<GeometrySection>(session);
        show(*panel);
    }
    void TearDown() override {
        panel.reset();
        PanelTest::TearDown();
    }
    QStringList items() const {
        QStringList texts;
        for (int i = 0; i < panel->aspectPicker()->count(); ++i) texts << panel->aspectPicker()->itemText(i);
        return texts;
    }
    // Opens the picker's list and clicks the item with the text.
    void choose(const QString& text) const {
        auto* picker = panel->aspectPicker();
        const int index = picker->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        picker->showPopup();
        auto* list = picker->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(index, 0)).center());
        ASSERT_FALSE(list->window()->isVisible());
    }
    void applyCustom(const QString& width, const QString& height) const {
        for (auto [field, text] : {std::pair{panel->widthField(), width}, std::pair{panel->heightField(), height}}) {
            field->setFocus();
            // Selects the old text so that the typed one replaces it; otherwise the digits would
            // be added to what the field already holds.
            field->selectAll();
            QTest::keyClicks(field, text);
        }
        QTest::mouseClick(panel->applyCustomButton(), Qt::LeftButton);
    }
    // On the switch's box: the row is wider than what takes clicks.
    void toggleSwitch() const {
        QTest::mouseClick(panel->cropSwitch(), Qt::LeftButton, {}, QPoint(6, panel->cropSwitch()->height() / 2));
    }
    // Button 0 is "Rotate Left", 1 turns the other way, 2 flips horizontally and 3 vertically.
    void click(int turnButton) const { QTest::mouseClick(panel->turnButtons()[std::size_t(turnButton)], Qt::LeftButton); }
    // Fractions such as 1/6 have no exact binary form, so the sides are compared with a tiny
    // tolerance.
    static void expectCrop(const NormalizedRect& crop, NormalizedRect expected) {
        EXPECT_NEAR(crop.x, expected.x, 1e-12);
        EXPECT_NEAR(crop.y, expected.y, 1e-12);
        EXPECT_NEAR(crop.width, expected.width, 1e-12);
        EXPECT_NEAR(crop.height, expected.height, 1e-12);
    }
    const veldra::Geometry& geometry() const { return session->recipe().geometry; }

    std::shared_ptr<vodaz::EditorSession> session;
    std::unique_ptr<GeometrySection> panel;
};

TEST_F(GeometrySectionTest, AspectRatiosCropTheTurnedPhotoAndFreeKeepsTheCrop) {
    open();
    EXPECT_EQ(items(), (QStringList{"Original", "Free", "1:1", "4:3", "3:2", "16:9"}));
    choose("16:9");
    // The height is 1.5 / (16/9) = 0.84375 of the photo, and the rest is split evenly: (1 -
    // 0.84375) / 2 = 0.078125.
    expectCrop(geometry().crop, {0, 0.078125, 1, 0.84375});
    choose("1:1");
    // The square is 400 of 600 pixels wide, or 2/3, with 1/6 on either side. It has full height
    // again, so it is cut from the whole photo and not from the 16:9 crop before it.
    expectCrop(geometry().crop, {1.0 / 6, 0, 2.0 / 3, 1});
    choose("Free");
    expectCrop(geometry().crop, {1.0 / 6, 0, 2.0 / 3, 1});
    EXPECT_EQ(panel->aspectPicker()->currentText(), "Free");
    EXPECT_EQ(steps(*session), (std::vector<std::string>{"Aspect Ratio 16:9", "Aspect Ratio 1:1", "Aspect Ratio Free"}));

    // After a quarter turn the photo stands 2:3.
    click(1);
    choose("16:9");
    // With the sides swapped the height is (2/3) / (16/9) = 0.375, leaving 0.3125 above and below.
    expectCrop(geometry().crop, {0, 0.3125, 1, 0.375});
    choose("1:1");
    expectCrop(geometry().crop, {0, 1.0 / 6, 1, 2.0 / 3});
}

TEST_F(GeometrySectionTest, TurnsResetTheCropAndTheResetButtonFollowsNeutrality) {
    open();
    EXPECT_FALSE(panel->resetButton()->isEnabled());
    choose("16:9");
    EXPECT_TRUE(panel->resetButton()->isEnabled());
    click(0);
    // Turns are counted from 0 to 3, so one turn to the left from 0 is stored as 3 and not as -1.
    EXPECT_EQ(geometry().quarterTurns, 3);
    expectCrop(geometry().crop, NormalizedRect::full());
    EXPECT_EQ(steps(*session).back(), "Rotate Left");
    QTest::mouseClick(panel->resetButton(), Qt::LeftButton);
    EXPECT_TRUE(geometry().isNeutral());
    EXPECT_FALSE(panel->resetButton()->isEnabled());
    EXPECT_EQ(panel->aspectPicker()->currentText(), "Original");

    click(1);
    EXPECT_TRUE(panel->resetButton()->isEnabled());
    // Together with the click before the loop this makes four turns, which lead back to 0. The
    // geometry is neutral again without a reset, and the button must notice.
    for (int i = 0; i < 3; ++i) click(1);
    EXPECT_EQ(geometry().quarterTurns, 0);
    EXPECT_FALSE(panel->resetButton()->isEnabled());

    click(2);
    EXPECT_TRUE(geometry().flipHorizontal);
    click(3);
    EXPECT_TRUE(geometry().flipVertical);
    EXPECT_EQ(steps(*session).back(), "Flip Vertical");
    EXPECT_EQ(panel->turnButtons()[0]->accessibleName(), "Rotate Left");
}

TEST_F(GeometrySectionTest, ACustomRatioAddsItsItemOnlyWhenItIsNoStandardOne) {
    open();
    EXPECT_EQ(panel->widthField()->text(), "5");
    EXPECT_EQ(panel->heightField()->text(), "4");
    struct Case {
        const char* width;
        const char* height;
        const char* selected;
        int count;
    };
    // 5:4 is not in the list and adds a seventh item. 4:3 is, so the custom item goes and six
    // remain. 8:6 has the same value as 4:3 but gets its own item, as ratios are matched by their
    // two numbers.
    const Case cases[] = {{"5", "4", "5:4", 7}, {"4", "3", "4:3", 6}, {"8", "6", "8:6", 7}};
    for (const auto& c : cases) {
        applyCustom(c.width, c.height);
        EXPECT_EQ(panel->aspectPicker()->currentText(), c.selected);
        EXPECT_EQ(panel->aspectPicker()->count(), c.count) << c.selected;
        EXPECT_EQ(steps(*session).back(), std::string("Aspect Ratio ") + c.selected);
    }
    // Choosing another item drops the custom one.
    choose("3:2");
    EXPECT_EQ(panel->aspectPicker()->count(), 6);

    // Nothing for a side of 0, a text that is no number, or a ratio beyond 100:1.
    const auto before = steps(*session);
    const auto crop = geometry().crop;
    // The 3:2 chosen above must survive every pair. 1e6 to 1 is too wide and 1 to 1e300 too tall,
    // so the limit is tested in both directions.
    for (const auto& [width, height] : {std::pair{"5", "0"}, std::pair{"1e6", "1"}, std::pair{"1", "1e300"},
                                        std::pair{"-2", "1"}}) {
        applyCustom(width, height);
        EXPECT_EQ(geometry().aspectRatio, veldra::AspectRatio::threeTwo()) << width << ":" << height;
    }
    EXPECT_EQ(steps(*session), before);
    EXPECT_EQ(geometry().crop, crop);
}

TEST_F(GeometrySectionTest, TheCropSwitchFollowsTheTool) {
    open();
    EXPECT_FALSE(panel->cropSwitch()->isChecked());
    toggleSwitch();
    EXPECT_EQ(session->tool(), EditorTool::crop);
    // The switch goes off here because of the session. Unchecking it must not be taken for a
    // click, which would set the tool to none.
    session->setTool(EditorTool::mask);
    EXPECT_FALSE(panel->cropSwitch()->isChecked());
    EXPECT_EQ(session->tool(), EditorTool::mask) << "another tool stays chosen";
    session->setTool(EditorTool::crop);
    EXPECT_TRUE(panel->cropSwitch()->isChecked());
    toggleSwitch();
    EXPECT_EQ(session->tool(), EditorTool::none);
    EXPECT_TRUE(steps(*session).empty());
}

TEST_F(GeometrySectionTest, AutoStraightenStoresTheDetectedAngleMirroredByOneFlip) {
    vodaz::EditorSession::Services services;
    // Stands in for the detector and reports 2 degrees for any image, so the result depends only
    // on how the panel uses the angle.
    services.horizonAngle = [](const platform::image::BitmapImage&) { return std::optional<double>(2.0); };
    open(std::move(services));
    click(2);
    QTest::mouseClick(panel->autoStraightenButton(), Qt::LeftButton);
    // The result arrives later, so the test waits for a new last step, for at most ten seconds.
    // The flip before it guarantees that the list is not empty when back() is called.
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps(*session).back() != "Flip Horizontal"; }, 10000));
    // One flip mirrors the photo, and a tilt of 2 degrees becomes -2. The step label and the
    // slider's field must show the mirrored value as well.
    EXPECT_EQ(geometry().angle, -2.0);
    EXPECT_EQ(steps(*session).back(), "Auto Straighten -2.0°");
    EXPECT_EQ(panel->sliderRows()[0]->field()->text(), "-2.0");
}

TEST_F(GeometrySectionTest, Screenshot) {
    open();
    applyCustom("5", "4");
    saveScreenshot(*panel, "geometry-custom-ratio");
}

} // namespace
} // namespace panels_tests
