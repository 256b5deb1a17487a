#include <gtest/gtest.h>

#include "recipe/RecipeMerge.h"

using namespace veldra;

namespace {

// Two writers from one base: each value only one changed takes that change, one both changed
// keeps ours, and a list counts as one value.
TEST(RecipeMerge, EachValueTakesTheOneChangeMadeToItAndOursWhereBothChangedIt) {
    EditRecipe base = EditRecipe::neutral();
    base.light.exposure = 0.5;
    base.masks.push_back(LocalMask());

    EditRecipe ours = base;
    ours.light.exposure = 1; // both
    ours.light.contrast = 10; // ours only
    ours.masks.front().name = "Sky"; // ours only, inside a list
    EditRecipe theirs = base;
    theirs.light.exposure = -1;
    theirs.color.vibrance = 25; // theirs only
    theirs.geometry.angle = 2; // theirs only, a nested group
    theirs.masks.push_back(LocalMask()); // theirs changed the list as well: ours stands

    EditRecipe expected = ours;
    expected.color.vibrance = 25;
    expected.geometry.angle = 2;
    EXPECT_EQ(mergedRecipe(base, ours, theirs), expected);
    EXPECT_EQ(mergedRecipe(base, base, theirs), theirs);
    EXPECT_EQ(mergedRecipe(base, ours, base), ours);

    const PhotoAnnotations annotationsBase(2, PhotoFlag::pick, ColorLabel::none);
    EXPECT_EQ(mergedAnnotations(annotationsBase, PhotoAnnotations(2, PhotoFlag::reject, ColorLabel::red),
                                PhotoAnnotations(4, PhotoFlag::none, ColorLabel::none)),
              PhotoAnnotations(4, PhotoFlag::reject, ColorLabel::red));
}

} // namespace
