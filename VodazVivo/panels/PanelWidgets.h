#pragma once

// Small pieces the panels share: notes and headings, and the switch bound to one Boolean of the
// open photo's recipe.

#include <functional>
#include <memory>
#include <string>

#include <QString>

#include "VodazVivo/session/ObservedValues.h"

class QCheckBox;
class QLabel;
class QWidget;

namespace vodaz {

class EditorSession;

// Caption-sized text in the secondary colour, wrapped.
QLabel* makeNote(const QString& text, QWidget* parent);
// A heading row with no content.
QLabel* makeHeading(const QString& text, QWidget* parent);
// Text in the secondary colour at the normal size.
void setSecondaryStyle(QWidget& widget);

// A switch showing one Boolean of the recipe (refreshed in its own scope). Clicking it is one
// edit step labelled by `label` for the new state; nothing when the recipe would not change.
QCheckBox* makeRecipeSwitch(const QString& title, const std::shared_ptr<EditorSession>& session,
                            const RecipeKeyPath<bool>& keyPath, std::function<std::string(bool)> label,
                            QWidget* parent);
// The standard label of a switch's step: "<title> On" or "<title> Off".
std::string switchStepLabel(const QString& title, bool on);

} // namespace vodaz
