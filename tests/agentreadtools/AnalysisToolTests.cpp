/*
 * Checks the photo analysis an agent asks for by tool: the shape of its JSON reply, its reuse on a
 * second call, and the error a failed render gives. The fixture rebuilds the model and toolbox
 * around a wrapped engine, so decodes are real until a test sets the failure flag. The percentile
 * keys are checked apart, through static functions that need no fixture.
 */
#include <atomic>
#include <cmath>

#include <nlohmann/json.hpp>

#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "Tessaly/render/RAWProcessing.h"
#include "VodazVivo/app/AppModel.h"
#include "tests/agenttoolbox/AgentToolboxSupport.h"

namespace toolbox_tests {
namespace {

using nlohmann::json;

// The application's engine, whose decodes fail while `failing` is set.
class FailingEngine final : public tessaly::RAWProcessing {
public:
    explicit FailingEngine(std::shared_ptr<tessaly::RAWProcessing> engine) : engine_(std::move(engine)) {}
    // Atomic, so a test may set it even while a decode runs on another thread.
    std::atomic<bool> failing{false};

    tessaly::SourceCapabilities capabilities(const std::filesystem::path& url) override {
        return engine_->capabilities(url);
    }
    tessaly::DecodedImage decode(const std::filesystem::path& url, const veldra::EditRecipe& recipe, double scale,
                                 tessaly::RenderQuality quality) override {
        // The other calls still reach the real engine, so the failure comes from the render and
        // not from recognising the photo.
        if (failing) throw std::runtime_error("decoder broke");
        return engine_->decode(url, recipe, scale, quality);
    }
    bool canDecode(const std::filesystem::path& url) override { return engine_->canDecode(url); }
    std::optional<tessaly::NeutralWhiteBalance> neutralWhiteBalance(const std::filesystem::path& url,
                                                                    platform::image::Point point,
                                                                    const veldra::EditRecipe& recipe) override {
        return engine_->neutralWhiteBalance(url, point, recipe);
    }

private:
    std::shared_ptr<tessaly::RAWProcessing> engine_;
};

class AnalysisToolTest : public ToolboxTest {
protected:
    void SetUp() override {
        ToolboxTest::SetUp();
        vodaz::AppModel::Services services;
        services.clock = clock;
        // Runs when the model asks for a processor, so engine is null until then, and a second
        // request would point it at a newer wrapper.
        services.makeProcessor = [this] {
            auto processor = tessaly::makeApplicationPhotoProcessor();
            engine = std::make_shared<FailingEngine>(processor.engine);
            processor.engine = engine;
            return processor;
        };
        // A toolbox is built on *model, so the old one goes before its model is replaced.
        toolbox.reset();
        model = makeModel(std::move(services));
        toolbox = std::make_unique<AgentToolbox>(*model);
    }
    std::shared_ptr<FailingEngine> engine;
};

TEST_F(AnalysisToolTest, ReportsTheTenMembersOnceAndThenFromTheStoredAnalysis) {
    for (const auto& photo : {jpeg("a.jpg"), dng("b.dng")}) {
        SCOPED_TRACE(photo.filename().string());
        const auto reply = json::parse(call("get_analysis", {{"path", photo.string()}}));
        EXPECT_EQ(reply.size(), 10u) << reply.dump();
        EXPECT_EQ(reply["path"], photo.string());
        EXPECT_TRUE(reply["shadow_noise_risk"].is_boolean());
        EXPECT_TRUE(std::isfinite(reply["top_vs_bottom_ev"].get<double>()));
        ASSERT_TRUE(reply["percentiles"].contains("50.0")) << reply["percentiles"].dump();
        // The median is the 50th percentile, so the two numbers must match exactly.
        EXPECT_EQ(reply["percentiles"]["50.0"], reply["median_luminance"]);

        // The analysis stays with the background session and answers the next call.
        ASSERT_FALSE(toolbox->headless().empty());
        EXPECT_TRUE(toolbox->headless().back()->analysis().has_value());
        EXPECT_EQ(json::parse(call("get_analysis", {{"path", photo.string()}})), reply);
    }
}

TEST_F(AnalysisToolTest, AFailedRenderIsAnError) {
    const auto photo = jpeg("a.jpg");
    engine->failing = true;
    // The error names the photo; the engine's own text, "decoder broke", does not appear in it.
    EXPECT_EQ(failure("get_analysis", {{"path", photo.string()}}), "Analysis of " + photo.string() + " failed");
}

TEST(PercentileKey, IsTheShortestRoundTripWithADigitAfterThePoint) {
    // 50 is shortest as "50" and gains ".0", while 99.5 already has a digit after the point and
    // stays as it is.
    const std::vector<std::pair<double, std::string>> cases = {
        {1, "1.0"}, {50, "50.0"}, {99.5, "99.5"}, {0.1, "0.1"}, {0.5, "0.5"}, {100, "100.0"}};
    for (const auto& [percentile, key] : cases) EXPECT_EQ(AgentToolbox::percentileKey(percentile), key);
    const auto entries = AgentToolbox::percentileEntries({{1, 0.01}, {99.5, 0.9}});
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at("99.5"), JSONValue(0.9));
}

} // namespace
} // namespace toolbox_tests
