#pragma once

// The one source of small pictures of photo files. A request for "this file, at least n pixels
// on its long edge" is answered from the cache, else produced: an edited photo is rendered with
// its saved recipe, so thumbnails show the edit; any other photo gets the file's own quick
// thumbnail. Failures give nothing and store nothing, so a later request tries again. Nothing is
// written to disk.
//
// The loader's processor is its own (its own decoded files and decodes), so thumbnail work
// never evicts what the editor has decoded. The loader never changes after construction and is
// safe to use from any thread.

#include <filesystem>
#include <memory>
#include <utility>

#include <qcoro/qcorotask.h>

#include "Brenlo/SidecarStore.h"
#include "Tessaly/processing/PhotoProcessor.h"
#include "VodazVivo/library/ThumbnailCache.h"

namespace vodaz {

class ThumbnailLoader {
public:
    using Image = ThumbnailCache::Image;
    using Path = std::filesystem::path;

    // The application's processor parts and the sidecar store over the standard folder.
    ThumbnailLoader();
    ThumbnailLoader(tessaly::PhotoProcessor processor, brenlo::SidecarStore sidecars);

    ThumbnailCache& cache() const { return parts_->cache; }
    const tessaly::PhotoProcessor& processor() const { return parts_->processor; }
    const brenlo::SidecarStore& sidecars() const { return parts_->sidecars; }

    // Produced on Qt's global thread pool whatever thread awaits it; the awaiting coroutine
    // resumes on its own thread. Never throws: every failure is nothing.
    QCoro::Task<Image> thumbnail(Path url, int pixelSize) const;

    // The same, on the calling thread.
    Image thumbnailNow(const Path& url, int pixelSize) const;

    // What an edited photo's thumbnail render asks for: the whole frame at
    // min(1, 1.2 n / long edge) (1 for a zero long edge), interactive quality, Display P3,
    // standard range, without overlay or histogram.
    static tessaly::PreviewRequest renderRequest(int pixelSize, platform::image::Size photoSize);

private:
    struct Parts {
        Parts(tessaly::PhotoProcessor processor, brenlo::SidecarStore sidecars)
            : processor(std::move(processor)), sidecars(std::move(sidecars)) {}
        ThumbnailCache cache;
        tessaly::PhotoProcessor processor;
        brenlo::SidecarStore sidecars;
    };
    static Image produce(Parts& parts, const Path& url, int pixelSize);
    static Image renderEdited(const Parts& parts, const Path& url, const veldra::EditRecipe& recipe, int pixelSize);

    // Shared with the background work, which may outlive a loader that is destroyed meanwhile.
    std::shared_ptr<Parts> parts_;
};

} // namespace vodaz
