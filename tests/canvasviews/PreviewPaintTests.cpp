// Where and how previews are drawn, the split divider, and screenshots of the canvas's states.

#include "CanvasTestSupport.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>

namespace canvas_tests {
namespace {

using platform::image::Rect;
using platform::image::Size;
using vodaz::PreviewPicture;

// A checkerboard of single black and white pixels.
PreviewPicture checkerboard(int width, int height, Rect region = {0, 0, 1, 1}) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // Direct neighbours have opposite colours, so any blending between pixels shows up as grey.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, (x + y) % 2 ? 0xffffffffu : 0xff000000u);
    return {image, region, true};
}

// A display scale of 1 makes one point one pixel of the target, so at 100 percent an image pixel
// covers exactly one drawn pixel.
CanvasState canvasAt(double percent, Size viewport, Size image) {
    CanvasState canvas;
    canvas.viewportSize = viewport;
    canvas.displayScale = 1;
    canvas.setZoom(ZoomLevel::percent(percent), image);
    return canvas;
}

QImage paint(const PreviewPicture& picture, const CanvasState& canvas, Size image) {
    QImage target(int(canvas.viewportSize.width), int(canvas.viewportSize.height), QImage::Format_ARGB32_Premultiplied);
    // Red marks what the preview did not cover, and the tests look for it to find the picture's
    // edges.
    target.fill(Qt::red);
    QPainter painter(&target);
    vodaz::paintPreview(painter, picture, canvas, image, QRectF(target.rect()));
    // The painter has to finish before the image it paints on is returned and read.
    painter.end();
    return target;
}

// Only the red channel is looked at. Black has 0 there, and both white and the red background have
// 255, so none of the three counts as grey.
bool isGrey(QRgb pixel) { return qRed(pixel) > 40 && qRed(pixel) < 215; }

TEST(PreviewPaint, PixelsStaySharpAboveOneHundredFiftyPercentAndAreSmoothedBelow) {
    const Size image{20, 20};
    const auto picture = checkerboard(20, 20);
    struct Case {
        double percent;
        bool smooth;
    };
    // The limit of 150 percent itself is still smoothed, which is why it is the second case.
    for (const auto& c : {Case{200, false}, Case{150, true}}) {
        SCOPED_TRACE(c.percent);
        // At 150 percent the 20 pixels span 30 points and just fill the target. At 200 percent
        // they span 40, so the edges are cut off.
        const auto canvas = canvasAt(c.percent, {30, 30}, image);
        // The rule is checked on its own first and then through the drawn pixels, so a failure
        // shows whether the decision or the painting is wrong.
        EXPECT_EQ(vodaz::CanvasController::smoothsPreview(canvas, image), c.smooth);
        const QImage drawn = paint(picture, canvas, image);
        int grey = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) grey += isGrey(drawn.pixel(x, y));
        if (c.smooth) EXPECT_GT(grey, 100) << "interpolated pixels";
        else EXPECT_EQ(grey, 0) << "hard pixel edges";
    }
}

TEST(PreviewPaint, AnOlderPreviewFollowsTheZoomOverTheSameImageArea) {
    // Rendered at 100 % for the visible region, then shown after zooming in to 200 % about the
    // centre: it covers the same image area, now twice as large.
    const Size image{400, 400};
    auto canvas = canvasAt(100, {100, 100}, image);
    // The viewport shows 100 of 400 pixels each way, so the region is a quarter of the image in
    // width and height. The picture keeps this region while the canvas changes below.
    const auto region = canvas.visibleRegion(image);
    QImage flat(100, 100, QImage::Format_ARGB32_Premultiplied);
    flat.fill(Qt::blue);
    const PreviewPicture picture{flat, region, true};
    const QImage exact = paint(picture, canvas, image);
    EXPECT_EQ(exact.pixel(0, 0), QColor(Qt::blue).rgb()) << "at the rendered zoom it lands pixel for pixel";
    EXPECT_EQ(exact.pixel(99, 99), QColor(Qt::blue).rgb());
    // The image is now 800 points wide, and a quarter of that is 200, twice the canvas.
    canvas.setZoom(ZoomLevel::percent(200), image);
    const QImage drawn = paint(picture, canvas, image);
    // The old region now spans 200 x 200 points around the centre: it fills the canvas.
    for (const QPoint p : {QPoint(0, 0), QPoint(99, 0), QPoint(0, 99), QPoint(99, 99), QPoint(50, 50)})
        EXPECT_EQ(drawn.pixel(p), QColor(Qt::blue).rgb()) << p.x() << "," << p.y();

    // And after zooming out to 50 %, it spans 50 x 50 points in the middle.
    canvas.setZoom(ZoomLevel::percent(50), image);
    const QImage smaller = paint(picture, canvas, image);
    EXPECT_EQ(smaller.pixel(50, 50), QColor(Qt::blue).rgb());
    EXPECT_EQ(smaller.pixel(26, 50), QColor(Qt::blue).rgb());
    EXPECT_EQ(smaller.pixel(24, 50), QColor(Qt::red).rgb());
    EXPECT_EQ(smaller.pixel(76, 50), QColor(Qt::red).rgb());
}

