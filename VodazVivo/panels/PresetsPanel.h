#pragma once

// The Presets tab: one row per preset of the application model; a click applies it, its
// context menu applies, renames, exports or deletes it, and the bar below saves the current
// settings as a new preset or imports one. The panel only sets the model's requests.

#include <vector>

#include <QLocale>
#include <QWidget>

#include "recipe/Preset.h"

class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vodaz {

class AppModel;

class PresetsPanel final : public QWidget {
    Q_OBJECT

public:
    explicit PresetsPanel(AppModel* model, QWidget* parent = nullptr);

    // One button per preset, in the model's order.
    const std::vector<QToolButton*>& rows() const { return rows_; }
    // The context menu of the row, as a right-click opens it.
    QMenu* makeContextMenu(int row);
    QPushButton* newPresetButton() const { return newPreset_; }
    QPushButton* importButton() const { return import_; }

    // "Apply “<name>” (<categories>)": the categories in declaration order, as the locale lists them.
    static QString tooltip(const veldra::Preset& preset, const QLocale& locale);

private:
    void showPresets();

    AppModel* model_;
    QVBoxLayout* list_;
    std::vector<QToolButton*> rows_;
    QPushButton* newPreset_;
    QPushButton* import_;
};

} // namespace vodaz
