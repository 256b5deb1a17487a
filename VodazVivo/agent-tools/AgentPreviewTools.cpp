// A JPEG preview of one photo, with its current edits or without, for the agent to look at.

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <tuple>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <QByteArray>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "Tessaly/processing/PhotoProcessor.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/image/ColorSpace.h"

namespace vodaz {

namespace {

// The manager must stay the first member: libjpeg only knows its address, and jpegFail casts that
// address back to the whole struct to reach the jump buffer.
struct JPEGError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// An error_exit handler must not return to libjpeg, and the default one ends the process. The jump
// goes back to the setjmp in compress instead.
void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JPEGError*>(info->err)->jump, 1); }

// Plain C data only between setjmp and the end: no destructor may be skipped by the jump.
bool compress(const platform::image::BitmapImage& image, unsigned char** buffer, unsigned long* size) {
    jpeg_compress_struct info;
    JPEGError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    // setjmp gives 0 on the direct call and 1 after jpegFail jumps, so this branch is the failure
    // path of the libjpeg calls below.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // With a null *buffer the encoder allocates and grows the output itself. The final pointer and
    // length are stored by jpeg_finish_compress, so they are read only after that.
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = JDIMENSION(image.width);
    info.image_height = JDIMENSION(image.height);
    info.input_components = 4;
    // The input layout has to be set before jpeg_set_defaults, which picks the file's colour space
    // from it. JPEG has no alpha channel, so the fourth byte is dropped.
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop. The cast is
    // needed because libjpeg takes rows as non-const, though it only reads them here.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// The image as a JPEG file's bytes: quality 85, no metadata, no profile.
std::string encodePreview(const platform::image::BitmapImage& image) {
    // compress assumes four bytes per pixel, so another pixel format must be turned away before it
    // reads the rows.
    if (image.format != platform::image::PixelFormat::RGBA8 || image.width <= 0 || image.height <= 0)
        throw AgentToolError("Encoding failed");
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool written = compress(image, &buffer, &size);
    std::string bytes = written ? std::string(reinterpret_cast<const char*>(buffer), size) : std::string();
    // The memory comes from malloc inside libjpeg, hence free and not delete; the string above
    // already holds its own copy.
    std::free(buffer);
    if (!written) throw AgentToolError("Encoding failed");
    return bytes;
}

} // namespace

QCoro::Task<AgentToolbox::Reply> AgentToolbox::renderPreview(ToolCall call) {
    auto resolving = session(requiredPhotoURL("path", call.arguments));
    const auto photoSession = co_await resolving;
    const auto& arguments = call.arguments;
    // A max_size that is missing or not a number leaves the default of 1024.
    double maxSize = 1024;
    if (const auto found = arguments.find("max_size"); found != arguments.end() && found->second.numberValue())
        maxSize = *found->second.numberValue();
    bool original = false;
    if (const auto found = arguments.find("original"); found != arguments.end() && found->second.boolValue())
        original = *found->second.boolValue();

    const auto capabilities = photoSession->capabilities();
    if (!capabilities) throw AgentToolError("No image");
    // The original is drawn with the photo's default recipe, geometry included, so a crop or turn
    // from the current edits shows only in the edited preview.
    const auto recipe = original ? EditorSession::defaultRecipe(*capabilities) : photoSession->recipe();
    // Clamped as a double first, so any size however large (or not finite) stays in range.
    const auto longEdge = static_cast<double>(static_cast<int>(std::clamp(std::isnan(maxSize) ? 1024.0 : maxSize,
                                                                          64.0, 2048.0)));
    double width = static_cast<double>(capabilities->pixelSize.width);
    double height = static_cast<double>(capabilities->pixelSize.height);
    // An odd number of quarter turns swaps the sides. This comes before the crop, whose fractions
    // therefore apply to the turned frame.
    if (recipe.geometry.quarterTurns % 2 != 0) std::swap(width, height);
    width *= recipe.geometry.crop.width;
    height *= recipe.geometry.crop.height;
    // For 6000 by 4000 pixels turned once and cropped to half of both sides, the frame is 2000 by
    // 3000, and a long edge of 1024 gives a scale of about 0.34. The outer limit of 1 keeps small
    // photos from being enlarged; the inner one avoids dividing by zero.
    const double scale = std::min(1.0, longEdge / std::max(1.0, std::max(width, height)));

    const tessaly::PreviewRequest request(scale, std::nullopt, tessaly::RenderQuality::preview, tessaly::PipelineOptions{},
                                          tessaly::AnalysisOverlay(tessaly::AnalysisOverlay::Kind::none(), 1.0, 0.0),
                                          platform::image::ColorSpace::sRGB(), false, false, false);
    const auto processor = model().processor();
    // Rendering and encoding both run on a worker thread. The recipe, request and URL are captured
    // by value, so later edits in the session do not change a preview already under way.
    auto rendering = QtConcurrent::run([processor, url = photoSession->url(), recipe, request,
                                        mattes = photoSession->mattes()] {
        auto result = processor->renderPreview(url, recipe, request, mattes);
        const auto bytes = encodePreview(result.image);
        return std::tuple{bytes, result.image.width, result.image.height};
    });
    const auto [bytes, imageWidth, imageHeight] = co_await rendering;

    // fromRawData borrows the bytes without copying them, so they must outlive this statement;
    // toBase64 returns data of its own.
    const auto base64 = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
    Reply reply;
    reply.push_back(olvani::AgentContent::image(base64.toStdString(), "image/jpeg"));
    reply.push_back(olvani::AgentContent::text(photoSession->url().string() + ": " + (original ? "Original" : "Edited") +
                                               " preview, " + std::to_string(imageWidth) + "\u00d7" +
                                               std::to_string(imageHeight) + "."));
    co_return reply;
}

} // namespace vodaz