TEST(PreviewPaint, ExtendedAndDeepPreviewsBecomeClippedSRGB) {
    platform::image::BitmapImage bitmap;
    bitmap.width = 2;
    bitmap.height = 1;
    bitmap.format = platform::image::PixelFormat::RGBAf;
    bitmap.colorSpace = &platform::image::ColorSpace::extendedLinearSRGB();
    // Two pixels of four floats with four bytes each: 32 bytes, which is the whole image because
    // it has one row.
    bitmap.bytesPerRow = 2 * 16;
    // The first pixel goes above white in red and below black in blue, with a middle value in
    // green. The second is opaque black, which must stay as it is.
    const float pixels[] = {4.0f, 0.5f, -1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    bitmap.bytes.resize(sizeof pixels);
    std::memcpy(bitmap.bytes.data(), pixels, sizeof pixels);
    const QImage image = vodaz::toDisplayImage(bitmap);
    ASSERT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    const QRgb bright = image.pixel(0, 0);
    EXPECT_EQ(qRed(bright), 255) << "above white is clipped";
    // The sRGB curve gives 1.055 * 0.5^(1/2.4) - 0.055, about 0.735, and times 255 that is about
    // 187.5. The tolerance of 1 allows rounding either way.
    EXPECT_NEAR(qGreen(bright), 188, 1) << "linear 0.5 in the sRGB curve";
    EXPECT_EQ(qBlue(bright), 0) << "below black is clipped";
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 0));
}

TEST_F(CanvasTest, TheSplitDividerStaysWithinTwoAndNinetyEightPercentAndReadsItsPosition) {
    auto session = loadedSession();
    auto view = showCanvas(session, 400, 300);
    session->setCompareMode(CompareMode::split);
    auto* split = view->splitView();
    ASSERT_TRUE(split->isVisible());
    EXPECT_EQ(split->divider().position(), 0.5);

    auto* accessible = QAccessible::queryAccessibleInterface(split);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Split comparison");
    auto* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    // One action moves the divider by 5 percent, so two of them take it from 50 to 60.
    actions->doAction(QAccessibleActionInterface::increaseAction());
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(accessible->text(QAccessible::Value), "Divider at 60 percent");
    // Four steps back from 60 end at 40. Repeated steps of 0.05 can land slightly below 0.4 in
    // floating point, where simply cutting off the decimals would read 39.
    for (int i = 0; i < 4; ++i) actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(accessible->text(QAccessible::Value), "Divider at 40 percent") << "the integer part, free of rounding";

    // A click counts as a drag; beyond the view it is clamped.
    QTest::mousePress(split, Qt::LeftButton, {}, {100, 150});
    EXPECT_EQ(split->divider().position(), 0.25);
    // This would be -50 / 400 = -0.125, so the lower limit of 0.02 takes over.
    QTest::mouseMove(split, {-50, 150});
    QTest::mouseRelease(split, Qt::LeftButton, {}, {-50, 150});
    EXPECT_EQ(split->divider().position(), 0.02);
    EXPECT_EQ(accessible->text(QAccessible::Value), "Divider at 2 percent");
    // The press is at 399 / 400 = 0.9975, already past the upper limit, and moving on to 900 must
    // not change the result.
    QTest::mousePress(split, Qt::LeftButton, {}, {399, 150});
    QTest::mouseMove(split, {900, 150});
    QTest::mouseRelease(split, Qt::LeftButton, {}, {900, 150});
    EXPECT_EQ(split->divider().position(), 0.98);
    EXPECT_EQ(accessible->text(QAccessible::Value), "Divider at 98 percent");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view.get())->text(QAccessible::Name),
              "Photo preview of photo.dng");
    settle(*session);
}

