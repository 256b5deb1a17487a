// The export sheet's widgets offscreen, driven with real events; each state is saved as a PNG
// in the build folder.

#include <QApplication>
#include <QColorDialog>
#include <QStandardItemModel>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollArea>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <future>

#include "VodazVivo/export-sheet/widgets/ExportSheetDialog.h"
#include "tests/exportsheetview/SheetSupport.h"
#include "tests/media/MediaSupport.h"

namespace sheet_tests {
namespace {

using vodaz::ExportSheetDialog;
using vodaz::ExportSheetModel;

// Checks what the dialog's widgets show against what reaches the sheet's model and the
// application's settings. Each test opens a dialog with open(), finds its widgets by object name,
// text or placeholder, acts on them and reads the result. Work that finishes later is awaited with
// waitUntil or settle, and the delayed estimate begins when a test advances the fixture's clock.
// File and folder choosers are answered from the queues in panels, so an answer has to be pushed
// before the click that asks for it.
class ExportSheetDialogTest : public SheetTest {
protected:
    // The dialog gets the fixture's clock in place of real time and has no parent, so the returned
    // pointer is its only owner. Events are processed once after show(), so the first layout and
    // show handling are done before a test looks at sizes or visibility.
    std::unique_ptr<ExportSheetDialog> open(std::vector<Path> urls, bool onCard = false) {
        auto dialog = std::make_unique<ExportSheetDialog>(*app, std::move(urls), onCard, nullptr, clock);
        dialog->show();
        QCoreApplication::processEvents();
        return dialog;
    }

    // EXPECT is used because ASSERT needs a function returning void. A missing widget therefore
    // records a failure with its name and returns null to the caller.
    template <typename T>
    static T* child(QWidget* dialog, const char* name) {
        auto* found = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    // Returns the first button with this exact text that is not hidden inside the dialog. The
    // visibility test matters because hidden rows keep their buttons as children, and one of those
    // could carry the same text.
    static QAbstractButton* button(QWidget* dialog, const QString& text) {
        for (auto* candidate : dialog->findChildren<QAbstractButton*>())
            if (candidate->text() == text && candidate->isVisibleTo(dialog)) return candidate;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    // Pending events are handled first so that the grabbed picture shows the current layout. The
    // folder is relative to the test binary, not to the working directory, and a PNG that can't be
    // written fails the test.
    static void shot(QWidget* dialog, const std::string& name) {
        QCoreApplication::processEvents();
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(dialog->grab().save(folder + QStringLiteral("/export-sheet-") + QString::fromStdString(name) +
                                        QStringLiteral(".png")));
    }

    // Events are processed first because a row that has just appeared has no final position until
    // its layout has run. The margin of 8 pixels is vertical only.
    static void scrollTo(QWidget* dialog, QWidget* widget) {
        QCoreApplication::processEvents();
        dialog->findChild<QScrollArea*>()->ensureWidgetVisible(widget, 0, 8);
    }

    // Setting the index in code emits currentIndexChanged but not activated, which QComboBox
    // reserves for a choice by the user. The signal is emitted by hand so that handlers of a
    // user's choice run too.
    static void choose(QComboBox* combo, const QString& text) {
        const int index = combo->findText(text);
        // An unknown text gives -1, which would clear the selection, so the helper stops here.
        // ASSERT leaves only this helper; the calling test goes on.
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
    }

    // Selecting the old text first makes the typed characters replace it instead of being added to
    // it.
    static void type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        // Leaving the field commits it.
        edit->clearFocus();
    }

    // The expanded state is kept in the settings, so a new dialog may open with the section
    // already showing. Clicking without the check would then collapse it.
    void expandMoreOptions(ExportSheetDialog* dialog) {
        auto* more = child<QToolButton>(dialog, "moreOptions");
        if (!more->isChecked()) QTest::mouseClick(more, Qt::LeftButton);
    }
};

TEST_F(ExportSheetDialogTest, EmptySheetTakesADropAndEmptiesAgain) {
    auto dialog = open({});
    EXPECT_GE(dialog->minimumWidth(), 540);
    EXPECT_GE(dialog->minimumHeight(), 460);
    // The sheet opens at 540 by 580. A widget is not narrower than its minimum, so together with
    // the check above this fixes the minimum width at exactly 540.
    EXPECT_EQ(dialog->size(), QSize(540, 580));
    EXPECT_EQ(dialog->windowTitle(), "Export");
    EXPECT_EQ(child<QStackedWidget>(dialog.get(), "body")->currentIndex(), 0);
    EXPECT_FALSE(child<QPushButton>(dialog.get(), "removeAll")->isVisible());
    auto* run = child<QPushButton>(dialog.get(), "run");
    EXPECT_EQ(run->text(), "Export");
    EXPECT_FALSE(run->isEnabled());
    // With nothing to export, Return must neither run nor close the sheet.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    shot(dialog.get(), "empty");

    const Path a = photo("a.jpg", 480, 320);
    QMimeData refused;
    // The list is set as raw bytes and its only entry is a text file name, so nothing in it can be
    // taken and the drop has to stay unaccepted.
    refused.setData("text/uri-list", QUrl::fromLocalFile(QString::fromStdString(folder.path() / "x.txt")).toEncoded());
    QDropEvent refusedDrop(QPointF(100, 100), Qt::CopyAction, &refused, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &refusedDrop);
    EXPECT_FALSE(refusedDrop.isAccepted());

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(a))});
    // The events are built by hand and sent straight to the dialog, without a drag session of the
    // system. They hold only a pointer to the mime data, so data must outlive both of them. The
    // enter event comes first because the highlight is captured between it and the drop.
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    shot(dialog.get(), "drop-highlight");
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // An accepted drop fills the list later, not during sendEvent, so the page, summary and button
    // are checked only after the URL has arrived.
    ASSERT_TRUE(waitUntil([&] { return dialog->sheet().model().urls().size() == 1; }));
    EXPECT_EQ(child<QStackedWidget>(dialog.get(), "body")->currentIndex(), 1);
    EXPECT_EQ(child<QLabel>(dialog.get(), "summary")->text(), "a.jpg");
    EXPECT_TRUE(child<QPushButton>(dialog.get(), "removeAll")->isVisible());
    EXPECT_TRUE(run->isEnabled());
    settle();
    shot(dialog.get(), "one-photo");

