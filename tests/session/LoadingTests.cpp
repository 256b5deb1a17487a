/*
 * Follows an EditorSession from creation through load and checks the recipe, history, annotations,
 * status, errors and placeholder it ends up with. The session tests share one path: prepare the
 * sidecar, the settings or a service, build the session with makeSession, run load and read its
 * state. That order matters, because the stored document and the settings have to exist before the
 * session looks for them. The two DefaultRecipe tests need no session and compare a static
 * function with expected values.
 */
#include "SessionTestSupport.h"

#include <fstream>
#include <iterator>

#include <QObject>

#include "recipe/EditCategory.h"

namespace session_tests {
namespace {

using vodaz::EditorSession;

// Binary mode keeps newline translation out of the comparison, so the result is the exact bytes on
// disk. A file that cannot be opened gives an empty string.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The empty braces are a default-constructed iterator, which stands for the end of the stream.
    return {std::istreambuf_iterator<char>(in), {}};
}

// The values make each conversion visible: 5012.5 and 2.5 are ties for rounding, while 0.125 and
// 0.2 are fractions that become 12.5 and 20 on the recipe's scale of 100. Moire support is not set
// here, and the RAW test relies on that.
tessaly::SourceCapabilities rawCapabilities() {
    auto capabilities = tessaly::SourceCapabilities(tessaly::SourceKind::raw, {600, 400});
    capabilities.defaultDecoderVersion = "1";
    capabilities.asShotTemperature = 5012.5;
    capabilities.asShotTint = 2.5;
    // 0.125 has an exact binary form, so 100 times it is exactly 12.5, a true tie.
    capabilities.defaultLuminanceNoiseReduction = 0.125;
    capabilities.defaultColorNoiseReduction = 0.2;
    capabilities.supportsLensCorrection = true;
    capabilities.defaultLensCorrection = true;
    capabilities.supportsSharpness = true;
    capabilities.defaultSharpness = 0.4;
    return capabilities;
}

// Comparing the whole recipe, not just the one field, also catches any other default that leaks
// into bitmaps.
TEST(DefaultRecipe, BitmapsOnlyLoseColourNoiseReduction) {
    auto expected = veldra::EditRecipe::neutral();
    expected.detail.noiseReduction.color = 0;
    EXPECT_EQ(EditorSession::defaultRecipe(bitmapCapabilities()), expected);
}

// Only tint and lens correction vary by row. The other inputs come from rawCapabilities, so their
// expected results are the same in each row.
TEST(DefaultRecipe, RAWTakesTheDecodersDefaultsRoundedHalfAwayFromZero) {
    struct Case {
        const char* name;
        double asShotTint;
        bool supportsLens;
        bool defaultLens;
        // The last two fields are the expected results, the ones before them the inputs.
        double tint;
        bool lensCorrection;
    };
    // The pair 2.5 and -2.5 pins the rounding rule: they must give 3 and -3, where rounding half
    // to even would give 2 and -2. Lens correction ends up on only when it is both supported and
    // on by default.
    const Case cases[] = {
        {"tint 2.5", 2.5, true, true, 3, true},
        {"tint -2.5", -2.5, true, true, -3, true},
        {"lens correction unsupported, default on", 0.4, false, true, 0, false},
        {"lens correction supported, default off", 0, true, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto capabilities = rawCapabilities();
        capabilities.asShotTint = c.asShotTint;
        capabilities.supportsLensCorrection = c.supportsLens;
        capabilities.defaultLensCorrection = c.defaultLens;
        const auto recipe = EditorSession::defaultRecipe(capabilities);
        EXPECT_EQ(recipe.whiteBalance.mode, veldra::WhiteBalance::Mode::asShot);
        EXPECT_EQ(recipe.whiteBalance.temperature, 5013);
        EXPECT_EQ(recipe.whiteBalance.tint, c.tint);
        // 0.125 * 100 = 12.5, which rounds away from zero to 13.
        EXPECT_EQ(recipe.detail.noiseReduction.luminance, 13);
        EXPECT_EQ(recipe.detail.noiseReduction.color, 20);
        EXPECT_EQ(recipe.optics.lensCorrection, c.lensCorrection);
        EXPECT_EQ(recipe.raw.decoderVersion, "1");
        // Sharpness keeps the decoder's own scale: it is neither multiplied by 100 nor rounded.
        EXPECT_EQ(recipe.raw.sharpness, 0.4);
        EXPECT_EQ(recipe.raw.moireReduction, std::nullopt) << "not supported: left as neutral";
    }
}

// Each row is checked twice, through readDefaults and through a new session, so the two ways of
// reading the settings cannot drift apart.
TEST_F(SessionTest, ReadsTheTwoSettingsAsANewSessionDoes) {
    struct Case {
        const char* name;
        // No value means the key is not written at all, which is a different case from a stored
        // empty text.
        std::optional<QVariant> threshold;
        std::optional<QVariant> extended;
        double expectedThreshold;
        bool expectedExtended;
    };
    // A threshold must be a finite number from its first to its last character, otherwise 1.0 is
    // used. So "0.9x" gives 1.0 and not 0.9, and "inf" is refused although it can be parsed as a
    // double.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt, 1.0, false},
        {"numbers", QVariant(0.95), QVariant(true), 0.95, true},
        {"number as INI text", QVariant(QString("0.98")), QVariant(QString("true")), 0.98, true},
        {"a word", QVariant(QString("bright")), QVariant(QString("false")), 1.0, false},
        {"text with more after the number", QVariant(QString("0.9x")), std::nullopt, 1.0, false},
        {"text with a comma", QVariant(QString("0,9")), std::nullopt, 1.0, false},
        {"not finite", QVariant(QString("inf")), std::nullopt, 1.0, false},
        {"empty text", QVariant(QString()), std::nullopt, 1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QSettings settings;
            // Without this, a row that leaves a key out would read the value of the row before it.
            // The block around it destroys the QSettings object, which writes pending changes out
            // before they are read back.
            settings.clear();
            if (c.threshold) settings.setValue("DefaultHighlightThreshold", *c.threshold);
            if (c.extended) settings.setValue("DefaultExtendedRange", *c.extended);
        }
        // Through the INI file, as the application reads them.
        const auto defaults = EditorSession::readDefaults(QSettings());
        EXPECT_EQ(defaults.highlightThreshold, c.expectedThreshold);
        EXPECT_EQ(defaults.extendedRange, c.expectedExtended);
        // The session is not loaded here: both settings already apply once it is created.
        auto session = makeSession(bitmapCapabilities());
        EXPECT_EQ(session->clipping().highlightThreshold, c.expectedThreshold);
        EXPECT_EQ(session->extendedDynamicRange(), c.expectedExtended);
    }
}

TEST_F(SessionTest, APhotoWithoutDocumentGetsItsDefaultRecipe) {
    auto session = makeSession(rawCapabilities());
    EXPECT_FALSE(session->isLoaded());
    // The capabilities passed in are RAW ones, yet the recipe stays neutral until load has run.
    EXPECT_EQ(session->recipe(), veldra::EditRecipe::neutral());
    load(*session);

    EXPECT_TRUE(session->isLoaded());
    EXPECT_EQ(session->loadError(), std::nullopt);
    EXPECT_EQ(session->recipe(), EditorSession::defaultRecipe(rawCapabilities()));
    // An assertion, because the next lines index the first entry.
    ASSERT_EQ(session->history().entries().size(), 1u);
    EXPECT_EQ(session->history().entries()[0].label, "Open");
    EXPECT_EQ(session->history().entries()[0].recipe, session->recipe());
    EXPECT_EQ(session->history().limit(), 500);
    EXPECT_EQ(session->saveStatus(), brenlo::EditSaveStatus::unedited());
    EXPECT_EQ(session->annotations(), veldra::PhotoAnnotations());
    EXPECT_EQ(session->capabilities(), rawCapabilities());
    EXPECT_TRUE(session->savesBesidePhoto());
    EXPECT_TRUE(session->preview().has_value()) << "the first preview is rendered before load ends";
}

TEST_F(SessionTest, AStoredDocumentGivesRecipeAnnotationsAndSavedStatus) {
    auto recipe = veldra::EditRecipe::neutral();
    recipe.light.exposure = 0.7;
    const veldra::PhotoAnnotations annotations(4, veldra::PhotoFlag::pick, veldra::ColorLabel::green);
    // Saved before the session exists, so that load finds it beside the photo.
    store().save(document(recipe, annotations), photo, true);

    auto session = makeSession(bitmapCapabilities());
    load(*session);
    // The stored recipe is expected exactly as saved, without the bitmap defaults laid over it.
    EXPECT_EQ(session->recipe(), recipe);
    EXPECT_EQ(session->annotations(), annotations);
    EXPECT_EQ(session->saveStatus(), brenlo::EditSaveStatus::saved(brenlo::SidecarLocation::besidePhoto));
    EXPECT_EQ(session->history().entries()[0].recipe, recipe);
}

// The two documents change different fields, exposure and contrast, so a merge of both would equal
// neither and fail.
TEST_F(SessionTest, AnUnsavedDocumentWinsOverTheStoredOne) {
    auto stored = veldra::EditRecipe::neutral();
    stored.light.exposure = 0.7;
    store().save(document(stored), photo, true);
    auto unsaved = veldra::EditRecipe::neutral();
    unsaved.light.contrast = 30;

    auto session = makeSession(bitmapCapabilities(), document(unsaved, veldra::PhotoAnnotations(2, {}, {})));
    load(*session);
    EXPECT_EQ(session->recipe(), unsaved);
    EXPECT_EQ(session->annotations().rating, 2);
    clock->advance(std::chrono::milliseconds(0)); // the save that follows, which holds the session until it has run
}

TEST_F(SessionTest, ADocumentThatCannotBeReadStopsLoadingAndStaysUntouched) {
    const auto sidecar = brenlo::SidecarStore::besidePhotoURL(photo);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // session reads it.
    std::ofstream(sidecar) << "{ not a document";
    // The second pass gives load two reasons to fail and checks that the sidecar's error is the
    // one reported.
    for (const bool alsoUndecodable : {false, true}) {
        SCOPED_TRACE(alsoUndecodable ? "and the photo cannot be decoded" : "the photo decodes");
        auto unsaved = veldra::EditRecipe::neutral();
        unsaved.light.exposure = 1;
        const auto placeholder = picture();
        undecodable = alsoUndecodable;
        auto session = makeSession(bitmapCapabilities(), document(unsaved), placeholder);
        load(*session);

        ASSERT_TRUE(session->loadError().has_value());
        // The sidecar's file name in the message tells this error from a decoding error.
        EXPECT_NE(session->loadError()->find(sidecar.filename().string()), std::string::npos)
            << "the document's error, met first: " << *session->loadError();
        EXPECT_FALSE(session->isLoaded());
        EXPECT_EQ(session->recipe(), veldra::EditRecipe::neutral()) << "the unsaved document is not used";
        EXPECT_EQ(session->capabilities(), std::nullopt);
        EXPECT_EQ(session->saveStatus(), brenlo::EditSaveStatus::unedited());
        EXPECT_EQ(session->placeholder(), placeholder);
        EXPECT_EQ(session->renderQueue().lastID(), 0) << "no render";
        // A failed load must not overwrite the text it could not read, or the user's edits would
        // be lost.
        EXPECT_EQ(contents(sidecar), "{ not a document");
    }
}

TEST_F(SessionTest, APhotoThatCannotBeDecodedFailsAfterItsMetadata) {
    undecodable = true;
    auto session = makeSession(bitmapCapabilities());
    load(*session);
    ASSERT_TRUE(session->loadError().has_value());
    // The text is the engine's own message for the file, passed on unchanged.
    EXPECT_EQ(*session->loadError(), tessaly::RAWEngineError::unreadable("photo.dng").what());
    EXPECT_FALSE(session->isLoaded());
    EXPECT_EQ(session->capabilities(), std::nullopt);

    // Later requests do nothing.
    session->requestPreview(false);
    // Changing the clipping display would normally lead to a render. Without a loaded photo the
    // last render ID has to stay 0.
    session->setClipping({true, true, false, false, 1, 0});
    EXPECT_EQ(session->renderQueue().lastID(), 0);
}

TEST_F(SessionTest, TheEmbeddedPreviewShowsOnlyWhereTheEditKeepsTheFrame) {
    struct Case {
        const char* name;
        bool crop;
        bool adjusted;
        bool ownerPlaceholder;
        bool shown;
    };
    // A crop hides the embedded preview, since it shows the full frame. Adjustments alone hide it
    // only when the owner has already supplied a placeholder.
    const Case cases[] = {
        {"no document, no placeholder", false, false, false, true},
        {"a cropped document, no placeholder", true, false, false, false},
        {"an adjusted document, no placeholder", false, true, false, true},
        {"an adjusted document over the owner's placeholder", false, true, true, false},
        {"an unadjusted document over the owner's placeholder", false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's document. Removing a file that does not exist is no error, so
        // the first row passes too.
        std::filesystem::remove(brenlo::SidecarStore::besidePhotoURL(photo));
        auto recipe = veldra::EditRecipe::neutral();
        if (c.crop) recipe.geometry.crop = {0.1, 0.1, 0.5, 0.5};
        if (c.adjusted) recipe.light.exposure = 0.5;
        // The last row saves a neutral recipe, so it has a document but no adjustments, unlike the
        // first row, which has no document.
        if (c.crop || c.adjusted || c.ownerPlaceholder) store().save(document(recipe), photo, true);

        // The width of 12 identifies this picture in the pairs recorded below.
        const auto embedded = picture(12, 8);
        // Atomic because the service can run on another thread than the test.
        std::atomic<int> reads = 0;
        EditorSession::Services services;
        services.embeddedPreview = [&](const std::filesystem::path&, int maxPixelSize) {
            ++reads;
            EXPECT_EQ(maxPixelSize, 2048);
            return std::optional(*embedded);
        };
        const auto ownerPicture = c.ownerPlaceholder ? picture() : nullptr;
        auto session = makeSession(bitmapCapabilities(), std::nullopt, ownerPicture, services);
        std::vector<std::pair<int, bool>> placeholders; // width shown, with a preview rendered
        QObject::connect(session.get(), &EditorSession::placeholderChanged, [&] {
            placeholders.emplace_back(session->placeholder() ? int(session->placeholder()->width) : 0,
                                      session->preview().has_value());
        });
        // The canvas is too narrow to render, so the embedded preview cannot come late.
        load(*session, 1);
        // The read may still be under way after load, and the callback refers to locals of this
        // loop, so it must end before they go.
        finishReads();
        EXPECT_EQ(reads, 1) << "read at creation whatever is shown";
        if (c.shown)
            EXPECT_EQ(placeholders, (std::vector<std::pair<int, bool>>{{12, false}}));
        else
            EXPECT_TRUE(placeholders.empty());

        // The first rendered preview replaces whatever placeholder shows.
        auto canvas = session->canvas();
        // A wider canvas makes rendering possible, which the load above ruled out.
        canvas.viewportSize = {100, 80};
        session->setCanvas(canvas);
        session->requestPreview(false);
        finishRenders(*session);
        EXPECT_TRUE(session->preview().has_value());
        EXPECT_EQ(session->placeholder(), nullptr);
    }
}

// The gate holds the reader back until load has rendered a preview, which fixes the order that
// would otherwise depend on timing.
TEST_F(SessionTest, ALateEmbeddedPreviewIsIgnored) {
    std::promise<void> gate;
    // A shared future can be copied into the callback, which a plain future does not allow.
    auto released = gate.get_future().share();
    EditorSession::Services services;
    services.embeddedPreview = [released](const std::filesystem::path&, int) {
        released.wait();
        // A real picture is returned, so the null placeholder at the end shows that it was turned
        // down and not that there was none.
        return std::optional(*picture());
    };
    auto session = makeSession(bitmapCapabilities(), std::nullopt, nullptr, services);
    load(*session);
    ASSERT_TRUE(session->preview().has_value());
    gate.set_value();
    finishReads();
    EXPECT_EQ(session->placeholder(), nullptr);
}

} // namespace
} // namespace session_tests
