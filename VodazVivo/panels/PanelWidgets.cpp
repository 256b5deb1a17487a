/*
 * Makes styled labels and a checkbox tied to one Boolean of the recipe. The checkbox is driven
 * from two sides, its observed scope and the user's clicks, and both end in the same function that
 * copies the recipe's value into the box.
 */
#include "VodazVivo/panels/PanelWidgets.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>

#include "VodazVivo/panels/ObservedScope.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

// Takes the colour from the widget's own palette, so it fits the theme in use when this is called.
void setSecondaryStyle(QWidget& widget) {
    auto palette = widget.palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    palette.setColor(QPalette::Text, palette.color(QPalette::PlaceholderText));
    widget.setPalette(palette);
}

QLabel* makeNote(const QString& text, QWidget* parent) {
    auto* note = new QLabel(text, parent);
    note->setWordWrap(true);
    auto font = note->font();
    // Scales the inherited size: a 10 point font gives 8.5 points.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    note->setFont(font);
    setSecondaryStyle(*note);
    return note;
}

QLabel* makeHeading(const QString& text, QWidget* parent) {
    auto* heading = new QLabel(text, parent);
    auto font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    return heading;
}

std::string switchStepLabel(const QString& title, bool on) {
    //: History step of a switch: its title and the new state
    return (on ? QCoreApplication::translate("PanelWidgets", "%1 On")
               : QCoreApplication::translate("PanelWidgets", "%1 Off"))
        .arg(title)
        .toStdString();
}

QCheckBox* makeRecipeSwitch(const QString& title, const std::shared_ptr<EditorSession>& session,
                            const RecipeKeyPath<bool>& keyPath, std::function<std::string(bool)> label,
                            QWidget* parent) {
    auto* box = new QCheckBox(title, parent);
    // The weak pointer keeps the box from prolonging the session's life; once the session is gone,
    // showing and clicking do nothing.
    auto show = [box, session = std::weak_ptr(session), keyPath] {
        if (const auto s = session.lock()) box->setChecked(s->observedValue(keyPath, keyPath).value());
    };
    // Owned by the box, so it stops observing when the box is deleted.
    new ObservedScope(show, box);
    // clicked is not emitted by setChecked, so refreshing the box from the recipe cannot start
    // another edit.
    QObject::connect(box, &QCheckBox::clicked, box,
                     [show, session = std::weak_ptr(session), keyPath, label = std::move(label)](bool on) {
                         if (const auto s = session.lock()) {
                             auto recipe = s->recipe();
                             keyPath.set(recipe, on);
                             s->applyEdit(std::move(recipe), label(on));
                         }
                         // An edit that changed nothing leaves the box showing the recipe.
                         show();
                     });
    return box;
}

} // namespace vodaz
