// The culling aid for agents: sharpness, exposure, faces and near-duplicates of up to 500 photos,
// measured off the main thread. Nothing is edited, rated, selected or saved.

#include <cmath>
#include <limits>
#include <set>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "Tessaly/media/PhotoAssessment.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"

namespace vodaz {

using olvani::JSONValue;
using Assessment = tessaly::PhotoAssessment;

namespace {

// Turns a list of photo paths into one JSON report. assessPhotos checks the arguments, runs
// Assessment::assess on a pool thread, awaits its report and then assembles the reply, with the
// free functions before it shaping the pieces. Rows of distances and members of groups are indexes
// into report.photos, so the order of that list must stay as delivered while the reply is built. A
// measurement the report doesn't hold is left out of a photo's object, while a gap inside a
// measurement, such as an undecided eye, is written as null.
constexpr std::size_t photoLimit = 500;
constexpr int measuredAtOnce = 4;

// Rounded to `places` decimals, halves away from zero (std::round's rule).
double rounded(double value, int places) {
    const double factor = std::pow(10.0, places);
    // With 2 places, 0.125 becomes 12.5, rounds to 13 and returns as 0.13; -0.125 returns as
    // -0.13.
    return std::round(value * factor) / factor;
}

// The value, or null without one.
JSONValue orNull(const std::optional<double>& value, int places) {
    // A default-constructed JSONValue serves as the null, so the key stays in the object and a
    // reader can tell "not known" from a real 0.
    JSONValue json;
    if (value) json = JSONValue(rounded(*value, places));
    return json;
}

JSONValue orNull(const std::optional<bool>& value) {
    JSONValue json;
    if (value) json = JSONValue(*value);
    return json;
}

JSONValue::Object sharpnessObject(const Assessment::Sharpness& sharpness) {
    JSONValue::Object object{
        {"score", sharpness.score},
        {"local", rounded(sharpness.localLaplacianVariance, 1)},
        {"global", rounded(sharpness.laplacianVariance, 1)},
        {"likely_blurry", sharpness.likelyBlurry},
    };
    // Both group fields appear together or not at all, because without a relative value there is
    // no group to compare with.
    if (sharpness.relativeToGroupBest) {
        object.emplace("relative_to_group_best", rounded(*sharpness.relativeToGroupBest, 2));
        // Compares the unrounded value. If the limit were 0.8, a photo at 0.799 would be shown as
        // 0.8 and still be flagged as softer.
        object.emplace("softer_than_group", *sharpness.relativeToGroupBest < Assessment::softerThanGroupBelow);
    }
    return object;
}

JSONValue::Object exposureObject(const Assessment::Exposure& exposure) {
    // The two verdicts are passed on as the assessment made them; they are not worked out again
    // from the rounded figures beside them.
    return {
        {"highlight_clip_percent", rounded(exposure.highlightClipPercent, 2)},
        {"shadow_clip_percent", rounded(exposure.shadowClipPercent, 2)},
        {"ev_offset", rounded(exposure.evOffset, 2)},
        {"likely_overexposed", exposure.likelyOverexposed},
        {"likely_underexposed", exposure.likelyUnderexposed},
    };
}

JSONValue::Object facesObject(const std::vector<Assessment::Face>& faces) {
    JSONValue::Array items;
    // Three states: empty until some face has a verdict on its eyes, then false, then true once
    // one face has them closed.
    std::optional<bool> anyClosed;
    for (const auto& face : faces) {
        // Faces without a verdict are passed over. Verdicts of none, false and true give true;
        // none and false give false; none alone leaves null, so null never reads as "all eyes
        // open".
        if (face.eyesClosed) anyClosed = anyClosed.value_or(false) || *face.eyesClosed;
        JSONValue::Object item;
        item["box"] = JSONValue::Object{{"x", rounded(face.x, 3)},
                                        {"y", rounded(face.y, 3)},
                                        {"width", rounded(face.width, 3)},
                                        {"height", rounded(face.height, 3)}};
        item["capture_quality"] = orNull(face.captureQuality, 2);
        item["left_eye_openness"] = orNull(face.leftEyeOpenness, 2);
        item["right_eye_openness"] = orNull(face.rightEyeOpenness, 2);
        item["eyes_closed"] = orNull(face.eyesClosed);
        items.emplace_back(std::move(item));
    }
    JSONValue::Object object;
    // Has to be read before the move below, and counts from the input, so it includes faces whose
    // eyes couldn't be judged.
    object["count"] = JSONValue(faces.size());
    object["any_eyes_closed"] = orNull(anyClosed);
    object["faces"] = std::move(items);
    return object;
}

// The other photo with the smallest finite distance in the photo's row (the lowest index wins
// a tie); none without a row or a candidate.
std::optional<std::size_t> nearestOther(const Assessment::Report& report, std::size_t index) {
    // A report may carry fewer rows than photos, for instance none at all; such a photo simply
    // gets no neighbour.
    if (index >= report.distances.size()) return std::nullopt;
    const auto& row = report.distances[index];
    std::optional<std::size_t> nearest;
    // Bounded by both sizes, so the index returned is valid in the row and in report.photos; the
    // caller uses it in both without a check.
    for (std::size_t other = 0; other < row.size() && other < report.photos.size(); ++other) {
        if (other == index || !std::isfinite(row[other])) continue;
        // The strict comparison keeps the earlier index on a tie. For photo 0 with the row 0, 0.4,
        // infinity, 0.4, index 0 is the photo itself, 1 is taken, 2 is not finite and 3 is no
        // smaller, so the answer is 1.
        if (!nearest || row[other] < row[*nearest]) nearest = other;
    }
    return nearest;
}

// The duplicate distance is a parameter because a call can override it; the other limits are the
// assessment's constants.
JSONValue::Object thresholdsObject(double duplicateDistance) {
    return {
        {"analysis_long_edge", Assessment::analysisLongEdge},
        {"blurry_below_local", Assessment::blurryBelow},
        {"softer_than_group_below", Assessment::softerThanGroupBelow},
        {"overexposed_above_ev", Assessment::overexposedAboveEV},
        {"overexposed_clip_percent", Assessment::overexposedClipPercent},
        {"underexposed_below_ev", Assessment::underexposedBelowEV},
        {"underexposed_clip_percent", Assessment::underexposedClipPercent},
        {"eye_closed_below", Assessment::eyeClosedBelow},
        {"min_face_width_for_eyes_px", Assessment::minimumFaceWidthForEyes},
        {"duplicate_distance", duplicateDistance},
    };
}

} // namespace

QCoro::Task<AgentToolbox::Reply> AgentToolbox::assessPhotos(ToolCall call) {
    // Every path is resolved first, so a bad path is reported however many photos there are.
    auto urls = requiredPhotoURLs("paths", call.arguments);
    // The message spells the number out, so it has to change together with photoLimit. Exactly 500
    // photos still pass.
    if (urls.size() > photoLimit)
        throw AgentToolError("At most 500 photos per call (got " + std::to_string(urls.size()) + ").");

    // A set, so a measurement named twice counts once.
    std::set<Assessment::Aspect> aspects;
    if (const auto names = stringArray("include", call.arguments)) {
        // Names that aren't known measurements are skipped without an error, as long as at least
        // one known name remains.
        for (const auto& name : *names)
            if (const auto aspect = Assessment::aspectFromRawValue(name)) aspects.insert(*aspect);
    } else {
        aspects.insert(Assessment::allAspects().begin(), Assessment::allAspects().end());
    }
    // Reached with an empty list or one holding only unknown names; without this check a call
    // could measure nothing and still look successful.
    if (aspects.empty()) throw AgentToolError("\u201cinclude\u201d must name at least one measurement.");
    const bool duplicates = aspects.contains(Assessment::Aspect::duplicates);

    // The default stays unless the argument is there and is a number. The value in force is
    // reported back under the thresholds.
    double duplicateDistance = Assessment::duplicateDistance;
    if (const auto found = call.arguments.find("duplicate_threshold");
        found != call.arguments.end() && found->second.numberValue())
        duplicateDistance = *found->second.numberValue();

    // Captures copies, so the worker thread never reads this coroutine's frame, which may be gone
    // before the work ends.
    auto measuring = QtConcurrent::run([urls, aspects, duplicateDistance] {
        return Assessment::assess(urls, aspects, duplicateDistance, measuredAtOnce);
    });
    const auto report = co_await measuring;

    // Each photo's first group in the report's order.
    std::vector<std::optional<double>> groupOf(report.photos.size());
    // The check for an empty slot makes the first group win, and the range check comes before the
    // indexing so a stray member number can't write outside the vector.
    for (const auto& group : report.groups)
        for (const int member : group.members)
            if (member >= 0 && static_cast<std::size_t>(member) < groupOf.size() && !groupOf[member])
                groupOf[member] = group.id;
    // Uses at(), so a negative index, which turns into a huge unsigned one, raises an exception
    // instead of reading stray memory.
    const auto pathOf = [&report](int index) { return report.photos.at(static_cast<std::size_t>(index)).url.string(); };

    JSONValue::Array photos;
    for (std::size_t index = 0; index < report.photos.size(); ++index) {
        const auto& measurement = report.photos[index];
        JSONValue::Object photo{
            {"path", measurement.url.string()},
            {"measured_on", JSONValue::Object{{"source", measurement.source},
                                              {"width", measurement.width},
                                              {"height", measurement.height}}},
        };
        if (measurement.sharpness) photo.emplace("sharpness", sharpnessObject(*measurement.sharpness));
        if (measurement.exposure) photo.emplace("exposure", exposureObject(*measurement.exposure));
        if (measurement.faces) photo.emplace("faces", facesObject(*measurement.faces));
        if (duplicates) {
            // A photo in no group gets null here, whereas "nearest" is left out altogether when
            // there is no candidate.
            photo.emplace("duplicate_group", orNull(groupOf[index], 0));
            if (const auto nearest = nearestOther(report, index))
                photo.emplace("nearest",
                              JSONValue::Object{{"path", report.photos[*nearest].url.string()},
                                                {"distance", rounded(report.distances[index][*nearest], 3)}});
        }
        photos.emplace_back(std::move(photo));
    }

    JSONValue::Object reply{
        {"photos", std::move(photos)},
        {"thresholds", thresholdsObject(duplicateDistance)},
    };
    // When duplicates were asked for, the list is present even if empty, which tells "none found"
    // apart from "not looked for".
    if (duplicates) {
        JSONValue::Array groups;
        for (const auto& group : report.groups) {
            JSONValue::Array paths;
            for (const int member : group.members) paths.push_back(pathOf(member));
            groups.emplace_back(JSONValue::Object{
                {"group", group.id}, {"paths", std::move(paths)}, {"suggested_keep", pathOf(group.suggestedKeep)}});
        }
        reply.emplace("duplicate_groups", std::move(groups));
    }
    // Photos that failed don't fail the call; the key appears only when there is something to
    // report.
    if (!report.failures.empty()) {
        JSONValue::Array failures;
        for (const auto& failure : report.failures)
            failures.emplace_back(JSONValue::Object{{"path", failure.url.string()}, {"error", failure.message}});
        reply.emplace("failures", std::move(failures));
    }
    co_return textReply(JSONValue(std::move(reply)).jsonString());
}

} // namespace vodaz
