#pragma once

// The Effects panel: texture, clarity and dehaze, then the post-crop vignette.

#include <memory>
#include <vector>

#include <QWidget>

namespace vodaz {

class AdjustmentSliderRow;
class EditorSession;

class EffectsSection final : public QWidget {
    Q_OBJECT

public:
    explicit EffectsSection(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);

    const std::vector<AdjustmentSliderRow*>& sliderRows() const { return rows_; }

private:
    std::vector<AdjustmentSliderRow*> rows_;
};

} // namespace vodaz