    QTest::mouseClick(child<QPushButton>(dialog.get(), "removeAll"), Qt::LeftButton);
    // The box is looked up after mouseClick has returned, so the dialog must open it without a
    // nested event loop; a blocking exec() would hold the test inside the click.
    QMessageBox* confirmation = dialog->findChild<QMessageBox*>();
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->text(), "Remove All Photos?");
    EXPECT_EQ(confirmation->informativeText(), "They are only removed from this export. The files stay where they are.");
    // The button is picked by its text, so the test does not depend on the order in which the box
    // arranges its buttons.
    QPushButton* remove = nullptr;
    for (auto* candidate : confirmation->findChildren<QPushButton*>())
        if (candidate->text() == "Remove All") remove = candidate;
    ASSERT_TRUE(remove);
    QTest::mouseClick(remove, Qt::LeftButton);
    // Removal happens within the click. The model is empty, page 0 is back and the run button is
    // disabled without any waiting.
    EXPECT_TRUE(dialog->sheet().model().urls().empty());
    EXPECT_EQ(child<QStackedWidget>(dialog.get(), "body")->currentIndex(), 0);
    EXPECT_FALSE(run->isEnabled());
}

TEST_F(ExportSheetDialogTest, ConversionOfCardPhotos) {
    // The second argument alone switches the sheet to its conversion wording. These photos are
    // ordinary files made by the fixture, and no card is mounted.
    auto dialog = open({photo("a.jpg", 480, 320), photo("b.jpg", 320, 480), photo("c.jpg"), photo("d.jpg")}, true);
    EXPECT_EQ(dialog->windowTitle(), "Convert");
    EXPECT_EQ(child<QLabel>(dialog.get(), "summary")->text(), "4 photos");
    // With two or more photos the button carries the count; with none or one it is the bare verb.
    EXPECT_EQ(child<QPushButton>(dialog.get(), "run")->text(), "Convert 4 Photos");
    // Let the stack's thumbnails arrive.
    settle();
    shot(dialog.get(), "conversion");
}

