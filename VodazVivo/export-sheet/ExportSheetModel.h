#pragma once

// The model of one export or conversion sheet, without widgets: the source photos, the settings
// and look being edited, the sheet's simple choices (size, sharpening, watermark kind, preset)
// mapped onto ExportSettings and back, a destination kept off memory cards, the watermark
// picture's checks and a debounced background estimate of output sizes and bytes.
//
// Main thread only. Every observed property signals only when its value changes, except
// updateSettings, which always signals. Folder listing, the protected-media probe, the
// watermark checks and the estimate's measuring and sampling run off the main thread on copies
// of what they need; their results are applied on the main thread, and results of work that was
// superseded meanwhile (a newer protected-media test, a changed watermark, a newer estimate) or
// that outlived the model are dropped. The model reads and writes no stored settings.

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Brenlo/SidecarStore.h"
#include "Tessaly/export/ExportSettings.h"
#include "Tessaly/export/QuickConvertPreset.h"
#include "Tessaly/export/Watermark.h"
#include "platform/dispatch/Cancellation.h"
#include "platform/dispatch/Clock.h"
#include "recipe/Date.h"
#include "recipe/EditRecipe.h"
#include "recipe/RawValue.h"
#include "recipe/RecipeDocument.h"

namespace tessaly {
class PhotoProcessor;
}

namespace vodaz {

class ExportSheetModel final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;

    enum class SizeChoice { original, half, quarter, longEdge, shortEdge, fitWithin, megapixels };
    enum class SharpeningChoice { none, screen, matte, glossy };
    enum class WatermarkKind { none, text, image };

    // An output's size in whole pixels.
    struct OutputSize {
        std::int64_t width = 0;
        std::int64_t height = 0;
        double area() const { return double(width) * double(height); }
        friend bool operator==(const OutputSize&, const OutputSize&) = default;
    };

    struct Estimate {
        // Every source, measured or not.
        std::int64_t count = 0;
        // The measured sizes of smallest and largest area, the first one listed on a tie.
        OutputSize smallest;
        OutputSize largest;
        // Nothing until a sample has been encoded.
        std::optional<std::int64_t> totalBytes;
        friend bool operator==(const Estimate&, const Estimate&) = default;
    };

    struct EstimateInput {
        std::vector<Path> urls;
        tessaly::ExportSettings settings;
        tessaly::ExportLook look = tessaly::ExportLook::edits;
        friend bool operator==(const EstimateInput&, const EstimateInput&) = default;
    };

    struct MeasuredSource {
        Path url;
        OutputSize size;
        friend bool operator==(const MeasuredSource&, const MeasuredSource&) = default;
    };

    // What the watermark check found: a problem to show, or a fresh bookmark for a stale one.
    struct WatermarkInspection {
        std::optional<QString> problem;
        std::optional<std::vector<std::uint8_t>> bookmark;
    };

    // The byte count of the photo's full-size output from a sample encoded at the sample long
    // edge; throws when the photo cannot be decoded, rendered or encoded. Called off the main
    // thread, one call at a time.
    using FileSizeEstimator =
        std::function<std::int64_t(const Path& photo, const std::optional<veldra::EditRecipe>& recipe,
                                   const tessaly::ExportSettings& settings, double sampleLongEdge,
                                   const platform::dispatch::CancellationToken& cancellation)>;
    // The photo's edit document, nothing when it has none; may throw, which counts as none.
    // Called off the main thread.
    using DocumentLoader = std::function<std::optional<veldra::RecipeDocument>(const Path& photo)>;
    // Whether a folder lies on a memory card or other medium that is never written. Called off
    // the main thread.
    using ProtectedMediaTest = std::function<bool(const Path& folder)>;
    // The wall-clock time of "now" for the examples of dated names.
    using WallClock = std::function<veldra::Date()>;

    static constexpr std::int64_t defaultLongEdge = 2048;
    static constexpr std::int64_t defaultShortEdge = 1080;
    static constexpr std::int64_t defaultFitWidth = 1920;
    static constexpr std::int64_t defaultFitHeight = 1080;
    static constexpr double defaultMegapixels = 12;
    // The smallest edge and pixel count a size may be written with.
    static constexpr std::int64_t minimumEdge = 16;
    static constexpr double minimumMegapixels = 0.1;

    // The estimate waits this long for the input to rest before measuring anything.
    static constexpr std::chrono::milliseconds estimateDelay{250};
    static constexpr std::size_t maximumMeasuredSources = 1000;
    static constexpr std::size_t maximumSamples = 3;
    static constexpr double sampleLongEdge = 1024;

    // Keeps the supported images among `urls`, in order; folders are not expanded here and
    // duplicates stay. Starts no background work. `clock` (not null) runs the estimate's wait.
    ExportSheetModel(std::vector<Path> urls, tessaly::ExportSettings settings, tessaly::ExportLook look,
                     std::shared_ptr<platform::dispatch::Clock> clock, QObject* parent = nullptr);
    ~ExportSheetModel() override;

