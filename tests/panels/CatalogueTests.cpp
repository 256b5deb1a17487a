// The slider catalogue's table against the neutral recipe, and its rows' limits on a session.

#include "PanelTestSupport.h"
#include "VodazVivo/panels/SliderCatalogue.h"
#include "VodazVivo/session/EditorSession.h"
#include "recipe/EditRecipe.h"

namespace panels_tests {
namespace {

using vodaz::CatalogueSlider;

TEST(SliderCatalogue, EveryDefaultIsTheNeutralValueInsideItsRange) {
    const auto& neutral = veldra::EditRecipe::neutral();
    std::size_t index = 0;
    for (const auto& entry : vodaz::catalogueEntries()) {
        SCOPED_TRACE(entry.keyPath.name());
        // Each slider's numeric value must equal its position in the table, so a row inserted out
        // of order fails here.
        EXPECT_EQ(std::size_t(entry.slider), index++) << "the table is in the enumeration's order";
        EXPECT_LT(entry.range.lowerBound, entry.range.upperBound);
        EXPECT_GE(entry.defaultValue, entry.range.lowerBound);
        EXPECT_LE(entry.defaultValue, entry.range.upperBound);
        // The comparison is exact, with no tolerance, because resetting a row must bring back the
        // neutral recipe's own value.
        EXPECT_EQ(entry.defaultValue, entry.keyPath.get(neutral));
    }
    // After the loop index holds the number of rows, so adding or removing a slider means updating
    // this count, and likewise the 12 for the masks.
    EXPECT_EQ(index, 50u);
    index = 0;
    const veldra::LocalAdjustments neutralMask;
    for (const auto& entry : vodaz::maskCatalogueEntries()) {
        SCOPED_TRACE(entry.keyPath.name());
        EXPECT_EQ(std::size_t(entry.slider), index++);
        EXPECT_EQ(entry.defaultValue, entry.keyPath.get(neutralMask));
    }
    EXPECT_EQ(index, 12u);

    // The splits touch only at their ends, so rows keep them ordered.
    const auto& shadow = vodaz::catalogueEntry(CatalogueSlider::shadowSplit).range;
    const auto& mid = vodaz::catalogueEntry(CatalogueSlider::midtoneSplit).range;
    const auto& highlight = vodaz::catalogueEntry(CatalogueSlider::highlightSplit).range;
    // The shadow split's highest value is the midtone split's lowest, and the same holds one step
    // up, so no combination of rows can put them out of order.
    EXPECT_EQ(shadow.upperBound, mid.lowerBound);
    EXPECT_EQ(mid.upperBound, highlight.lowerBound);

    int enabledByPanel = 0;
    // Each flag adds 0 or 1, so the sum is the number of flagged rows.
    for (const auto& entry : vodaz::catalogueEntries()) enabledByPanel += entry.enabledByPanel;
    EXPECT_EQ(enabledByPanel, 4) << "only the noise-reduction rows take their panel's flag";
}

class CatalogueRowTest : public PanelTest {};

TEST_F(CatalogueRowTest, RowsCommitWithinTheirRangesAndResetToNeutral) {
    auto session = loadedSession();
    struct Case {
        CatalogueSlider slider;
        const char* title;
        QString typed;
        double committed;
        const char* step;
    };
    // Typed values outside a range are clamped to its nearest end: 0.05 becomes 0.1, 1 becomes 0.9
    // and 20 becomes 50. The radius keeps 1.54 in the recipe, while the step's title rounds it to
    // +1.5.
    const Case cases[] = {
        {CatalogueSlider::shadowSplit, "Shadow Split", "0.05", 0.1, "Shadow Split +0.10"},
        {CatalogueSlider::highlightSplit, "Highlight Split", "1", 0.9, "Highlight Split +0.90"},
        {CatalogueSlider::sharpeningAmount, "Amount", "140", 140, "Amount +140"},
        {CatalogueSlider::sharpeningRadius, "Radius", "1.54", 1.54, "Radius +1.5"},
        {CatalogueSlider::perspectiveScale, "Scale", "20", 50, "Scale +50"},
        {CatalogueSlider::vignetteMidpoint, "Midpoint", "80", 80, "Midpoint +80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto& entry = vodaz::catalogueEntry(c.slider);
        // The rows share one session, so its history grows from case to case and the checks look
        // at the last step.
        vodaz::AdjustmentSliderRow row(vodaz::catalogueSlider(c.slider, c.title, session));
        show(row, {280, 60});
        type(row, c.typed);
        EXPECT_EQ(entry.keyPath.get(session->recipe()), c.committed);
        EXPECT_EQ(steps(*session).back(), c.step);
        // Double-clicking the title writes the neutral value back as a step of its own rather than
        // undoing the typed one.
        doubleClickTitle(row);
        EXPECT_EQ(entry.keyPath.get(session->recipe()), entry.keyPath.get(veldra::EditRecipe::neutral()));
        EXPECT_EQ(steps(*session).back(), std::string("Reset ") + c.title);
    }
    // The last argument is the panel's flag. Exposure does not take one, so even passing false is
    // refused.
    EXPECT_THROW(vodaz::catalogueSlider(CatalogueSlider::exposure, "Exposure", session, " EV", false),
                 std::invalid_argument)
        << "an always-enabled row takes no flag";
}

} // namespace
} // namespace panels_tests