TEST_F(ExportSheetDialogTest, QualityRowFollowsTheFormat) {
    auto dialog = open({photo("a.jpg")});
    auto& model = dialog->sheet().model();
    model.updateSettings([](auto& settings) { settings.quality = 0.85; });
    auto* quality = child<QSlider>(dialog.get(), "quality");
    // The percentage is the quality times 100, so 0.85 reads 85%.
    EXPECT_EQ(child<QLabel>(dialog.get(), "qualityValue")->text(), "85%");
    // Showing a quality between the slider's steps, or outside its range, writes nothing.
    for (const double shown : {0.93, 0.2}) {
        // The slider moves in steps of 0.05, so 0.93 falls at step 18.6 and 0.2 at step 4, below
        // the minimum of 6. If showing them wrote the slider's own value back, the model would end
        // up on a step such as 0.95 or 0.3.
        model.updateSettings([shown](auto& settings) { settings.quality = shown; });
        EXPECT_EQ(model.settings().quality, shown);
    }
    model.updateSettings([](auto& settings) { settings.quality = 0.85; });
    // Steps 6 to 20 stand for qualities 0.3 to 1.0, each step being a twentieth.
    EXPECT_EQ(quality->minimum(), 6);
    EXPECT_EQ(quality->maximum(), 20);

    // PNG and TIFF have no use for the quality, so its slider is hidden for both.
    for (const char* format : {"PNG", "TIFF"}) {
        QTest::mouseClick(button(dialog.get(), format), Qt::LeftButton);
        EXPECT_FALSE(quality->isVisibleTo(dialog.get())) << format;
    }
    QTest::mouseClick(button(dialog.get(), "JPEG"), Qt::LeftButton);
    EXPECT_EQ(model.settings().format, tessaly::ExportFormat::jpeg);
    EXPECT_TRUE(quality->isVisibleTo(dialog.get()));
    // Going through PNG and TIFF must leave the quality alone: 0.85 times 20 is still step 17.
    EXPECT_EQ(quality->value(), 17);
    EXPECT_DOUBLE_EQ(model.settings().quality, 0.85);

    quality->setFocus();
    // One key press moves one step, from 17 to 18, and 18 / 20 gives 0.9. Home then jumps to the
    // minimum, 6 / 20 = 0.3.
    QTest::keyClick(quality, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(model.settings().quality, 0.9);
    QTest::keyClick(quality, Qt::Key_Home);
    EXPECT_DOUBLE_EQ(model.settings().quality, 0.3);
    EXPECT_EQ(child<QLabel>(dialog.get(), "qualityValue")->text(), "30%");
}

TEST_F(ExportSheetDialogTest, SizeFieldsCommitWhenLeft) {
    auto dialog = open({photo("a.jpg")});
    auto& model = dialog->sheet().model();
    auto* size = child<QComboBox>(dialog.get(), "size");
    // The number in the object name tells the size fields apart: 0 is the long edge and 4 the
    // megapixels.
    auto* longEdge = child<QLineEdit>(dialog.get(), "sizeField0");
    auto* megapixels = child<QLineEdit>(dialog.get(), "sizeField4");

    // Half size needs no number, so none of the size fields may show.
    choose(size, ExportSheetModel::title(ExportSheetModel::SizeChoice::half));
    for (auto* edit : dialog->findChildren<QLineEdit*>()) {
        if (edit->objectName().startsWith("sizeField")) {
            EXPECT_FALSE(edit->isVisibleTo(dialog.get())) << edit->objectName().toStdString();
        }
    }

    choose(size, ExportSheetModel::title(ExportSheetModel::SizeChoice::longEdge));
    ASSERT_TRUE(longEdge->isVisibleTo(dialog.get()));
    // The field shows the stored 2048 with a thousands separator.
    EXPECT_EQ(longEdge->text(), "2,048");
    // 8 is below the smallest long edge, so the commit raises it to 16 and rewrites the field.
    // Field and model must agree afterwards.
    type(longEdge, "8");
    EXPECT_EQ(longEdge->text(), "16");
    EXPECT_EQ(model.settings().size, tessaly::ExportSize::longEdge(16));

    choose(size, ExportSheetModel::title(ExportSheetModel::SizeChoice::megapixels));
    EXPECT_FALSE(longEdge->isVisibleTo(dialog.get()));
    // Qt's number parsing accepts "nan" as a value, so it has to be refused separately. The field
    // then returns to the 12 it had before, and the model keeps it.
    type(megapixels, "nan");
    EXPECT_EQ(megapixels->text(), "12");
    EXPECT_EQ(model.megapixels(), 12);
    EXPECT_EQ(model.settings().size, tessaly::ExportSize::megapixels(12));
}

TEST_F(ExportSheetDialogTest, MoreOptionsPersistAndMetadataNoneKeepsText) {
    auto dialog = open({photo("a.jpg")});
    auto& model = dialog->sheet().model();
    expandMoreOptions(dialog.get());
    // The open section is recorded at the click, not when the sheet closes.
    EXPECT_TRUE(QSettings().value("ExportSheetShowsMoreOptions").toBool());
    auto* copyright = child<QLineEdit>(dialog.get(), "copyright");
    auto* creator = child<QLineEdit>(dialog.get(), "creator");
    ASSERT_TRUE(copyright->isVisible());
    // The keys go straight to each field and nothing here commits them explicitly, so the text has
    // to reach the settings as it is typed.
    QTest::keyClicks(copyright, QString::fromUtf8("© Ana"));
    QTest::keyClicks(creator, "Ana");
    // Without metadata neither text is written, so both fields are disabled. Their contents stay
    // in the widgets and in the settings, ready for when another choice enables them again.
    choose(child<QComboBox>(dialog.get(), "metadata"), "None");
    EXPECT_FALSE(copyright->isEnabled());
    EXPECT_FALSE(creator->isEnabled());
    EXPECT_EQ(copyright->text(), QString::fromUtf8("© Ana"));
    EXPECT_EQ(model.settings().copyright, "© Ana");
    EXPECT_EQ(model.settings().creator, "Ana");
    // The extra height makes room for the expanded section in the picture.
    dialog->resize(540, 900);
    shot(dialog.get(), "more-options");

    dialog->reject();
    // The second dialog is expanded without a click, so it must have read the state the first one
    // stored.
    auto next = open({photo("b.jpg")});
    EXPECT_TRUE(child<QToolButton>(next.get(), "moreOptions")->isChecked());
    EXPECT_TRUE(child<QLineEdit>(next.get(), "copyright")->isVisible());
}

TEST_F(ExportSheetDialogTest, TextWatermarkWithPreview) {
    auto dialog = open({photo("a.jpg", 480, 320)});
    auto& model = dialog->sheet().model();
    expandMoreOptions(dialog.get());
    // Choosing Text creates a watermark at once, even before any text is typed. The checks below
    // pin its starting values in both the widgets and the model.
    QTest::mouseClick(button(dialog.get(), "Text"), Qt::LeftButton);
    ASSERT_TRUE(model.settings().watermark);
    EXPECT_EQ(child<QComboBox>(dialog.get(), "font")->currentText(), "System Font");
    EXPECT_EQ(child<QComboBox>(dialog.get(), "position")->currentText(), "Bottom Right");
    EXPECT_EQ(child<QLabel>(dialog.get(), "sizeValue")->text(), "20%");
    EXPECT_EQ(child<QLabel>(dialog.get(), "marginValue")->text(), "3%");
    EXPECT_EQ(child<QLabel>(dialog.get(), "opacityValue")->text(), "70%");
    EXPECT_EQ(model.settings().watermark->color, tessaly::Watermark::Color::white());

    // This field is recognised by its placeholder.
    QLineEdit* text = nullptr;
    for (auto* edit : dialog->findChildren<QLineEdit*>())
        if (edit->placeholderText() == QString::fromUtf8("© Your Name")) text = edit;
    ASSERT_TRUE(text);
    QTest::keyClicks(text, "VODAZ");
    // std::get throws if the content holds another alternative, so this line also proves that the
    // watermark is a text and not an image.
    EXPECT_EQ(std::get<tessaly::Watermark::Text>(model.settings().watermark->content).text, "VODAZ");

    auto* opacity = child<QSlider>(dialog.get(), "opacity");
    opacity->setFocus();
    // End moves the slider to its maximum, which must be exactly full opacity.
    QTest::keyClick(opacity, Qt::Key_End);
    EXPECT_EQ(model.settings().watermark->opacity, 1.0);

    auto* preview = child<QLabel>(dialog.get(), "previewImage");
    // The preview is drawn in the background and its label stays hidden until there is a picture,
    // so both conditions are awaited.
    ASSERT_TRUE(waitUntil([&] { return preview->isVisible() && !preview->pixmap().isNull(); }));
    scrollTo(dialog.get(), preview);
    shot(dialog.get(), "watermark-text");
}

TEST_F(ExportSheetDialogTest, ImageWatermarkPreviewAndProblem) {
    const Path logo = folder.path() / "logo.png";
    fixtures::writeBitmap(logo, fixtures::patchScene(64, 32), fixtures::BitmapFormat::png8, {});
    auto dialog = open({photo("a.jpg", 480, 320)});
    auto& model = dialog->sheet().model();
    expandMoreOptions(dialog.get());
    // Image mode without a file leaves the settings with no usable watermark. The sheet asks for
    // an image, hides the placement controls and refuses to run.
    QTest::mouseClick(button(dialog.get(), "Image"), Qt::LeftButton);
    auto* message = child<QLabel>(dialog.get(), "watermarkMessage");
    EXPECT_EQ(message->text(), "Choose an image for the watermark. A PNG keeps its transparency.");
    EXPECT_FALSE(child<QComboBox>(dialog.get(), "position")->isVisibleTo(dialog.get()));
    EXPECT_FALSE(child<QPushButton>(dialog.get(), "run")->isEnabled());

    // The queued answer is taken by the chooser that the next click opens.
    panels->items.push_back(std::vector<Path>{logo});
    QTest::mouseClick(button(dialog.get(), QString::fromUtf8("Choose…")), Qt::LeftButton);
    // The image is taken over asynchronously; the watermark has a value only once that is done.
    ASSERT_TRUE(waitUntil([&] { return model.settings().watermark.has_value(); }));
    EXPECT_EQ(child<QLabel>(dialog.get(), "imageName")->toolTip(), "logo.png");
    EXPECT_TRUE(child<QComboBox>(dialog.get(), "position")->isVisibleTo(dialog.get()));
    auto* preview = child<QLabel>(dialog.get(), "previewImage");
    ASSERT_TRUE(waitUntil([&] { return preview->isVisible() && !preview->pixmap().isNull(); }));
    scrollTo(dialog.get(), preview);
    shot(dialog.get(), "watermark-image");

    // The picture goes away; the next change of the watermark finds out.
    std::filesystem::remove(logo);
    auto* opacity = child<QSlider>(dialog.get(), "opacity");
    opacity->setFocus();
    // Lowering the opacity changes the watermark, which triggers a new check of its image.
    // Deleting the file alone goes unnoticed.
    QTest::keyClick(opacity, Qt::Key_Left);
    ASSERT_TRUE(waitUntil([&] { return model.watermarkProblem().has_value(); }));
    EXPECT_TRUE(message->isVisibleTo(dialog.get()));
    // The optional can be read here because the ASSERT above has made sure that there is a
    // problem. The label may add words around it, so only containment is checked.
    EXPECT_TRUE(message->text().contains(*model.watermarkProblem()));
    EXPECT_FALSE(child<QPushButton>(dialog.get(), "run")->isEnabled());
    scrollTo(dialog.get(), message);
    shot(dialog.get(), "watermark-problem");
}

TEST_F(ExportSheetDialogTest, EstimatePendingThenDone) {
    auto dialog = open({photo("a.jpg", 600, 400), photo("b.jpg", 400, 300), photo("c.jpg", 600, 400)});
    auto& model = dialog->sheet().model();
    // The sheet reports an estimate as running during the delay too, before any measuring starts.
    // The clock has not moved yet, so this state holds still for the picture.
    EXPECT_TRUE(child<QProgressBar>(dialog.get(), "estimating")->isVisible());
    shot(dialog.get(), "estimate-waiting");

    // The samples wait until released, so the sizes show before the bytes.
    std::promise<void> release;
    // A shared future can be copied into the callback and waited on by several samples at once; a
    // plain future can't be copied.
    std::shared_future<void> released = release.get_future().share();
    (void)model.refreshEstimate(
        [released](const Path&, const auto&, const auto&, double, const auto&) {
            released.wait();
            return std::int64_t(13'500'000);
        },
        [](const Path&) { return std::optional<veldra::RecipeDocument>{}; });
    // Moving the clock by the whole delay is what starts the measuring.
    clock->advance(ExportSheetModel::estimateDelay);
    auto* pixels = child<QLabel>(dialog.get(), "pixelLine");
    auto* bytes = child<QLabel>(dialog.get(), "sizeLine");
    // The result is kept instead of asserted at once. The samples are released first and the
    // assertion follows, so a timeout here doesn't end the test while they are still held.
    const bool measured = waitUntil([&] { return pixels->isVisible(); });
    const QString pending = bytes->text();
    if (measured) shot(dialog.get(), "estimate-pending");
    release.set_value();
    ASSERT_TRUE(measured);
    // The range runs from the smallest to the largest output. Two of the three photos are 600 ×
    // 400 and one is 400 × 300.
    EXPECT_EQ(pixels->text(), QString::fromUtf8("400 × 300 – 600 × 400 px"));
    EXPECT_EQ(pixels->accessibleName(), QString::fromUtf8("Output size 400 × 300 – 600 × 400 px, "));
    EXPECT_EQ(pending, QString::fromUtf8("Estimating file size…"));
    ASSERT_TRUE(waitUntil([&] { return !model.isEstimating(); }));
    // Only the wording is checked. " each, " appears because there is more than one photo, so the
    // line gives a size per file as well as a total.
    EXPECT_TRUE(bytes->text().startsWith("About ")) << bytes->text().toStdString();
    EXPECT_TRUE(bytes->text().contains(" each, ")) << bytes->text().toStdString();
    shot(dialog.get(), "estimate-done");
}

TEST_F(ExportSheetDialogTest, EscapeStoresNothingAndRunStores) {
    const auto before = app->exportSettings();
    auto dialog = open({photo("a.jpg")});
    // Step 10 sets the quality to 0.5 in this sheet's model only. Escape must drop it without
    // touching the application's stored settings.
    dialog->sheet().setQualityStep(10);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(app->exportSettings(), before);

    const Path out = folder.path() / "out";
    std::filesystem::create_directories(out);
    auto again = open({photo("b.jpg")});
    // The new values go into the second sheet's model; they reach the application when run is
    // clicked.
    again->sheet().model().updateSettings([&](auto& settings) {
        settings.outputDirectory = out;
        settings.quality = 0.6;
    });
    QTest::mouseClick(child<QPushButton>(again.get(), "run"), Qt::LeftButton);
    // The sheet closes and the settings are stored within the click, while the file is written by
    // a batch that goes on afterwards. That is why only the file is waited for.
    EXPECT_FALSE(again->isVisible());
    EXPECT_EQ(again->result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(app->exportSettings().quality, 0.6);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(out / "b.jpg"); }));
}

