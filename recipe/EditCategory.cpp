/*
 * Treats a recipe as a set of separately copyable groups. The switch in applying is the one place
 * that maps a category to recipe fields, and editedCategories reuses it to find out which groups
 * differ from neutral. hasUserAdjustments works the other way round: it neutralises the
 * automatically filled fields in a copy and compares what is left.
 */
#include "recipe/EditCategory.h"

#include "recipe/EditRecipe.h"
#include "recipe/Localization.h"

namespace veldra {

std::string title(EditCategory category) {
    const char* text = "";
    switch (category) {
    case EditCategory::raw: text = "RAW Engine"; break;
    case EditCategory::whiteBalance: text = "White Balance"; break;
    case EditCategory::light: text = "Light"; break;
    case EditCategory::toneMapping: text = "Dynamic Range"; break;
    case EditCategory::toneCurve: text = "Tone Curve"; break;
    case EditCategory::color: text = "Vibrance & Saturation"; break;
    case EditCategory::hsl: text = "Color Mixer"; break;
    case EditCategory::colorGrading: text = "Color Grading"; break;
    case EditCategory::presence: text = "Texture, Clarity & Dehaze"; break;
    case EditCategory::detail: text = "Sharpening & Noise Reduction"; break;
    case EditCategory::optics: text = "Lens Corrections"; break;
    case EditCategory::geometry: text = "Crop & Geometry"; break;
    case EditCategory::effects: text = "Vignette"; break;
    case EditCategory::masks: text = "Masks"; break;
    }
    // The English title is the lookup text and the second argument describes its context, so
    // changing a title above also changes what is looked up.
    return localized(text, "Group of edit settings (copy/paste, presets)");
}

const EditCategorySet& defaultCopySelection() {
    // Built by exclusion, so a category added to the enum joins the default selection unless it is
    // named here.
    static const EditCategorySet selection = [] {
        EditCategorySet all;
        for (auto category : allCases<EditCategory>())
            if (category != EditCategory::raw && category != EditCategory::geometry && category != EditCategory::masks)
                all.insert(category);
        return all;
    }();
    return selection;
}

EditRecipe applying(const EditRecipe& recipe, const EditRecipe& other, const EditCategorySet& categories) {
    // Starts from a full copy, so groups that are not listed keep the values of recipe, and an
    // empty set returns it unchanged.
    EditRecipe result = recipe;
    for (auto category : categories) {
        switch (category) {
        case EditCategory::raw: result.raw = other.raw; break;
        case EditCategory::whiteBalance: result.whiteBalance = other.whiteBalance; break;
        case EditCategory::light: result.light = other.light; break;
        case EditCategory::toneMapping: result.toneMapping = other.toneMapping; break;
        case EditCategory::toneCurve: result.toneCurve = other.toneCurve; break;
        case EditCategory::color: result.color = other.color; break;
        // The one category that carries two fields. Copying only one of them would leave point
        // colours behind on paste and hide them from editedCategories.
        case EditCategory::hsl:
            result.hsl = other.hsl;
            result.pointColors = other.pointColors;
            break;
        case EditCategory::colorGrading: result.colorGrading = other.colorGrading; break;
        case EditCategory::presence: result.presence = other.presence; break;
        case EditCategory::detail: result.detail = other.detail; break;
        case EditCategory::optics: result.optics = other.optics; break;
        case EditCategory::geometry: result.geometry = other.geometry; break;
        case EditCategory::effects: result.effects = other.effects; break;
        case EditCategory::masks: result.masks = other.masks; break;
        }
    }
    return result;
}

EditCategorySet editedCategories(const EditRecipe& recipe) {
    const EditRecipe& neutral = EditRecipe::neutral();
    EditCategorySet edited;
    // Transplants one category at a time into the neutral recipe; any difference must then come
    // from that category. A recipe with nothing but one added point colour yields just hsl.
    for (auto category : allCases<EditCategory>())
        if (!(applying(neutral, recipe, {category}) == neutral)) edited.insert(category);
    return edited;
}

bool hasUserAdjustments(const EditRecipe& recipe) {
    const EditRecipe& neutral = EditRecipe::neutral();
    EditRecipe copy = recipe;
    // These three are emptied, not copied from neutral, so the final comparison relies on the
    // neutral recipe leaving them empty too.
    copy.raw.decoderVersion.reset();
    copy.raw.moireReduction.reset();
    copy.raw.sharpness.reset();
    // In every other mode the temperature and tint stay as they are and count in the comparison.
    if (copy.whiteBalance.mode == WhiteBalance::Mode::asShot) {
        copy.whiteBalance.temperature = neutral.whiteBalance.temperature;
        copy.whiteBalance.tint = neutral.whiteBalance.tint;
    }
    // Only the two noise reduction amounts and the lens correction are neutralised; the other
    // fields of detail and optics still count as adjustments.
    copy.detail.noiseReduction.luminance = neutral.detail.noiseReduction.luminance;
    copy.detail.noiseReduction.color = neutral.detail.noiseReduction.color;
    copy.optics.lensCorrection = neutral.optics.lensCorrection;
    return !(copy == neutral);
}

} // namespace veldra
