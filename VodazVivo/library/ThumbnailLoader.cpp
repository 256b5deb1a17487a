#include "VodazVivo/library/ThumbnailLoader.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "Tessaly/render/ColorSpaces.h"
#include "recipe/EditCategory.h"

namespace vodaz {

namespace {

// The loader only reads documents, so where they could be written does not matter; it counts
// every place as protected so that a save through this store could never reach a card.
bool neverWriteBeside(const std::filesystem::path&) { return true; }

} // namespace

ThumbnailLoader::ThumbnailLoader()
    : ThumbnailLoader(tessaly::makeApplicationPhotoProcessor(),
                      brenlo::SidecarStore(brenlo::SidecarStore::defaultRootURL(), neverWriteBeside)) {}

ThumbnailLoader::ThumbnailLoader(tessaly::PhotoProcessor processor, brenlo::SidecarStore sidecars)
    : parts_(std::make_shared<Parts>(std::move(processor), std::move(sidecars))) {}

tessaly::PreviewRequest ThumbnailLoader::renderRequest(int pixelSize, platform::image::Size photoSize) {
    const double longEdge = std::max(photoSize.width, photoSize.height);
    const double scale = longEdge > 0 ? std::min(1.0, pixelSize * 1.2 / longEdge) : 1.0;
    return tessaly::PreviewRequest(scale, std::nullopt, tessaly::RenderQuality::interactive,
                                   tessaly::PipelineOptions(true, true, tessaly::OutputTransform::standard(), false,
                                                            std::nullopt, std::nullopt),
                                   tessaly::AnalysisOverlay(tessaly::AnalysisOverlay::Kind::none(), 1.0, 0.0),
                                   tessaly::ColorSpaces::displayP3(), false, false, false);
}

QCoro::Task<ThumbnailLoader::Image> ThumbnailLoader::thumbnail(Path url, int pixelSize) const {
    // The future is made in a statement of its own: GCC 12 destroys temporaries of a co_await
    // expression twice, and the lambda holds the path.
    auto future = QtConcurrent::run(QThreadPool::globalInstance(),
                                    [parts = parts_, url = std::move(url), pixelSize] { return produce(*parts, url, pixelSize); });
    co_return co_await future;
}

ThumbnailLoader::Image ThumbnailLoader::thumbnailNow(const Path& url, int pixelSize) const {
    return produce(*parts_, url, pixelSize);
}

ThumbnailLoader::Image ThumbnailLoader::produce(Parts& parts, const Path& url, int pixelSize) {
    try {
        const auto identity = tessaly::FileIdentity::of(url);
        if (auto hit = parts.cache.lookup(url, pixelSize, identity)) return hit;
        // Taken before the document is read: a save meanwhile keeps this image out of the cache.
        const auto ticket = parts.cache.ticket();

        std::optional<veldra::RecipeDocument> document;
        try {
            document = parts.sidecars.load(url);
        } catch (const std::exception&) {
            // An unreadable document shows the photo as shot; the editor reports it.
        }

        Image image;
        if (document && veldra::hasUserAdjustments(document->recipe)) {
            image = renderEdited(parts, url, document->recipe, pixelSize);
        } else if (auto thumbnail = tessaly::PhotoProcessor::thumbnail(url, pixelSize)) {
            image = std::make_shared<const platform::image::BitmapImage>(std::move(*thumbnail));
        }
        if (image) parts.cache.store(image, url, pixelSize, identity, ticket);
        return image;
    } catch (const std::exception&) {
        return nullptr;
    }
}

ThumbnailLoader::Image ThumbnailLoader::renderEdited(const Parts& parts, const Path& url,
                                                     const veldra::EditRecipe& recipe, int pixelSize) {
    try {
        const auto capabilities = parts.processor.engine->capabilities(url);
        auto result = parts.processor.renderPreview(url, recipe, renderRequest(pixelSize, capabilities.pixelSize),
                                                    tessaly::SegmentationMattes());
        return std::make_shared<const platform::image::BitmapImage>(std::move(result.image));
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace vodaz