TEST_F(ExportSheetDialogTest, PresetPickerListsCustomOnlyWithoutAMatch) {
    auto dialog = open({photo("a.jpg")});
    auto& model = dialog->sheet().model();
    // A quality of 0.55 fits none of the presets, so the picker has to offer and select Custom.
    model.updateSettings([](auto& settings) { settings.quality = 0.55; });
    QComboBox* preset = nullptr;
    // The preset picker is identified by its Custom entry, so this search works only while the
    // settings match no preset.
    for (auto* combo : dialog->findChildren<QComboBox*>())
        if (combo->findText("Custom") >= 0) preset = combo;
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->currentText(), "Custom");
    EXPECT_EQ(preset->findText("Custom"), preset->count() - 1);
    choose(preset, QString::fromStdString(tessaly::QuickConvertPreset::all()[1].title));
    EXPECT_EQ(model.presetID(), tessaly::QuickConvertPreset::all()[1].id);
    // Once a preset matches, Custom is taken out of the list and not merely left unselected.
    EXPECT_EQ(preset->findText("Custom"), -1);
    EXPECT_EQ(preset->currentText(), QString::fromStdString(tessaly::QuickConvertPreset::all()[1].title));
}

TEST_F(ExportSheetDialogTest, CardSourcesAndCardFolders) {
    auto dialog = open({photo("a.jpg")}, true);
    auto* folderPicker = child<QComboBox>(dialog.get(), "folder");
    EXPECT_EQ(folderPicker->currentText(), "Next to Originals");
    EXPECT_EQ(folderPicker->toolTip(), "Each file is saved in its original folder.");
    // Setting the flag directly stands in for the check of the sources, so this part runs without
    // a card.
    dialog->sheet().model().setHasProtectedSources(true);
    // Whether a single entry is enabled can be read only from the item model behind the combo box.
    // Entry 0 is "Next to Originals", which would write to the card.
    auto* items = qobject_cast<QStandardItemModel*>(folderPicker->model());
    EXPECT_FALSE(items->item(0)->isEnabled());
    bool noteShown = false;
    for (auto* label : dialog->findChildren<QLabel*>())
        if (label->text().startsWith("Some photos are on a memory card.")) noteShown = label->isVisibleTo(dialog.get());
    EXPECT_TRUE(noteShown);

    media_tests::CardImage card(true);
    // Without a mounted card image the test ends here as skipped; the checks above have already
    // counted.
    if (!card.mounted()) GTEST_SKIP() << "no card image: " << card.problem();
    const Path out = folder.path() / "Converted";
    std::filesystem::create_directories(out);
    panels->folders.push_back(out);
    choose(folderPicker, QString::fromUtf8("Choose Folder…"));
    EXPECT_EQ(folderPicker->currentText(), "Converted");
    EXPECT_EQ(folderPicker->toolTip(), QString::fromStdString(out.string()));

    // The second answer lies on the card. An ordinary folder was chosen first, so that a refusal
    // has something to fall back to.
    panels->folders.push_back(card.mountPoint() / "DCIM");
    choose(folderPicker, QString::fromUtf8("Choose Folder…"));
    auto* alert = dialog->findChild<QMessageBox*>();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), QString::fromUtf8("Can’t Save to a Memory Card"));
    EXPECT_EQ(alert->informativeText(),
              "Vodaz never writes to camera cards. Choose a folder on your computer or another drive.");
    // The refused folder leaves both model and picker on the earlier choice, although "Choose
    // Folder…" was the entry last activated.
    EXPECT_EQ(dialog->sheet().model().settings().outputDirectory, out);
    EXPECT_EQ(folderPicker->currentText(), "Converted");
    shot(dialog.get(), "card-folder-alert");
}

