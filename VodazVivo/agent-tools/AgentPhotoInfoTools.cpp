// The read-only photo tools: the photos of any folder, and what is known of one photo.

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "Brenlo/EditSaveStatus.h"
#include "Brenlo/SidecarStore.h"
#include "Tessaly/export/MetadataReader.h"
#include "Tessaly/processing/PhotoFileType.h"
#include "Tessaly/processing/PhotoProcessor.h"
#include "Tessaly/render/CoreMLDenoiser.h"
#include "Tessaly/render/RAWProcessing.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "recipe/EditCategory.h"

namespace vodaz {

using olvani::JSONValue;

namespace {

JSONValue strings(const std::vector<std::string>& texts) { return JSONValue::Array(texts.begin(), texts.end()); }

// Unknown values are left out of the object and never written as null, so a reader must test for a
// key's presence.
JSONValue::Object metadataObject(const tessaly::PhotoMetadata& metadata) {
    JSONValue::Object object;
    // Works on anything that can be tested and dereferenced, whatever type it holds, so numbers
    // and texts share one path.
    const auto set = [&](const char* key, const auto& value) {
        if (value) object.emplace(key, JSONValue(*value));
    };
    set("camera", metadata.camera());
    set("lens", metadata.lensModel);
    // The summary is a plain string, which set can't test, so emptiness stands for a missing value
    // here. The same holds for the keywords below.
    if (auto summary = metadata.exposureSummary(); !summary.empty()) object.emplace("exposure", std::move(summary));
    set("exposure_compensation", metadata.exposureCompensation);
    set("iso", metadata.iso);
    if (metadata.captureDate) object.emplace("captured", AgentToolbox::isoDate(*metadata.captureDate));
    set("width", metadata.pixelWidth);
    set("height", metadata.pixelHeight);
    set("color_profile", metadata.colorProfile);
    set("latitude", metadata.latitude);
    set("longitude", metadata.longitude);
    set("caption", metadata.iptcCaption);
    set("creator", metadata.iptcCreator);
    set("copyright", metadata.iptcCopyright);
    if (!metadata.iptcKeywords.empty()) object.emplace("keywords", strings(metadata.iptcKeywords));
    return object;
}

// Unlike metadataObject, this writes its full set of keys each time; a missing default decoder
// version becomes null. When the capabilities as a whole are unknown, getPhotoInfo leaves the
// object out.
JSONValue::Object capabilitiesObject(const tessaly::SourceCapabilities& capabilities) {
    return JSONValue::Object{
        {"kind", capabilities.kind == tessaly::SourceKind::raw ? "raw" : "bitmap"},
        {"width", capabilities.pixelSize.width},
        {"height", capabilities.pixelSize.height},
        {"decoder_versions", strings(capabilities.decoderVersions)},
        {"default_decoder_version",
         capabilities.defaultDecoderVersion ? JSONValue(*capabilities.defaultDecoderVersion) : JSONValue(nullptr)},
        {"supports_highlight_recovery", capabilities.supportsHighlightRecovery},
        {"supports_lens_correction", capabilities.supportsLensCorrection},
        {"supports_luminance_noise_reduction", capabilities.supportsLuminanceNoiseReduction},
        {"supports_sharpness", capabilities.supportsSharpness},
        {"supports_moire_reduction", capabilities.supportsMoireReduction},
        {"as_shot_temperature", capabilities.asShotTemperature},
        {"as_shot_tint", capabilities.asShotTint},
        {"baseline_exposure_ev", capabilities.baselineExposure},
        {"unsupported_features", strings(capabilities.unsupportedFeatures())},
    };
}

} // namespace

// Builds a row from what the asset already holds and reads no file. The date, camera and exposure
// stay unset without metadata, which is why listPhotos loads an asset that lacks it before calling
// this.
AgentToolbox::PhotoInfo AgentToolbox::photoInfo(const PhotoAsset& asset) {
    PhotoInfo info;
    info.name = asset.url.filename().string();
    info.path = asset.url.string();
    if (const auto type = tessaly::photoFileType(asset.url)) info.type = tessaly::id(*type);
    info.rating = asset.annotations.rating;
    info.flag = veldra::rawValue(asset.annotations.flag);
    info.colorLabel = veldra::rawValue(asset.annotations.colorLabel);
    if (asset.metadata) {
        if (asset.metadata->captureDate) info.captured = Date(*asset.metadata->captureDate);
        info.camera = asset.metadata->camera();
        info.exposure = asset.metadata->exposureSummary();
    }
    info.edited = asset.isEdited;
    return info;
}

// Only the saved state looks at the location and only the failed one at the reason. The return
// after the switch covers a value that matches none of the cases.
std::string AgentToolbox::saveStatusText(const brenlo::EditSaveStatus& status) {
    using State = brenlo::EditSaveStatus::State;
    switch (status.state) {
    case State::unedited: return "unedited";
    case State::pending: return "saving";
    case State::saved:
        return status.location == brenlo::SidecarLocation::besidePhoto ? "saved next to the photo" : "saved in Vodaz";
    case State::failed: return "not saved: " + status.reason;
    }
    return "unedited";
}

// Lists the folder in the background, then makes one row per photo in the listing's order. A photo
// the library already holds with metadata is reused; the others are loaded from disk one after
// another, so a large folder the library doesn't show takes longer.
QCoro::Task<AgentToolbox::Reply> AgentToolbox::listPhotos(ToolCall call) {
    const auto folder = requiredFileURL("folder", call.arguments);
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error) || error) throw AgentToolError("Not a folder: " + folder.string());
    // Fetched before any background work and copied into each load, so the worker threads don't
    // have to reach into the model.
    const auto sidecars = model().sidecars();

    // The listing's own links are resolved with it, off the main thread.
    auto listing = QtConcurrent::run([folder] {
        std::vector<std::pair<Path, Path>> listed;
        for (auto& url : LibraryModel::photoURLs(folder)) {
            // Must come before the move on the next line, which leaves url without a usable path.
            auto resolved = resolvedPhoto(url);
            listed.emplace_back(std::move(url), std::move(resolved));
        }
        return listed;
    });
    const auto listed = co_await listing;

    // A library asset's resolved form is looked up once per call, and only when its URL as
    // written names no listed photo: otherwise 500 photos would resolve 250,000 paths.
    std::unordered_map<std::string, Path> resolvedAssets;
    const auto resolvedAsset = [&](const Path& url) -> const Path& {
        // try_emplace adds an empty path only if the key is new, and added tells whether it still
        // has to be filled. The returned reference stays valid as the map grows, because
        // unordered_map doesn't move its elements on a rehash.
        auto [entry, added] = resolvedAssets.try_emplace(url.native());
        if (added) entry->second = resolvedPhoto(url);
        return entry->second;
    };

    std::vector<PhotoInfo> rows;
    rows.reserve(listed.size());
    for (const auto& [url, resolved] : listed) {
        // The library may change while a load runs, so its assets are read afresh for each photo.
        const auto& assets = model().library().assets();
        // The cheap pass compares paths as they stand. Only when it finds nothing does the second
        // pass compare resolved forms, which catches an asset that reaches the same file by
        // another route.
        auto shown = std::find_if(assets.begin(), assets.end(), [&](const PhotoAsset& asset) {
            return asset.url == url || asset.url == resolved;
        });
        if (shown == assets.end())
            shown = std::find_if(assets.begin(), assets.end(),
                                 [&](const PhotoAsset& asset) { return resolvedAsset(asset.url) == resolved; });
        std::optional<PhotoAsset> asset;
        // The asset is copied, so the row doesn't depend on the library's vector. One without
        // metadata is treated as not found and loaded afresh, otherwise its row would lack the
        // date, camera and exposure.
        if (shown != assets.end() && shown->metadata) asset = *shown;
        if (!asset) {
            auto loading = QtConcurrent::run([url, sidecars] { return LibraryModel::loadAsset(url, sidecars); });
            // The coroutine waits here for each load, and during that time the library's vector
            // may be replaced. Neither assets nor shown is used again after this point in the
            // pass.
            asset = co_await loading;
        }
        rows.push_back(photoInfo(*asset));
    }
    co_return textReply(jsonReply(rows));
}

