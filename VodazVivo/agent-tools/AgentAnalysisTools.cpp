// The tonal statistics of one photo as the editor sees it with its current edits.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Tessaly/processing/ImageAnalysisResult.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

using olvani::JSONValue;

// Whole numbers get ".0" so that keys look alike: 50 becomes "50.0", while 99.9 stays as it is.
std::string AgentToolbox::percentileKey(double percentile) {
    // The shortest text that reads back as the same number, never depending on the locale.
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, percentile);
    std::string text(buffer, written.ptr);
    // An exponent form such as "1e-05" is left alone, as are "inf" and "nan", where a suffix would
    // spoil the text.
    if (text.find_first_of(".eE") == std::string::npos && std::isfinite(percentile)) text += ".0";
    return text;
}

// Different numbers have different shortest texts, so `emplace` drops no entry.
JSONValue::Object AgentToolbox::percentileEntries(const std::map<double, double>& percentiles) {
    JSONValue::Object entries;
    for (const auto& [percentile, luminance] : percentiles) entries.emplace(percentileKey(percentile), luminance);
    return entries;
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::getAnalysis(ToolCall call) {
    auto resolving = session(requiredPhotoURL("path", call.arguments));
    const auto photoSession = co_await resolving;
    // An analysis the session already holds is reused. After a new run the result is checked
    // again, since it may still be absent, and the agent then gets an error instead of figures.
    if (!photoSession->analysis()) {
        auto analysing = photoSession->analyze();
        co_await analysing;
    }
    const auto& analysis = photoSession->analysis();
    if (!analysis) throw AgentToolError("Analysis of " + photoSession->url().string() + " failed");

    // Keeps the ratio and its logarithm finite for a black half. Luminances of 0.4 above and 0.1
    // below give log2(4) = 2 EV, and two black halves give 0.
    constexpr double floor = 0.00001;
    const auto [top, bottom] = analysis->topBottomLuminance();
    const JSONValue::Object reply{
        {"path", photoSession->url().string()},
        {"mean_luminance", analysis->meanLuminance},
        {"median_luminance", analysis->medianLuminance},
        {"dynamic_range_ev", analysis->dynamicRangeEV},
        {"highlight_clip_percent", analysis->highlightClipFraction * 100},
        {"shadow_clip_percent", analysis->shadowClipFraction * 100},
        {"recoverable_highlight_percent", analysis->recoverableHighlightFraction * 100},
        {"top_vs_bottom_ev", std::log2(std::max(top, floor) / std::max(bottom, floor))},
        {"shadow_noise_risk", analysis->noiseEstimate > 0.08},
        {"percentiles", percentileEntries(analysis->luminancePercentiles)},
    };
    co_return textReply(JSONValue(reply).jsonString());
}

} // namespace vodaz