TEST_F(ExportSheetDialogTest, ColourWellWritesTheTextColour) {
    auto dialog = open({photo("a.jpg")});
    auto& model = dialog->sheet().model();
    expandMoreOptions(dialog.get());
    QTest::mouseClick(button(dialog.get(), "Text"), Qt::LeftButton);
    // The button is found by its accessible name, the one a screen reader would use.
    QPushButton* well = nullptr;
    for (auto* candidate : dialog->findChildren<QPushButton*>())
        if (candidate->accessibleName() == "Color") well = candidate;
    ASSERT_TRUE(well);
    scrollTo(dialog.get(), well);
    ASSERT_TRUE(well->isVisible());
    QTest::mouseClick(well, Qt::LeftButton);
    auto* picker = dialog->findChild<QColorDialog*>();
    ASSERT_TRUE(picker);
    // Opacity has its own slider, so the colour picker offers no alpha.
    EXPECT_FALSE(picker->testOption(QColorDialog::ShowAlphaChannel));
    // The colour is given an alpha of 128 on purpose. Only red, green and blue may be taken over,
    // so the result is pure red and the opacity stays at 0.7.
    picker->setCurrentColor(QColor(255, 0, 0, 128));
    picker->accept();
    const auto color = model.settings().watermark->color;
    EXPECT_EQ(color, (tessaly::Watermark::Color{1, 0, 0}));
    EXPECT_EQ(model.settings().watermark->opacity, 0.7);

    QTest::mouseClick(well, Qt::LeftButton);
    picker = dialog->findChild<QColorDialog*>();
    ASSERT_TRUE(picker);
    // Cancelling the second picker must leave the red from the first one in place.
    picker->reject();
    EXPECT_EQ(model.settings().watermark->color, color);
}