// The canvas's states on a real photograph, saved for a look.
TEST_F(CanvasTest, ScreenshotsOfTheCanvas) {
    auto session = photoSession();
    // Stops here if the photo cannot be loaded, as the pixel comparisons below would mean nothing
    // without it.
    ASSERT_EQ(session->loadError(), std::nullopt);
    auto view = showCanvas(session, 640, 420);
    settle(*session);
    ASSERT_TRUE(session->preview().has_value());
    saveScreenshot(*view, "canvas-fit");
    // The photo covers the middle of the canvas; the margin is the background.
    const QImage fit = view->grab().toImage();
    EXPECT_NE(fit.pixel(320, 210), fit.pixel(2, 2));

    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, {320, 210});
    auto canvas = session->canvas();
    // The zoom is set explicitly about the middle of the 640 x 420 canvas, so the picture at this
    // step is at 200 percent whatever the double-click chose. The canvas state is a copy and has
    // no effect until it is set on the session.
    canvas.setZoom(ZoomLevel::percent(200), session->displayedImageSize(), platform::image::Point{320, 210});
    session->setCanvas(canvas);
    session->requestPreview(false);
    settle(*session);
    saveScreenshot(*view, "canvas-200");
    const QImage zoomed = view->grab().toImage();
    EXPECT_NE(zoomed.pixel(2, 2), fit.pixel(2, 2)) << "the photo covers the whole canvas";

    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, {320, 210});
    settle(*session);
    auto recipe = session->recipe();
    // Strong enough that the edited photo is clearly brighter than the original, which the
    // comparison around the Space key relies on.
    recipe.light.exposure = 1.2;
    session->applyEdit(recipe, "Exposure +1.20");
    settle(*session);

    session->setCompareMode(CompareMode::split);
    settle(*session);
    // The split needs a picture of the state before the edits, so its arrival is checked before
    // the screenshot is taken.
    ASSERT_TRUE(session->beforePreview().has_value());
    saveScreenshot(*view, "canvas-split");
    session->setCompareMode(CompareMode::sideBySide);
    settle(*session);
    saveScreenshot(*view, "canvas-side-by-side");
    session->setCompareMode(CompareMode::off);
    settle(*session);

    // A press without a release, because the original is shown only while the key is held.
    QTest::keyPress(view.get(), Qt::Key_Space);
    settle(*session);
    EXPECT_TRUE(view->findChildren<vodaz::CompareBadge*>().size() >= 1);
    saveScreenshot(*view, "canvas-space-original");
    const QRgb original = view->grab().toImage().pixel(320, 210);
    QTest::keyRelease(view.get(), Qt::Key_Space);
    EXPECT_FALSE(session->showingOriginal());
    // There is no settling after the release: the edited picture has to be back at once.
    const QRgb edited = view->grab().toImage().pixel(320, 210);
    EXPECT_GT(qGray(edited), qGray(original) + 10) << "the brighter edit is back";

    session->showNotice("Saved next to the photo", std::chrono::seconds(3));
    QTest::qWait(250); // the notice fades in
    EXPECT_EQ(view->grab().toImage().pixel(320, 210), edited) << "a notice leaves the picture alone";
    saveScreenshot(*view, "canvas-notice");
    auto labels = view->findChildren<QLabel*>();
    const auto notice = std::find_if(labels.begin(), labels.end(),
                                     [](QLabel* label) { return label->text() == "Saved next to the photo"; });
    ASSERT_NE(notice, labels.end());
    EXPECT_TRUE((*notice)->isVisible());
    // The notice's three seconds run on the test clock, so advancing it by four ends them without
    // waiting. The fade-out takes real time, hence the wait that follows.
    clock->advance(std::chrono::seconds(4));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !(*notice)->isVisible(); })) << "gone once faded out";
}

TEST_F(CanvasTest, ScreenshotOfALoadError) {
    // Set before the session is made and loaded, so that the load runs into it.
    undecodable = true;
    auto session = makeSession(session_tests::bitmapCapabilities());
    auto view = showCanvas(session, 640, 420);
    QCoro::waitFor(session->load());
    finishReads();
    ASSERT_TRUE(session->loadError().has_value());
    EXPECT_FALSE(view->openingIndicator()->isVisible());
    saveScreenshot(*view, "canvas-load-error");
    // Keys still work on the empty canvas.
    QTest::keyClick(view.get(), Qt::Key_Backslash);
    // The compare mode changes although no photo could be decoded.
    EXPECT_EQ(session->compareMode(), CompareMode::split);
}

} // namespace
} // namespace canvas_tests