    // Tests replace the volume probe (default MediaVolume::isOnProtectedMedia) and "now"
    // (default the system clock).
    void setProtectedMediaTest(ProtectedMediaTest test) { protectedMediaTest_ = std::move(test); }
    void setWallClock(WallClock clock) { wallClock_ = std::move(clock); }

    // MARK: Stored fields

    const std::vector<Path>& urls() const { return urls_; }
    // The sheet removes sources this way; starts no test.
    void setUrls(std::vector<Path> value);
    const tessaly::ExportSettings& settings() const { return settings_; }
    // Signals only when the settings differ.
    void setSettings(tessaly::ExportSettings value);
    // The sheet's controls write single fields of the settings through this; always signals.
    void updateSettings(const std::function<void(tessaly::ExportSettings&)>& change);
    tessaly::ExportLook look() const { return look_; }
    void setLook(tessaly::ExportLook value);

    std::int64_t longEdge() const { return longEdge_; }
    void setLongEdge(std::int64_t value);
    std::int64_t shortEdge() const { return shortEdge_; }
    void setShortEdge(std::int64_t value);
    std::int64_t fitWidth() const { return fitWidth_; }
    void setFitWidth(std::int64_t value);
    std::int64_t fitHeight() const { return fitHeight_; }
    void setFitHeight(std::int64_t value);
    double megapixels() const { return megapixels_; }
    void setMegapixels(double value);

    bool hasProtectedSources() const { return hasProtectedSources_; }
    void setHasProtectedSources(bool value);
    const std::optional<Estimate>& estimate() const { return estimate_; }
    bool isEstimating() const { return isEstimating_; }
    bool isDestinationForced() const { return isDestinationForced_; }
    int protectionCheck() const { return protectionCheck_; }
    const std::optional<QString>& watermarkProblem() const { return watermarkProblem_; }
    bool isWaitingForWatermarkImage() const { return isWaitingForWatermarkImage_; }
    bool refreshedWatermarkBookmark() const { return refreshedWatermarkBookmark_; }
    const std::string& lastText() const { return lastText_; }
    const std::optional<tessaly::Watermark::Content>& lastImage() const { return lastImage_; }
    const tessaly::Watermark& lastStyle() const { return lastStyle_; }

    // MARK: Sources

    // Starts adding the dropped or chosen items and returns at once.
    void add(std::vector<Path> urls);
    // Expands folders, appends what is new, then tests for protected media.
    QCoro::Task<> addSources(std::vector<Path> urls);
    // The images among the items: each folder's photos one level deep, hidden names skipped,
    // in the file browser's order; files that are supported images. Blocking: any thread.
    static std::vector<Path> expandSources(const std::vector<Path>& urls);
    // The sources with the added items that are new, by lexically normal path, appended in order.
    static std::vector<Path> merged(const std::vector<Path>& current, const std::vector<Path>& added);
    // Recomputes hasProtectedSources and moves an unset destination off a memory card.
    QCoro::Task<> checkProtectedSources();
    // Probes the folders in order, stopping at the first protected one. Blocking: any thread.
    static bool anyOnProtectedMedia(const std::vector<Path>& folders, const ProtectedMediaTest& test);

    // MARK: Choices

    std::optional<std::string> presetID() const;
    void setPresetID(const std::optional<std::string>& id);
    SizeChoice sizeChoice() const;
    void setSizeChoice(SizeChoice choice);
    // Clamps the size fields to their minimums and writes the size again.
    void commitSizeFields();
    SharpeningChoice sharpeningChoice() const;
    void setSharpeningChoice(SharpeningChoice choice);
    tessaly::OutputSharpening::Amount sharpeningAmount() const;
    // Empty text stands for none.
    QString copyright() const;
    void setCopyright(const QString& text);
    QString creator() const;
    void setCreator(const QString& text);
    std::optional<QString> subfolderFormat() const;
    void setSubfolderFormat(const std::optional<QString>& format);

    // MARK: Watermark

    WatermarkKind watermarkKind() const;
    void setWatermarkKind(WatermarkKind kind);
    // The set watermark, else the last style seen.
    tessaly::Watermark watermark() const;
    void setWatermark(tessaly::Watermark value);
    QString watermarkText() const;
    // Bookmarks the chosen picture (off the main thread) and makes it the watermark; a file
    // that cannot be bookmarked shows a problem and changes nothing else.
    QCoro::Task<> useWatermarkImage(Path url);
    // Shows a problem for a picture that cannot be opened, and refreshes a stale bookmark once.
    QCoro::Task<> checkWatermark();
    // Blocking: any thread.
    static WatermarkInspection inspectWatermark(const tessaly::Watermark& watermark);

    // MARK: Derived values

    std::optional<QString> fileNamePreview() const;
    QString optionsSummary() const;
    bool canExport() const;
    // The settings with a destination this model forced off a memory card left out again.
    tessaly::ExportSettings settingsToRemember() const;
    // "Now" of the wall clock, for dated examples and titles.
    veldra::Date now() const;

    // MARK: Size estimate