TEST_F(ExportSheetDialogTest, SaveToFollowsTheTemplateAndTheChosenFolder) {
    // The flag belongs to the application class and has to be set before the sheet opens, since
    // the warning is expected as soon as the sheet shows.
    vodaz::AppModel::setExportDestinationUnavailable(true);
    auto dialog = open({photo("IMG_0001.jpg")});
    auto& model = dialog->sheet().model();
    QLabel* warning = nullptr;
    for (auto* label : dialog->findChildren<QLabel*>())
        if (label->text().startsWith("The previously chosen folder is no longer available.")) warning = label;
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->isVisibleTo(dialog.get()));

    QLineEdit* fileName = nullptr;
    for (auto* edit : dialog->findChildren<QLineEdit*>())
        if (edit->placeholderText() == "{name}") fileName = edit;
    ASSERT_TRUE(fileName);
    fileName->setFocus();
    // The keys are added to the template already there, so "{name}" becomes "{name}-web".
    QTest::keyClicks(fileName, "-web");
    EXPECT_EQ(model.settings().fileNameTemplate, "{name}-web");
    QLabel* example = nullptr;
    // The example applies the template to the first photo: IMG_0001 plus "-web" plus the
    // extension.
    for (auto* label : dialog->findChildren<QLabel*>())
        if (label->text() == "IMG_0001-web.jpg") example = label;
    // The pointer is tested in the same expression, so a missing label fails the check instead of
    // being dereferenced.
    EXPECT_TRUE(example && example->isVisibleTo(dialog.get()));

    const Path out = folder.path() / "Web";
    std::filesystem::create_directories(out);
    panels->folders.push_back(out);
    choose(child<QComboBox>(dialog.get(), "folder"), QString::fromUtf8("Choose Folder…"));
    EXPECT_EQ(model.settings().outputDirectory, out);
    // Choosing a folder settles the matter of the lost one, so the warning goes.
    EXPECT_FALSE(warning->isVisibleTo(dialog.get()));
    choose(child<QComboBox>(dialog.get(), "folder"), "Next to Originals");
    EXPECT_FALSE(model.settings().outputDirectory);
    // Going back to the originals clears the folder from the settings and also removes its entry
    // from the picker.
    EXPECT_EQ(child<QComboBox>(dialog.get(), "folder")->findText("Web"), -1);
}

} // namespace
} // namespace sheet_tests
