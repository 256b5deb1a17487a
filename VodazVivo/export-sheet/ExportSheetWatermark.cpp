// The watermark side of the export sheet model: the kind picker, the remembered text, picture
// and style, choosing a picture and checking that it can still be opened.

#include <system_error>

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "Brenlo/SecurityScope.h"
#include "Tessaly/export/CoreImageWatermark.h"
#include "VodazVivo/export-sheet/ExportSheetModel.h"

namespace vodaz {

using tessaly::ExportSettings;
using tessaly::Watermark;

// Splits the mark into separate memories: its text or its picture, and the whole mark as the
// style. The content inside lastStyle_ does not matter to styled(), which replaces it, so
// position, font, colour and the other style values survive a change of kind.
void ExportSheetModel::rememberWatermark(const Watermark& watermark) {
    if (const auto* text = std::get_if<Watermark::Text>(&watermark.content)) lastText_ = text->text;
    else lastImage_ = watermark.content;
    lastStyle_ = watermark;
}

Watermark ExportSheetModel::styled(Watermark::Content content) const {
    Watermark watermark = lastStyle_;
    watermark.content = std::move(content);
    return watermark;
}

// With no watermark set, the waiting flag alone tells "picture wanted but not chosen yet" from
// "none".
ExportSheetModel::WatermarkKind ExportSheetModel::watermarkKind() const {
    if (!settings_.watermark) return isWaitingForWatermarkImage_ ? WatermarkKind::image : WatermarkKind::none;
    return std::holds_alternative<Watermark::Text>(settings_.watermark->content) ? WatermarkKind::text
                                                                                 : WatermarkKind::image;
}

void ExportSheetModel::setWatermarkKind(WatermarkKind kind) {
    // Must come before the switch, which reads the remembered values: going from the text "A" to a
    // picture and back restores "A" in the style last used.
    if (settings_.watermark) rememberWatermark(*settings_.watermark);
    setIsWaitingForWatermarkImage(false);
    setWatermarkProblem(std::nullopt);
    std::optional<Watermark> watermark;
    switch (kind) {
    case WatermarkKind::none: break;
    case WatermarkKind::text: watermark = styled(Watermark::Text{lastText_}); break;
    case WatermarkKind::image:
        if (lastImage_) watermark = styled(*lastImage_);
        else setIsWaitingForWatermarkImage(true);
        break;
    }
    updateSettings([&](ExportSettings& settings) { settings.watermark = watermark; });
}

// The fallback gives the controls a style to show while no watermark is set.
Watermark ExportSheetModel::watermark() const { return settings_.watermark.value_or(lastStyle_); }

void ExportSheetModel::setWatermark(Watermark value) {
    updateSettings([&](ExportSettings& settings) { settings.watermark = std::move(value); });
}

QString ExportSheetModel::watermarkText() const {
    if (settings_.watermark)
        if (const auto* text = std::get_if<Watermark::Text>(&settings_.watermark->content))
            return QString::fromStdString(text->text);
    return QString::fromStdString(lastText_);
}

// A failed attempt changes only the problem message; the watermark set before stays. The path is
// taken by value because the coroutine may go on after its caller's argument is gone.
QCoro::Task<> ExportSheetModel::useWatermarkImage(Path url) {
    const QPointer<ExportSheetModel> self(this);
    // A folder, FIFO or device would make a bookmark the renderer can never read.
    auto bookmarking = QtConcurrent::run([url]() -> std::optional<brenlo::Data> {
        std::error_code error;
        if (!std::filesystem::is_regular_file(url, error)) return std::nullopt;
        brenlo::SecurityScope::startAccessing(url);
        return brenlo::SecurityScope::bookmark(url, true);
    });
    const auto bookmark = co_await bookmarking;
    // The model may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self) co_return;

    const auto name = url.filename().string();
    if (!bookmark) {
        setWatermarkProblem(QString::fromStdString(tessaly::WatermarkError::imageUnavailable(name).errorDescription()));
        co_return;
    }
    // Remembering happens after the wait, so style changes made while the bookmark was being made
    // are kept.
    if (settings_.watermark) rememberWatermark(*settings_.watermark);
    setIsWaitingForWatermarkImage(false);
    setWatermarkProblem(std::nullopt);
    // Lets checkWatermark() renew the bookmark of the new picture once.
    refreshedWatermarkBookmark_ = false;
    setWatermark(styled(Watermark::Image{*bookmark, name}));
}

QCoro::Task<> ExportSheetModel::checkWatermark() {
    const QPointer<ExportSheetModel> self(this);
    if (!settings_.watermark || std::holds_alternative<Watermark::Text>(settings_.watermark->content)) {
        setWatermarkProblem(std::nullopt);
        co_return;
    }
    // The copy serves twice: the worker reads it off this thread, and the result is compared with
    // it afterwards.
    const Watermark tested = *settings_.watermark;
    auto inspection = QtConcurrent::run([tested] { return inspectWatermark(tested); });
    const auto result = co_await inspection;
    // Overlapping checks: only the one for the watermark still set applies.
    if (!self || settings_.watermark != tested) co_return;

    setWatermarkProblem(result.problem);
    // While the flag stays set, a picture that keeps testing as stale is not written into the
    // settings again.
    if (result.bookmark && !refreshedWatermarkBookmark_) {
        refreshedWatermarkBookmark_ = true;
        const auto name = std::get<Watermark::Image>(tested.content).name;
        updateSettings([&](ExportSettings& settings) {
            settings.watermark->content = Watermark::Image{*result.bookmark, name};
        });
    }
}

// Runs on a pool thread and touches no model state. A failed validation gives only a problem, a
// stale bookmark at most a replacement, and otherwise the result is empty.
ExportSheetModel::WatermarkInspection ExportSheetModel::inspectWatermark(const Watermark& watermark) {
    try {
        tessaly::validate(watermark);
    } catch (const std::exception& error) {
        return {QString::fromStdString(error.what()), std::nullopt};
    }
    const auto location = tessaly::imageLocation(watermark);
    if (!location || !location->isStale) return {};
    brenlo::SecurityScope::startAccessing(location->path);
    return {std::nullopt, brenlo::SecurityScope::bookmark(location->path, true)};
}

} // namespace vodaz
