/*
 * Lays out a lens correction switch, an explanatory note and three manual sliders, all bound to
 * one session. The switch and the sliders follow the recipe, whereas the switch's enabled state
 * and the note's visibility follow the session's capabilities. Those two are refreshed together,
 * once at construction and again on each capabilitiesChanged.
 */
#include "VodazVivo/panels/OpticsSection.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/PanelWidgets.h"
#include "VodazVivo/panels/SliderCatalogue.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

OpticsSection::OpticsSection(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    switch_ = makeRecipeSwitch(tr("Enable Lens Corrections"), session_,
                               VZ_KEY_PATH(veldra::EditRecipe, optics.lensCorrection),
                               [](bool on) {
                                   // The step is named after the action taken, so switching off
                                   // reads "Disable Lens Corrections" in the history instead of
                                   // the switch's title with "Off".
                                   return (on ? tr("Enable Lens Corrections") : tr("Disable Lens Corrections"))
                                       .toStdString();
                               },
                               this);
    layout->addWidget(switch_);
    note_ = makeNote(tr("The LibRaw engine has no correction profile for this file. Use the manual controls below."),
                     this);
    layout->addWidget(note_);

    struct Row {
        CatalogueSlider slider;
        QString title;
        QString help;
    };
    const Row sliders[] = {
        {CatalogueSlider::distortion, tr("Distortion"), tr("Positive values correct barrel distortion")},
        {CatalogueSlider::vignetting, tr("Vignetting"), tr("Positive values brighten the corners")},
        {CatalogueSlider::defringe, tr("Defringe"), tr("Removes purple and green fringes along high-contrast edges")},
    };
    for (const auto& row : sliders) {
        // These rows do not depend on the capabilities, so the manual corrections stay usable when
        // the switch is disabled.
        rows_.push_back(new AdjustmentSliderRow(catalogueSlider(row.slider, row.title, session_, {}, row.help), this));
        layout->addWidget(rows_.back());
    }
    layout->addStretch(1);

    connect(session_.get(), &EditorSession::capabilitiesChanged, this, &OpticsSection::showCapabilities);
    // The signal reports only later changes, so the state known now has to be applied by hand.
    showCapabilities();
}

// Unknown capabilities count as unsupported: the switch is then disabled and the note visible.
// Only the enabled state changes here; the recipe's value is left alone.
void OpticsSection::showCapabilities() {
    const auto& capabilities = session_->capabilities();
    const bool supported = capabilities && capabilities->supportsLensCorrection;
    switch_->setEnabled(supported);
    note_->setVisible(!supported);
}

} // namespace vodaz
