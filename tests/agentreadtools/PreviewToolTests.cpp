/*
 * Asks the render_preview tool for previews of a written JPEG and of a raw file, and checks both
 * items of each reply. A table pairs each call's arguments with the size and kind they should
 * give. The returned image is decoded, so the text is compared with the pixels really delivered.
 */
#include <QByteArray>
#include <QImage>

#include "tests/agenttoolbox/AgentToolboxSupport.h"
#include "tests/fixtures/Fixtures.h"

namespace toolbox_tests {
namespace {

using PreviewToolTest = ToolboxTest;

TEST_F(PreviewToolTest, RendersAJPEGWithinTheClampedLongEdge) {
    const auto photo = photos() / "wide.jpg";
    fixtures::writeBitmap(photo, fixtures::patchScene(300, 200), fixtures::BitmapFormat::jpeg, {});
    const auto raw = dng("raw.dng");
    struct Case {
        Path photo;
        Object extra;
        int width;
        int height;
        std::string kind;
    };
    // The ratio is kept: a long edge of 64 turns 300 by 200 into 64 by 42.67, so 43, and 150.9
    // becomes 150 by 100. The string "yes" does not count as true, so that preview stays Edited.
    const std::vector<Case> cases = {
        {photo, {}, 300, 200, "Edited"},                                    // never enlarged
        {photo, {{"max_size", 10}, {"original", true}}, 64, 43, "Original"}, // raised to 64
        {photo, {{"max_size", 150.9}}, 150, 100, "Edited"},                 // the integer part
        {photo, {{"max_size", 1e300}, {"original", "yes"}}, 300, 200, "Edited"},
        {raw, {}, 32, 24, "Edited"},
    };
    // The reply's items: the image first, then the text.
    for (const auto& c : cases) {
        Object arguments = c.extra;
        arguments.emplace("path", c.photo.string());
        SCOPED_TRACE(JSONValue(arguments).jsonString());
        Reply reply;
        auto task = [&]() -> QCoro::Task<> { reply = co_await toolbox->call("render_preview", arguments); }();
        ASSERT_TRUE(app_tests::waitUntil([&] { return !reply.empty(); }));
        ASSERT_EQ(reply.size(), 2u);
        const auto* image = reply[0].imageValue();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->mimeType, "image/jpeg");
        EXPECT_EQ(image->base64.find_first_of("\r\n"), std::string::npos);
        const auto bytes = QByteArray::fromBase64(QByteArray::fromStdString(image->base64));
        // fromBase64() skips characters outside its alphabet by default; encoding the bytes again
        // and comparing is what would reveal stray ones.
        EXPECT_EQ(bytes.toBase64().toStdString(), image->base64);
        // No metadata and no profile are written.
        EXPECT_FALSE(bytes.contains("Exif"));
        EXPECT_FALSE(bytes.contains("ICC_PROFILE"));
        const auto decoded = QImage::fromData(bytes, "JPEG");
        ASSERT_FALSE(decoded.isNull());
        // One pixel of slack allows for rounding of the shorter edge.
        EXPECT_NEAR(decoded.width(), c.width, 1);
        EXPECT_NEAR(decoded.height(), c.height, 1);
        ASSERT_TRUE(reply[1].textValue());
        EXPECT_EQ(*reply[1].textValue(), c.photo.string() + ": " + c.kind + " preview, " +
                                             std::to_string(decoded.width()) + "\u00d7" +
                                             std::to_string(decoded.height()) + ".");
    }
}

} // namespace
} // namespace toolbox_tests
