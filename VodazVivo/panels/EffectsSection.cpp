/*
 * Stacks eight catalogue sliders in one column, the last five under the vignette heading. The
 * constructor does all the work: each slider is bound to the session as it is made, and the panel
 * itself keeps only the list of rows.
 */
#include "VodazVivo/panels/EffectsSection.h"

#include <QLabel>
#include <QVBoxLayout>

#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/PanelWidgets.h"
#include "VodazVivo/panels/SliderCatalogue.h"

namespace vodaz {

EffectsSection::EffectsSection(std::shared_ptr<EditorSession> session, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Adds to rows_ and the layout in one step, so rows_ keeps the screen order. The session is
    // copied for each slider, not moved, since the next call needs it again. Without help the
    // slider is made with none.
    auto addRow = [&](CatalogueSlider slider, QString title, std::optional<QString> help = std::nullopt) {
        rows_.push_back(new AdjustmentSliderRow(catalogueSlider(slider, std::move(title), session, {}, help), this));
        layout->addWidget(rows_.back());
    };
    addRow(CatalogueSlider::texture, tr("Texture"), tr("Fine and medium detail"));
    addRow(CatalogueSlider::clarity, tr("Clarity"), tr("Midtone local contrast"));
    addRow(CatalogueSlider::dehaze, tr("Dehaze"), tr("Removes or adds atmospheric haze"));
    // The heading goes into the layout but not into rows_, so the vignette Amount is rows_[3].
    layout->addWidget(makeHeading(tr("Post-Crop Vignette"), this));
    addRow(CatalogueSlider::vignetteAmount, tr("Amount"));
    addRow(CatalogueSlider::vignetteMidpoint, tr("Midpoint"));
    addRow(CatalogueSlider::vignetteRoundness, tr("Roundness"));
    addRow(CatalogueSlider::vignetteFeather, tr("Feather"));
    addRow(CatalogueSlider::vignetteHighlights, tr("Highlights"));
    layout->addStretch(1);
}

} // namespace vodaz
