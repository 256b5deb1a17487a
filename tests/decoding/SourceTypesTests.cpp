/*
 * Pins down the value types and the base interface that engines share, without reading a photo.
 * Capabilities are checked for their defaults, comparison and list of missing features, and errors
 * for their wording and equality. A small engine defined inside the last test shows what the base
 * class does with a preview request when an engine does not override it.
 */
#include "Tessaly/render/RAWEngineError.h"
#include "Tessaly/render/RAWProcessing.h"
#include "recipe/EditRecipe.h"

#include <gtest/gtest.h>

using namespace tessaly;

TEST(SourceCapabilities, StartsFromItsDefaults) {
    const SourceCapabilities c(SourceKind::raw, {6000, 4000});
    EXPECT_EQ(c.pixelSize, (platform::image::Size{6000, 4000}));
    EXPECT_EQ(c.asShotTemperature, 5500);
    EXPECT_EQ(c.asShotTint, 0);
    EXPECT_EQ(c.baselineExposure, 0);
    EXPECT_EQ(c.defaultSharpness, 0);
    EXPECT_TRUE(c.decoderVersions.empty());
    EXPECT_FALSE(c.defaultDecoderVersion);
    // A copy that differs in one optional field must compare unequal, so the decoder version takes
    // part in equality.
    SourceCapabilities versioned = c;
    versioned.defaultDecoderVersion = "1";
    EXPECT_NE(versioned, c);
    EXPECT_EQ(veldra::rawValue(SourceKind::bitmap), "bitmap");
    EXPECT_EQ(veldra::fromRawValue<SourceKind>("raw"), SourceKind::raw);
    // The lookup is case-sensitive, and an unknown text gives an empty result instead of a
    // fallback kind.
    EXPECT_FALSE(veldra::fromRawValue<SourceKind>("RAW"));
}

// A fresh RAW source supports none of the six features, so the list is complete. The comparison is
// between vectors, so changing the order or the wording breaks it.
TEST(SourceCapabilities, UnsupportedFeaturesInTheirOrder) {
    SourceCapabilities none(SourceKind::raw, {1, 1});
    EXPECT_EQ(none.unsupportedFeatures(),
              (std::vector<std::string>{"RAW highlight recovery", "Profile lens correction", "RAW luminance noise reduction",
                                        "RAW color noise reduction", "RAW local tone mapping", "Moire reduction"}));
    SourceCapabilities all = none;
    // With all six flags set nothing is left to report, which shows that no entry is listed
    // regardless of its flag.
    all.supportsHighlightRecovery = all.supportsLensCorrection = all.supportsLuminanceNoiseReduction = true;
    all.supportsColorNoiseReduction = all.supportsLocalToneMap = all.supportsMoireReduction = true;
    EXPECT_TRUE(all.unsupportedFeatures().empty());
    // A bitmap reports nothing even with its flags untouched, unlike the RAW source above.
    EXPECT_TRUE(SourceCapabilities(SourceKind::bitmap, {1, 1}).unsupportedFeatures().empty());
}

TEST(RAWEngineError, DescribesItselfWithTheFileName) {
    // The quotation marks are the curly ones, written as escapes. The C string from what() is
    // compared by its content, not its address.
    EXPECT_STREQ(RAWEngineError::unsupportedCamera("IMG_0001.CR3").what(),
                 "The RAW format of \u201cIMG_0001.CR3\u201d is not supported by the LibRaw engine on this computer.");
    EXPECT_EQ(RAWEngineError::unreadable("a.jpg").errorDescription(), "\u201ca.jpg\u201d could not be read.");
    EXPECT_EQ(RAWEngineError::unreadable("a.jpg"), RAWEngineError::unreadable("a.jpg"));
    // Equality covers both parts of an error: the file name here and the type of failure on the
    // next line.
    EXPECT_FALSE(RAWEngineError::unreadable("a.jpg") == RAWEngineError::unreadable("b.jpg"));
    EXPECT_FALSE(RAWEngineError::unreadable("a.jpg") == RAWEngineError::unsupportedCamera("a.jpg"));
}

TEST(RAWProcessing, PreviewsGoThroughDecodeUnlessAnEngineReusesState) {
    // Implements what the test needs and leaves decodeForPreview to the base class. Its methods
    // ignore the path, so a.png does not have to exist.
    struct CountingEngine : RAWProcessing {
        int decodes = 0;
        SourceCapabilities capabilities(const std::filesystem::path&) override { return {SourceKind::bitmap, {}}; }
        DecodedImage decode(const std::filesystem::path&, const veldra::EditRecipe&, double scale, RenderQuality) override {
            ++decodes;
            // The requested scale is stored in the result, so the test can see whether it arrived
            // unchanged.
            return DecodedImageMaker::make({}, scale, SourceKind::bitmap, false, false);
        }
        bool canDecode(const std::filesystem::path&) override { return true; }
        std::optional<NeutralWhiteBalance> neutralWhiteBalance(const std::filesystem::path&, platform::image::Point,
                                                               const veldra::EditRecipe&) override {
            return std::nullopt;
        }
    } engine;
    const auto decoded = engine.decodeForPreview("a.png", veldra::EditRecipe(), 0.3, RenderQuality::preview);
    // One preview request must cause exactly one decode, with the 0.3 handed through as it was
    // given.
    EXPECT_EQ(engine.decodes, 1);
    EXPECT_EQ(decoded.scale, 0.3);
}
