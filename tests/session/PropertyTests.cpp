/*
 * Pins down the plain state of the editor: the text forms of its enums, the values a new session
 * starts with, and which setters emit a signal or queue a render. The signal test counts emissions
 * through connected lambdas and compares render IDs before and after each write, so a setter that
 * becomes more or less eager shows up at once.
 */
#include "SessionTestSupport.h"

#include <QObject>

namespace session_tests {
namespace {

using vodaz::CompareMode;
using vodaz::EditorSession;
using vodaz::EditorTool;
using vodaz::MaskDrawingKind;

// Raw values are matched by exact case, so "Split" yields nothing while "split" is found. The hash
// of an enum equals the hash of its raw string, and two unavailable states are equal only if their
// reasons are.
TEST(EditorTypes, RawValuesTitlesAndHashes) {
    EXPECT_EQ(veldra::rawValue(CompareMode::sideBySide), "sideBySide");
    EXPECT_EQ(veldra::fromRawValue<CompareMode>("split"), CompareMode::split);
    EXPECT_EQ(veldra::fromRawValue<CompareMode>("Split"), std::nullopt);
    EXPECT_EQ(vodaz::title(CompareMode::off), "Off");
    EXPECT_EQ(vodaz::title(CompareMode::sideBySide), "Side by Side");
    EXPECT_EQ(vodaz::title(MaskDrawingKind::radialGradient), "Radial Gradient");
    EXPECT_EQ(veldra::fromRawValue<MaskDrawingKind>("brush"), MaskDrawingKind::brush);
    EXPECT_EQ(std::hash<CompareMode>{}(CompareMode::split), std::hash<std::string>{}("split"));
    EXPECT_NE(vodaz::SegmentationState::unavailable("a"), vodaz::SegmentationState::unavailable("b"));
    EXPECT_EQ(vodaz::SegmentationState::ready(), vodaz::SegmentationState::ready());
}

// Nothing is loaded here, so these are the defaults set at construction. The history is not empty
// even then: it starts with one "Open" entry.
TEST_F(SessionTest, ANewSessionsState) {
    auto session = makeSession(bitmapCapabilities());
    EXPECT_EQ(session->canvas(), vodaz::CanvasState());
    EXPECT_EQ(session->compareMode(), CompareMode::off);
    EXPECT_EQ(session->tool(), EditorTool::none);
    EXPECT_TRUE(session->showMaskOverlay());
    EXPECT_EQ(session->brush(), vodaz::BrushSettings());
    EXPECT_EQ(session->brush().size, 0.08);
    EXPECT_EQ(session->skyState(), vodaz::SegmentationState::idle());
    EXPECT_EQ(session->colorTarget(), vodaz::ColorTarget::pointColor);
    EXPECT_EQ(session->pointColorDragProperty(), vodaz::ColorProperty::luminance);
    EXPECT_EQ(session->dynamicRangeStrength(), 60);
    EXPECT_EQ(session->clipping().shadowThreshold, 0.0);
    EXPECT_EQ(session->history().entries().size(), 1u);
    EXPECT_EQ(session->history().entries()[0].label, "Open");
    EXPECT_FALSE(session->isLoaded());
    finishReads();
}

// Canvas, brush and tool compare the new value with the old one and stay silent when they are
// equal. The drag and the mattes signal on every write.
TEST_F(SessionTest, PropertiesSignalOnlyOnChangeExceptTheFive) {
    auto session = makeSession(bitmapCapabilities());
    load(*session);
    int canvas = 0, brush = 0, drag = 0, mattes = 0, tool = 0;
    QObject::connect(session.get(), &EditorSession::canvasChanged, [&] { ++canvas; });
    QObject::connect(session.get(), &EditorSession::brushChanged, [&] { ++brush; });
    QObject::connect(session.get(), &EditorSession::colorTargetDragChanged, [&] { ++drag; });
    QObject::connect(session.get(), &EditorSession::mattesChanged, [&] { ++mattes; });
    QObject::connect(session.get(), &EditorSession::toolChanged, [&] { ++tool; });
    const int renders = session->renderQueue().lastID();

    session->setCanvas(session->canvas());
    session->setBrush(session->brush());
    session->setTool(EditorTool::none);
    // The three counters are summed because all of them must be zero.
    EXPECT_EQ(canvas + brush + tool, 0);
    EXPECT_EQ(session->renderQueue().lastID(), renders) << "an unchanged tool asks for nothing";

    auto zoomed = session->canvas();
    zoomed.zoom = vodaz::ZoomLevel::percent(100);
    session->setCanvas(zoomed);
    EXPECT_EQ(canvas, 1);
    EXPECT_EQ(session->renderQueue().lastID(), renders) << "the caller asks after a canvas change";

    // The second write repeats the first exactly and must still signal, which gives a count of 2.
    session->setColorTargetDrag(std::nullopt);
    session->setColorTargetDrag(std::nullopt);
    session->setMattes({});
    EXPECT_EQ(drag, 2);
    EXPECT_EQ(mattes, 1);

    // Unlike the canvas, a change of tool queues its own render, so a caller that also asked would
    // be asking twice.
    session->setTool(EditorTool::crop);
    EXPECT_EQ(tool, 1);
    EXPECT_EQ(session->renderQueue().lastID(), renders + 1);
    finishRenders(*session);
}

} // namespace
} // namespace session_tests