// The answer comes from the best source at hand: the editor's session if it shows the photo, then
// a headless session, then the stored document. Metadata and capabilities follow the same idea,
// taking the session's copy first and reading the file only without one.
QCoro::Task<AgentToolbox::Reply> AgentToolbox::getPhotoInfo(ToolCall call) {
    const auto url = requiredPhotoURL("path", call.arguments);
    std::shared_ptr<EditorSession> photoSession;
    if (isShownInEditor(url)) {
        auto waiting = session(url);
        photoSession = co_await waiting;
    } else {
        // This may be null, and every later use of photoSession allows for that.
        photoSession = headlessSession(url);
    }

    // With a session the document is built from its live recipe and annotations, so edits not yet
    // saved are included. It can still be empty after the fallback, which gives rating 0, no flag,
    // no label and edited false below.
    std::optional<veldra::RecipeDocument> document;
    if (photoSession)
        document = veldra::RecipeDocument(model().sidecars().sourceReference(photoSession->url()),
                                          photoSession->recipe(), photoSession->annotations());
    else
        document = model().currentDocument(url);

    std::optional<tessaly::PhotoMetadata> metadata;
    if (photoSession && photoSession->metadata()) metadata = photoSession->metadata();
    else metadata = tessaly::MetadataReader::read(url);

    JSONValue::Object reply{
        {"path", url.string()},
        {"shown_in_editor", isShownInEditor(url)},
        {"rating", document ? document->annotations.rating : std::int64_t{0}},
        {"flag", veldra::rawValue(document ? document->annotations.flag : veldra::PhotoFlag::none)},
        {"color_label", veldra::rawValue(document ? document->annotations.colorLabel : veldra::ColorLabel::none)},
        {"edited", document && veldra::hasUserAdjustments(document->recipe)},
        {"neural_denoise_model_installed", tessaly::CoreMLDenoiser::shared()->isAvailable()},
    };
    // The history key is present in every reply; without a session it is an empty array with
    // position 0.
    JSONValue::Array history;
    if (photoSession) {
        for (const auto& entry : photoSession->history().entries()) history.emplace_back(entry.label);
        reply.emplace("history_position", photoSession->history().currentIndex());
        reply.emplace("save_status", saveStatusText(photoSession->saveStatus()));
    } else {
        reply.emplace("history_position", std::int64_t{0});
        // Without a session there is no live save status to ask for, so the existence of a
        // document decides between the two words.
        reply.emplace("save_status", document ? "saved" : "unedited");
    }
    reply.emplace("history", std::move(history));
    if (metadata) reply.emplace("metadata", metadataObject(*metadata));

    std::optional<tessaly::SourceCapabilities> capabilities;
    if (photoSession && photoSession->capabilities()) {
        // The session's capabilities spare opening the file again. Without them the engine is
        // asked in the background, and the lambda holds its own copies of engine and url. With no
        // engine either, the key is left out.
        capabilities = photoSession->capabilities();
    } else if (const auto engine = model().processor()->engine) {
        // A decoder that cannot open the file leaves the member out; the call still succeeds.
        auto probing = QtConcurrent::run([engine, url]() -> std::optional<tessaly::SourceCapabilities> {
            try {
                return engine->capabilities(url);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        });
        capabilities = co_await probing;
    }
    if (capabilities) reply.emplace("capabilities", capabilitiesObject(*capabilities));
    co_return textReply(JSONValue(std::move(reply)).jsonString());
}

} // namespace vodaz
