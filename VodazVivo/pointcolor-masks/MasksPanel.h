#pragma once

// The Masks panel of the inspector: the mask tool's switch, the Add Mask menu beside the sky
// and subject badges, the picker of the photo's masks (or two hints when there are none) and
// the selected mask's detail. It keeps nothing of its own: the list comes from the session's
// observed summaries, the rest from the session's fields. The picker is rebuilt only when the
// list of ids and names changes, the detail only when the shown mask changes.

#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "VodazVivo/pointcolor-masks/MaskSummary.h"
#include "VodazVivo/session/EditorTypes.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;

namespace vodaz {

class EditorSession;
class MaskDetail;

// The state of the automatic sky or subject selection: busy while it runs, a warning when it
// is unavailable, nothing otherwise.
class SegmentationBadge final : public QWidget {
    Q_OBJECT

public:
    enum class Kind { sky, subject };

    explicit SegmentationBadge(Kind kind, QWidget* parent = nullptr);
    void showState(const SegmentationState& state);

    QProgressBar* busyIndicator() const { return busy_; }
    QLabel* busyText() const { return text_; }
    QLabel* warning() const { return warning_; }

private:
    Kind kind_;
    QProgressBar* busy_;
    QLabel* text_;
    QLabel* warning_;
};

class MasksPanel final : public QWidget {
    Q_OBJECT

public:
    explicit MasksPanel(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);

    QCheckBox* toolSwitch() const { return toolSwitch_; }
    QToolButton* addMaskButton() const { return addMask_; }
    QMenu* addMaskMenu() const { return menu_; }
    SegmentationBadge* skyBadge() const { return skyBadge_; }
    SegmentationBadge* subjectBadge() const { return subjectBadge_; }
    // Shown while the photo has masks.
    QWidget* pickerRow() const { return pickerRow_; }
    QComboBox* picker() const { return picker_; }
    // Shown while it has none.
    const std::vector<QLabel*>& hints() const { return hints_; }
    // Null when no listed mask is selected.
    MaskDetail* detail() const { return detail_; }
    int pickerBuilds() const { return pickerBuilds_; }
    int detailBuilds() const { return detailBuilds_; }

private:
    void buildMenu();
    void showMasks();
    void showSelection();
    void showDetail();

    std::shared_ptr<EditorSession> session_;
    std::vector<MaskSummary> masks_;
    QCheckBox* toolSwitch_;
    QToolButton* addMask_;
    QMenu* menu_;
    SegmentationBadge* skyBadge_;
    SegmentationBadge* subjectBadge_;
    QWidget* pickerRow_;
    QComboBox* picker_;
    std::vector<QLabel*> hints_;
    QWidget* detailSlot_;
    MaskDetail* detail_ = nullptr;
    int pickerBuilds_ = 0;
    int detailBuilds_ = 0;
};

} // namespace vodaz
