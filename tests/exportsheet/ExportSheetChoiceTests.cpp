// The sheet's simple choices mapped onto the export settings and back: size, preset,
// sharpening and the text fields.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/exportsheet/ExportSheetSupport.h"

namespace exportsheet_tests {
namespace {

using tessaly::ExportSettings;
using tessaly::ExportSize;
using tessaly::OutputSharpening;
using SizeChoice = Model::SizeChoice;

ExportSettings withSize(ExportSize size) {
    ExportSettings settings;
    settings.size = size;
    return settings;
}

TEST(ExportSheetChoices, CreationCopiesTheSizeIntoItsField) {
    struct Case {
        ExportSize size;
        std::int64_t longEdge, shortEdge, fitWidth, fitHeight;
        double megapixels;
    };
    for (const auto& c : {
             // A size with a field of its own fills just that field, and the others keep their
             // starting values of 2048, 1080, 1920 x 1080 and 12. Original and percentage sizes
             // have no field, so their rows show the starting values alone.
             Case{ExportSize::original(), 2048, 1080, 1920, 1080, 12},
             Case{ExportSize::percentage(50), 2048, 1080, 1920, 1080, 12},
             Case{ExportSize::longEdge(3000), 3000, 1080, 1920, 1080, 12},
             Case{ExportSize::shortEdge(720), 2048, 720, 1920, 1080, 12},
             Case{ExportSize::dimensions(800, 600), 2048, 1080, 800, 600, 12},
             Case{ExportSize::megapixels(4.5), 2048, 1080, 1920, 1080, 4.5},
         }) {
        Harness h({}, withSize(c.size));
        EXPECT_EQ(h.model->longEdge(), c.longEdge);
        EXPECT_EQ(h.model->shortEdge(), c.shortEdge);
        EXPECT_EQ(h.model->fitWidth(), c.fitWidth);
        EXPECT_EQ(h.model->fitHeight(), c.fitHeight);
        EXPECT_EQ(h.model->megapixels(), c.megapixels);
    }
}

TEST(ExportSheetChoices, SizeChoiceReadsTheSettings) {
    struct Case {
        ExportSize size;
        SizeChoice expected;
    };
    for (const auto& c : {
             // 33% has no choice of its own and reads as long edge. A long edge of 1 is read as it
             // stands, although writing that choice would raise it to 16.
             Case{ExportSize::original(), SizeChoice::original},
             Case{ExportSize::percentage(50), SizeChoice::half},
             Case{ExportSize::percentage(25), SizeChoice::quarter},
             Case{ExportSize::percentage(33), SizeChoice::longEdge},
             Case{ExportSize::longEdge(1), SizeChoice::longEdge},
             Case{ExportSize::shortEdge(1080), SizeChoice::shortEdge},
             Case{ExportSize::dimensions(10, 10), SizeChoice::fitWithin},
             Case{ExportSize::megapixels(2), SizeChoice::megapixels},
         }) {
        Harness h({}, withSize(c.size));
        EXPECT_EQ(h.model->sizeChoice(), c.expected) << veldra::rawValue(c.expected);
    }
}

TEST(ExportSheetChoices, SizeChoiceWritesTheFieldsClampedWhileTheFieldsKeepWhatWasTyped) {
    Harness h({}, withSize(ExportSize::percentage(33)));
    // The setters keep values below the limits as typed; clamping waits until a choice is written
    // to the settings or the fields are committed.
    h.model->setLongEdge(5);
    h.model->setFitWidth(4000);
    h.model->setFitHeight(3);
    h.model->setMegapixels(0.01);
    struct Case {
        SizeChoice choice;
        ExportSize expected;
    };
    for (const auto& c : {
             // An edge of 5 becomes 16, a box of 4000 x 3 becomes 4000 x 16 because each side is
             // clamped alone, and 0.01 megapixels become 0.1. The short edge was not typed, so its
             // starting 1080 is used.
             Case{SizeChoice::longEdge, ExportSize::longEdge(16)},
             Case{SizeChoice::shortEdge, ExportSize::shortEdge(1080)},
             Case{SizeChoice::fitWithin, ExportSize::dimensions(4000, 16)},
             Case{SizeChoice::megapixels, ExportSize::megapixels(0.1)},
             Case{SizeChoice::half, ExportSize::percentage(50)},
             Case{SizeChoice::quarter, ExportSize::percentage(25)},
             Case{SizeChoice::original, ExportSize::original()},
         }) {
        // One model runs through the whole table, so a choice must not disturb the fields that
        // later rows read.
        h.model->setSizeChoice(c.choice);
        EXPECT_EQ(h.model->settings().size, c.expected) << veldra::rawValue(c.choice);
    }
    EXPECT_EQ(h.model->longEdge(), 5);
    EXPECT_EQ(h.model->fitHeight(), 3);

    h.model->setSizeChoice(SizeChoice::longEdge);
    // Counting begins after the first write of this choice, so the one signal comes from repeating
    // it unchanged.
    const auto writes = countSignal(h.model.get(), &Model::settingsChanged);
    h.model->setSizeChoice(SizeChoice::longEdge);
    EXPECT_EQ(*writes, 1) << "a choice always writes";

    // Committing also clamps the fields of choices that are not in use, and leaves the size in the
    // settings as it was.
    h.model->commitSizeFields();
    EXPECT_EQ(h.model->longEdge(), 16);
    EXPECT_EQ(h.model->fitWidth(), 4000);
    EXPECT_EQ(h.model->fitHeight(), 16);
    EXPECT_EQ(h.model->megapixels(), 0.1);
    EXPECT_EQ(h.model->settings().size, ExportSize::longEdge(16));
}

TEST(ExportSheetChoices, AMegapixelCountThatIsNoNumberNeverReachesTheSettings) {
    for (const double typed : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        Harness h;
        h.model->setMegapixels(typed);
        h.model->setSizeChoice(SizeChoice::megapixels);
        // Both values land on the lower limit, infinity included. NaN needs care: comparisons with
        // it are false, so a plain clamp would pass it through, and a size holding it would not
        // even equal itself.
        EXPECT_EQ(h.model->settings().size, ExportSize::megapixels(0.1));
        h.model->commitSizeFields();
        EXPECT_EQ(h.model->megapixels(), 0.1);
    }
}

TEST(ExportSheetChoices, APresetWithALongEdgePutsItInTheField) {
    Harness h;
    const auto& presets = tessaly::QuickConvertPreset::all();
    // Picks the preset by its kind of size rather than by id, so the test does not depend on the
    // order or names in the list.
    const auto preset = std::find_if(presets.begin(), presets.end(), [](const auto& p) {
        return std::holds_alternative<ExportSize::LongEdge>(p.size.value);
    });
    // Stops the test before the end iterator could be dereferenced.
    ASSERT_NE(preset, presets.end());
    const auto pixels = std::get<ExportSize::LongEdge>(preset->size.value).pixels;

    h.model->setPresetID(preset->id);
    EXPECT_EQ(h.model->longEdge(), pixels);
    EXPECT_EQ(h.model->presetID(), preset->id);
    EXPECT_EQ(h.model->sizeChoice(), SizeChoice::longEdge);

    const auto before = h.model->settings();
    // An unknown id and no id are both ignored: they neither clear the settings nor undo the
    // preset just applied.
    h.model->setPresetID("no-such-preset");
    h.model->setPresetID(std::nullopt);
    EXPECT_EQ(h.model->settings(), before);
}

TEST(ExportSheetChoices, SharpeningKeepsItsAmountAcrossMediaAndStartsAtStandard) {
    Harness h;
    EXPECT_EQ(h.model->sharpeningAmount(), OutputSharpening::Amount::standard);
    h.model->setSharpeningChoice(Model::SharpeningChoice::matte);
    EXPECT_EQ(h.model->settings().outputSharpening,
              OutputSharpening(OutputSharpening::Medium::matte, OutputSharpening::Amount::standard));

    h.model->updateSettings([](ExportSettings& s) {
        s.outputSharpening = OutputSharpening(OutputSharpening::Medium::screen, OutputSharpening::Amount::high);
    });
    EXPECT_EQ(h.model->sharpeningChoice(), Model::SharpeningChoice::screen);
    // Changes the medium alone; the high amount carries over from the settings written just above.
    h.model->setSharpeningChoice(Model::SharpeningChoice::glossy);
    EXPECT_EQ(h.model->settings().outputSharpening,
              OutputSharpening(OutputSharpening::Medium::glossy, OutputSharpening::Amount::high));

    h.model->setSharpeningChoice(Model::SharpeningChoice::none);
    EXPECT_EQ(h.model->settings().outputSharpening, std::nullopt);
    EXPECT_EQ(h.model->sharpeningChoice(), Model::SharpeningChoice::none);
}

TEST(ExportSheetChoices, EmptyTextsStandForNone) {
    Harness h;
    h.model->setCopyright("© Ana");
    EXPECT_EQ(h.model->settings().copyright, "© Ana");
    h.model->setCopyright("");
    EXPECT_EQ(h.model->settings().copyright, std::nullopt);
    // The getter turns the missing value back into an empty string, so the caller does not see the
    // difference.
    EXPECT_EQ(h.model->copyright(), "");
    h.model->setCreator("");
    EXPECT_EQ(h.model->settings().creator, std::nullopt);

    // An empty date format is still a rule; only none removes it.
    h.model->setSubfolderFormat(QString());
    EXPECT_EQ(h.model->settings().subfolder, tessaly::SubfolderRule::captureDate(""));
    // Qt treats null and empty strings as equal, so this tells an empty format from nullopt, but
    // not which kind of empty string came back.
    EXPECT_EQ(h.model->subfolderFormat(), QString());
    h.model->setSubfolderFormat(std::nullopt);
    EXPECT_EQ(h.model->subfolderFormat(), std::nullopt);
}

TEST(ExportSheetChoices, WholeSettingsAndLookSignalOnlyOnChangeWhileFieldWritesAlwaysDo) {
    Harness h;
    const auto settingsWrites = countSignal(h.model.get(), &Model::settingsChanged);
    const auto lookWrites = countSignal(h.model.get(), &Model::lookChanged);
    // Both calls pass the values already held, so neither signals.
    h.model->setSettings(h.model->settings());
    h.model->setLook(tessaly::ExportLook::edits);
    EXPECT_EQ(*settingsWrites, 0);
    EXPECT_EQ(*lookWrites, 0);
    // A callback that changes nothing still signals, since this path does not compare. The counts
    // run on from above, so a total of 1 also means the earlier calls added none.
    h.model->updateSettings([](ExportSettings&) {});
    h.model->setLook(tessaly::ExportLook::original);
    EXPECT_EQ(*settingsWrites, 1);
    EXPECT_EQ(*lookWrites, 1);
}

} // namespace
} // namespace exportsheet_tests