    EstimateInput estimateInput() const;
    // Replaces the running estimate (if any) with a new one for the current input.
    QCoro::Task<> refreshEstimate(std::shared_ptr<const tessaly::PhotoProcessor> processor,
                                  brenlo::SidecarStore sidecars);
    QCoro::Task<> refreshEstimate(FileSizeEstimator estimator, DocumentLoader sidecars);
    // Stops the running estimate, which then writes nothing more.
    void cancelEstimate();
    // The measured sources among the first thousand, in order. Blocking: any thread.
    static std::vector<MeasuredSource> outputSizes(const EstimateInput& input, const DocumentLoader& sidecars,
                                                   const platform::dispatch::CancellationToken& cancellation = {});
    static std::optional<MeasuredSource> outputSize(const Path& url, const EstimateInput& input,
                                                    const DocumentLoader& sidecars);
    // The estimate's total from the measured sizes, the bytes per pixel of the samples that
    // succeeded and the number of sources; nothing without a sample or when it does not fit.
    static std::optional<std::int64_t> totalBytes(const std::vector<MeasuredSource>& sizes,
                                                  const std::vector<double>& bytesPerPixel, std::size_t sourceCount);

    // MARK: Titles

    static QString title(SizeChoice choice);
    static QString title(SharpeningChoice choice);
    static QString title(WatermarkKind kind);

Q_SIGNALS:
    void urlsChanged();
    void settingsChanged();
    void lookChanged();
    void longEdgeChanged();
    void shortEdgeChanged();
    void fitWidthChanged();
    void fitHeightChanged();
    void megapixelsChanged();
    void hasProtectedSourcesChanged();
    void estimateChanged();
    void isEstimatingChanged();
    void watermarkProblemChanged();
    void isWaitingForWatermarkImageChanged();

private:
    void setEstimate(std::optional<Estimate> value);
    void setIsEstimating(bool value);
    void setWatermarkProblem(std::optional<QString> value);
    void setIsWaitingForWatermarkImage(bool value);
    void rememberWatermark(const tessaly::Watermark& watermark);
    tessaly::Watermark styled(tessaly::Watermark::Content content) const;

    std::vector<Path> urls_;
    // Counts writes of urls_, so that an addition can tell whether its merge is still current.
    std::uint64_t urlsRevision_ = 0;
    tessaly::ExportSettings settings_;
    tessaly::ExportLook look_;
    std::int64_t longEdge_ = defaultLongEdge;
    std::int64_t shortEdge_ = defaultShortEdge;
    std::int64_t fitWidth_ = defaultFitWidth;
    std::int64_t fitHeight_ = defaultFitHeight;
    double megapixels_ = defaultMegapixels;
    bool hasProtectedSources_ = false;
    std::optional<Estimate> estimate_;
    bool isEstimating_ = false;
    bool isDestinationForced_ = false;
    int protectionCheck_ = 0;
    std::optional<QString> watermarkProblem_;
    bool isWaitingForWatermarkImage_ = false;
    bool refreshedWatermarkBookmark_ = false;
    std::string lastText_;
    std::optional<tessaly::Watermark::Content> lastImage_;
    tessaly::Watermark lastStyle_;

    std::shared_ptr<platform::dispatch::Clock> clock_;
    ProtectedMediaTest protectedMediaTest_;
    WallClock wallClock_;

    // The running estimate: its token, and how to end its wait early.
    struct EstimateRun;
    std::shared_ptr<EstimateRun> estimateRun_;
};

// Titles of the export engine's values as the sheet shows them.
QString title(tessaly::ExportLook look);
QString title(tessaly::MetadataPolicy policy);
QString title(tessaly::OutputSharpening::Amount amount);
QString title(tessaly::Watermark::Position position);

} // namespace vodaz

template <>
struct veldra::EnumCases<vodaz::ExportSheetModel::SizeChoice> {
    using C = vodaz::ExportSheetModel::SizeChoice;
    static constexpr std::array values{
        std::pair{C::original, std::string_view{"original"}},
        std::pair{C::half, std::string_view{"half"}},
        std::pair{C::quarter, std::string_view{"quarter"}},
        std::pair{C::longEdge, std::string_view{"longEdge"}},
        std::pair{C::shortEdge, std::string_view{"shortEdge"}},
        std::pair{C::fitWithin, std::string_view{"fitWithin"}},
        std::pair{C::megapixels, std::string_view{"megapixels"}},
    };
};

template <>
struct veldra::EnumCases<vodaz::ExportSheetModel::SharpeningChoice> {
    using C = vodaz::ExportSheetModel::SharpeningChoice;
    static constexpr std::array values{
        std::pair{C::none, std::string_view{"none"}},
        std::pair{C::screen, std::string_view{"screen"}},
        std::pair{C::matte, std::string_view{"matte"}},
        std::pair{C::glossy, std::string_view{"glossy"}},
    };
};

template <>
struct veldra::EnumCases<vodaz::ExportSheetModel::WatermarkKind> {
    using C = vodaz::ExportSheetModel::WatermarkKind;
    static constexpr std::array values{
        std::pair{C::none, std::string_view{"none"}},
        std::pair{C::text, std::string_view{"text"}},
        std::pair{C::image, std::string_view{"image"}},
    };
};
