#pragma once

// The RAW Engine panel: the engine's settings the recipe carries (decoder version, highlight
// recovery, gamut mapping, base curve, shadow boost, capture sharpening, moire reduction) and
// what the engine reports about the file. A file that is not RAW (or whose capabilities are not
// known yet) shows only a note. Drawn again whenever the capabilities change.

#include <memory>
#include <vector>

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;

namespace vodaz {

class AdjustmentSliderRow;
class EditorSession;

class RAWSection final : public QWidget {
    Q_OBJECT

public:
    explicit RAWSection(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);

    // The current drawing's parts; null where the drawing has none.
    QLabel* notRawNote() const { return notRawNote_; }
    QComboBox* decoderPicker() const { return decoderPicker_; }
    QCheckBox* highlightRecoverySwitch() const { return highlightRecovery_; }
    QCheckBox* gamutMappingSwitch() const { return gamutMapping_; }
    // Base Curve, Shadow Boost, then Capture Sharpening and Moire Reduction where supported.
    const std::vector<AdjustmentSliderRow*>& sliderRows() const { return rows_; }
    QLabel* unsupportedBlock() const { return unsupported_; }
    QLabel* asShotValue() const { return asShot_; }
    QLabel* baselineExposureValue() const { return baseline_; }

    // "+0.35 EV": two fraction digits in the locale's digits, always signed.
    static QString baselineExposureText(double ev, const QLocale& locale);
    // "5200 K, tint 8" from the as-shot values rounded half away from zero; "—" for a value
    // that is not a finite whole number.
    static QString asShotText(double temperature, double tint);

private:
    void rebuild();
    void showDecoderVersion();

    std::shared_ptr<EditorSession> session_;
    QWidget* content_ = nullptr;
    QLabel* notRawNote_ = nullptr;
    QComboBox* decoderPicker_ = nullptr;
    QCheckBox* highlightRecovery_ = nullptr;
    QCheckBox* gamutMapping_ = nullptr;
    std::vector<AdjustmentSliderRow*> rows_;
    QLabel* unsupported_ = nullptr;
    QLabel* asShot_ = nullptr;
    QLabel* baseline_ = nullptr;
};

} // namespace vodaz
