#pragma once

// The Smart Adjustments panel: Auto, Auto Landscape and Recover Dynamic Range at a chosen
// strength. Each button starts the session's task and lets it finish on its own; a small busy
// indicator shows while the photo is being analysed.

#include <memory>

#include <QWidget>

class QProgressBar;
class QPushButton;

namespace vodaz {

class AdjustmentSliderRow;
class EditorSession;

class SmartSection final : public QWidget {
    Q_OBJECT

public:
    explicit SmartSection(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);

    QPushButton* autoButton() const { return auto_; }
    QPushButton* autoLandscapeButton() const { return autoLandscape_; }
    QPushButton* recoverButton() const { return recover_; }
    AdjustmentSliderRow* strengthRow() const { return strength_; }
    QProgressBar* busyIndicator() const { return busy_; }

private:
    std::shared_ptr<EditorSession> session_;
    QPushButton* auto_;
    QPushButton* autoLandscape_;
    QProgressBar* busy_;
    AdjustmentSliderRow* strength_;
    QPushButton* recover_;
};

} // namespace vodaz
