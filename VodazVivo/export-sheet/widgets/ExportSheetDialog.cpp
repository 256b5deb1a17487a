/*
 * Builds the widgets of the export sheet and keeps them in step with ExportSheet and its model.
 * User actions are written to the sheet or the model, whose change signals lead back to refresh(),
 * and that rewrites the form from the stored values. While it does so refreshing_ is true, and the
 * slider and disclosure handlers return at once, since their signals also fire for values set by
 * code. Handlers on activated, idClicked and textEdited need no such check, because Qt does not
 * send those for changes made through setters. The estimate and the preview picture have smaller
 * refreshes of their own.
 */
#include "VodazVivo/export-sheet/widgets/ExportSheetDialog.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <map>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/export-sheet/WatermarkPreview.h"
#include "VodazVivo/library/ThumbnailLoader.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

namespace {

using tessaly::ExportSettings;
using tessaly::Watermark;
using Kind = ExportSheetModel::WatermarkKind;
using T = ExportSheet::Text;

QString text(T key) { return ExportSheet::text(key); }

// In this table and those below, a value's position is also its segment id or combo row. Handlers
// index the table with the id, and refresh() goes back with indexOf(), so a reordered table
// reorders the controls without breaking either direction.
const tessaly::ExportFormat formats[] = {tessaly::ExportFormat::jpeg, tessaly::ExportFormat::heif,
                                         tessaly::ExportFormat::png, tessaly::ExportFormat::tiff};
const ExportSheetModel::SizeChoice sizeChoices[] = {
    ExportSheetModel::SizeChoice::original,  ExportSheetModel::SizeChoice::half,
    ExportSheetModel::SizeChoice::quarter,   ExportSheetModel::SizeChoice::longEdge,
    ExportSheetModel::SizeChoice::shortEdge, ExportSheetModel::SizeChoice::fitWithin,
    ExportSheetModel::SizeChoice::megapixels};
// Entry i belongs to the line edit sizeFields_[i], and commitSizeField() receives the same i.
const ExportSheet::SizeField sizeFieldOrder[] = {ExportSheet::SizeField::longEdge, ExportSheet::SizeField::shortEdge,
                                                 ExportSheet::SizeField::fitWidth, ExportSheet::SizeField::fitHeight,
                                                 ExportSheet::SizeField::megapixels};
const tessaly::MetadataPolicy policies[] = {tessaly::MetadataPolicy::all, tessaly::MetadataPolicy::allExceptLocation,
                                            tessaly::MetadataPolicy::allExceptCameraAndLocation,
                                            tessaly::MetadataPolicy::copyrightOnly, tessaly::MetadataPolicy::none};
const ExportSheetModel::SharpeningChoice sharpeningChoices[] = {
    ExportSheetModel::SharpeningChoice::none, ExportSheetModel::SharpeningChoice::screen,
    ExportSheetModel::SharpeningChoice::matte, ExportSheetModel::SharpeningChoice::glossy};
const tessaly::OutputSharpening::Amount amounts[] = {tessaly::OutputSharpening::Amount::low,
                                                     tessaly::OutputSharpening::Amount::standard,
                                                     tessaly::OutputSharpening::Amount::high};
const Watermark::Position positions[] = {Watermark::Position::topLeft,    Watermark::Position::top,
                                         Watermark::Position::topRight,   Watermark::Position::left,
                                         Watermark::Position::center,     Watermark::Position::right,
                                         Watermark::Position::bottomLeft, Watermark::Position::bottom,
                                         Watermark::Position::bottomRight};

// The empty first entry stands for "no crop", so segment 0 clears the setting. Titles, click
// handler and refresh() each call this function and depend on getting the same order.
std::vector<std::optional<veldra::AspectRatio>> cropAspects() {
    return {std::nullopt, veldra::AspectRatio::square(), veldra::AspectRatio::fourThree(),
            veldra::AspectRatio::threeTwo(), veldra::AspectRatio::sixteenNine()};
}

// Returns -1 when the value is not in the table. A combo box given -1 shows no row, and
// setChecked() then leaves no segment selected.
template <typename T, std::size_t N>
int indexOf(const T (&values)[N], const T& value) {
    for (std::size_t i = 0; i < N; ++i)
        if (values[i] == value) return int(i);
    return -1;
}

// Gives a null image for a missing, empty or non-RGBA8 picture; callers test isNull() instead of
// checking the picture themselves.
QImage qtImage(const ThumbnailLoader::Image& picture) {
    if (!picture || picture->format != platform::image::PixelFormat::RGBA8 || picture->width <= 0 ||
        picture->height <= 0)
        return {};
    // This QImage constructor only wraps the bytes, so copy() is needed to let the result outlive
    // the shared picture. The row stride is passed on because rows may be longer than width * 4.
    return QImage(picture->bytes.data(), int(picture->width), int(picture->height), qsizetype(picture->bytesPerRow),
                  QImage::Format_RGBA8888)
        .copy();
}

// Small secondary text at 85 percent of the normal size: 10 points become 8.5. Wrapping is on, so
// a label that has to stay on one line must turn it off again.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* sectionHeader(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Ids are the positions given out by addSegments(). An id without a button, such as the -1 from
// indexOf(), ends with nothing selected.
void setChecked(QButtonGroup* group, int id) {
    if (QAbstractButton* button = group->button(id)) {
        button->setChecked(true);
        return;
    }
    // No matching row: none selected.
    group->setExclusive(false);
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // for this loop and then put back.
    for (QAbstractButton* button : group->buttons()) button->setChecked(false);
    group->setExclusive(true);
}

// QLineEdit::setText() moves the cursor to the end and drops the undo history. As refresh() can
// follow each keystroke, equal text must be left alone, or typing in the middle of a word would
// throw the cursor to the end.
void setText(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) edit->setText(text);
}

} // namespace

// The dashed (empty) or solid frame over the sheet while a drag is over it; mouse events pass.
class ExportSheetDialog::DropHighlight final : public QWidget {
public:
    // The frame covers the sheet's controls while it shows, so it must not take the mouse from
    // them.
    explicit DropHighlight(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    // Set by refresh(): dashed while the sheet has no sources, solid once it has some.
    bool dashed = true;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::Highlight), 3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        // Qt counts dash lengths in pen widths, so with a pen of 3 these values make dashes of 8
        // pixels and gaps of 6.
        if (dashed) pen.setDashPattern({8.0 / 3, 6.0 / 3});
        painter.setPen(pen);
        // The stroke is centred on the path: inset by 7.5 and 3 wide, it covers the band from 6 to
        // 9 pixels inside the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(7.5, 7.5, -7.5, -7.5), 12, 12);
    }
};

// Up to three thumbnails fanned to the left, the first at the back.
class ExportSheetDialog::SourceStack final : public QWidget {
public:
    SourceStack(const ThumbnailLoader& loader, QWidget* parent) : QWidget(parent), loader_(loader) {
        setFixedSize(52, 52);
    }

    // Images of paths that are still listed move into the new map without another load, and
    // replacing the map drops those of paths that left. An unchanged list returns early, which
    // matters because refresh() passes the list on each run.
    void setUrls(std::vector<std::filesystem::path> urls) {
        if (urls == urls_) return;
        urls_ = std::move(urls);
        std::map<std::filesystem::path, QImage> kept;
        for (const auto& url : urls_) {
            if (const auto found = images_.find(url); found != images_.end()) kept.insert(*found);
            else load(url);
        }
        images_ = std::move(kept);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fill = palette().color(QPalette::Mid);
        if (urls_.empty()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
            painter.fillPath(path, fill);
            platform::symbols::icon("photo.on.rectangle.angled").paint(&painter, rect().adjusted(14, 14, -14, -14));
            return;
        }
        // Index 0 is painted first and so ends up at the back, upright and centred. Index 1 sits 4
        // pixels further left and is turned 6 degrees counter-clockwise, index 2 sits 8 pixels
        // left and is turned 12. Saving and restoring the painter keeps these steps from adding
        // up.
        for (std::size_t i = 0; i < urls_.size(); ++i) {
            painter.save();
            painter.translate(width() / 2.0 - 4.0 * double(i), height() / 2.0);
            painter.rotate(-6.0 * double(i));
            const QRectF square(-23, -23, 46, 46);
            QPainterPath path;
            path.addRoundedRect(square, 6, 6);
            painter.fillPath(path, fill);
            // While an image is loading, or when its load gave nothing, the plain filled square
            // stands in for it.
            if (const auto found = images_.find(urls_[i]); found != images_.end() && !found->second.isNull()) {
                painter.setClipPath(path);
                const QImage& image = found->second;
                // Scales to cover the square, not to fit in it: a 120 by 80 thumbnail becomes 69
                // by 46, is centred, and the clip path cuts off the overhang at both sides.
                const QSize filled = image.size().scaled(46, 46, Qt::KeepAspectRatioByExpanding);
                painter.drawImage(QRectF(-filled.width() / 2.0, -filled.height() / 2.0, filled.width(), filled.height()),
                                  image);
                // The outline is centred on the clip path, so with clipping still on its outer
                // half would be lost.
                painter.setClipping(false);
            }
            painter.setPen(QPen(palette().color(QPalette::Window), 2));
            painter.drawPath(path);
            painter.restore();
        }
    }

private:
    // Takes the path by value because the coroutine can outlast the list it came from. A failed
    // load is stored as a null image, so setUrls() finds an entry and does not ask again while the
    // path stays listed.
    QCoro::Task<> load(std::filesystem::path url) {
        const QPointer<QWidget> self(this);
        auto request = loader_.thumbnail(url, 120);
        const auto picture = co_await request;
        // The widget may have been deleted during the wait; images_ must not be touched before
        // this check.
        if (!self) co_return;
        images_[url] = qtImage(picture);
        update();
    }

    // Held by reference, so the loader must outlive this widget.
    const ThumbnailLoader& loader_;
    std::vector<std::filesystem::path> urls_;
    std::map<std::filesystem::path, QImage> images_;
};

ExportSheetDialog::ExportSheetDialog(AppModel& appModel, std::vector<std::filesystem::path> urls, bool onCard,
                                     QWidget* parent, std::shared_ptr<platform::dispatch::Clock> clock)
    : QDialog(parent) {
    // Created before any widget, because the make functions read titles from the sheet and connect
    // to it. The sheet and the preview are children of the dialog and are deleted with it.
    sheet_ = new ExportSheet(appModel, std::move(urls), onCard, std::move(clock), this);
    preview_ = new WatermarkPreview(appModel.thumbnails(), this);
    setWindowTitle(sheet_->title());
    setMinimumSize(minimumSheetWidth, minimumSheetHeight);
    resize(minimumSheetWidth, idealSheetHeight);
    setAcceptDrops(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    layout->addWidget(divider(this));
    body_ = new QStackedWidget(this);
    body_->setObjectName(QStringLiteral("body"));
    // The order of the two pages counts: refresh() selects index 0 for the empty state and index 1
    // for the scrolling form.
    body_->addWidget(makeEmptyState());
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(makeForm());
    // By now makeForm() has created the combo boxes, including those under More Options, so one
    // recursive search reaches them.
    for (auto* combo : scroll->widget()->findChildren<QComboBox*>()) {
        // Long font names or folder names must not widen the sheet.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(12);
    }
    body_->addWidget(scroll);
    layout->addWidget(body_, 1);
    layout->addWidget(divider(this));
    layout->addWidget(makeFooter());
    // Stays outside the layout so that it can lie over everything else. Its geometry is therefore
    // set by hand in setDropTargeted() and resizeEvent().
    highlight_ = new DropHighlight(this);

    auto& model = sheet_->model();
    // Any of these changes can affect several rows, so they share one full refresh. The braced
    // list needs pointers of a single type; a signal with a different signature needs a connect of
    // its own.
    for (auto signal : {&ExportSheetModel::urlsChanged, &ExportSheetModel::settingsChanged,
                        &ExportSheetModel::lookChanged, &ExportSheetModel::longEdgeChanged,
                        &ExportSheetModel::shortEdgeChanged, &ExportSheetModel::fitWidthChanged,
                        &ExportSheetModel::fitHeightChanged, &ExportSheetModel::megapixelsChanged,
                        &ExportSheetModel::hasProtectedSourcesChanged, &ExportSheetModel::watermarkProblemChanged,
                        &ExportSheetModel::isWaitingForWatermarkImageChanged})
        connect(&model, signal, this, &ExportSheetDialog::refresh);
    // Estimates touch only the footer, so their signals skip the full refresh, which would clear
    // and refill the combo boxes.
    connect(&model, &ExportSheetModel::estimateChanged, this, &ExportSheetDialog::refreshFooter);
    connect(&model, &ExportSheetModel::isEstimatingChanged, this, &ExportSheetDialog::refreshFooter);
    connect(preview_, &WatermarkPreview::pictureChanged, this, &ExportSheetDialog::refreshPreview);
    // accept() ends in done(), which is where the sheet itself is closed.
    connect(sheet_, &ExportSheet::closeRequested, this, &QDialog::accept);
    connect(sheet_, &ExportSheet::cardAlertRequested, this, &ExportSheetDialog::showCardAlert);
    // Signals report only later changes, so the first state has to be filled in by hand.
    refresh();
}

ExportSheetDialog::~ExportSheetDialog() = default;

QWidget* ExportSheetDialog::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    stack_ = new SourceStack(sheet_->appModel().thumbnails(), header);
    row->addWidget(stack_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(sheet_->title(), header);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    summary_ = new QLabel(header);
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setForegroundRole(QPalette::PlaceholderText);
    summary_->setMinimumWidth(40);
    // An ignored width hint keeps a long summary from widening the sheet; refresh() shortens the
    // text to the width the label really gets.
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(title_);
    texts->addWidget(summary_);
    auto* note = caption(text(T::headerNote), header);
    // Limits the wrapped note to two lines: with a line spacing of 15 pixels the label may be 32
    // high.
    note->setMaximumHeight(note->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(note);
    row->addLayout(texts, 1);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(4);
    auto* add = new QPushButton(platform::symbols::icon("vivo"), text(T::addPhotos), header);
    add->setToolTip(text(T::addPhotosHelp));
    // Push buttons in a QDialog are auto-default unless told otherwise and would take over the
    // Return key when focused. The dialog's buttons turn this off so that Return stays with the
    // export button in the footer.
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, sheet_, &ExportSheet::chooseSources);
    removeAll_ = new QPushButton(text(T::removeAll), header);
    removeAll_->setObjectName(QStringLiteral("removeAll"));
    removeAll_->setFlat(true);
    removeAll_->setAutoDefault(false);
    // Works on a copy of the button's palette, so the other colours stay as they were and only the
    // label turns red.
    QPalette destructive = removeAll_->palette();
    destructive.setColor(QPalette::ButtonText, QColor(0xd7, 0x30, 0x27));
    removeAll_->setPalette(destructive);
    connect(removeAll_, &QPushButton::clicked, this, &ExportSheetDialog::confirmRemoveAll);
    buttons->addWidget(add, 0, Qt::AlignRight);
    buttons->addWidget(removeAll_, 0, Qt::AlignRight);
    row->addLayout(buttons);
    return header;
}

QWidget* ExportSheetDialog::makeEmptyState() {
    auto* empty = new QWidget(this);
    auto* column = new QVBoxLayout(empty);
    // This stretch and the equal one at the end keep the column centred vertically at any height.
    column->addStretch(1);
    auto* symbol = new QLabel(empty);
    symbol->setPixmap(platform::symbols::icon("photo.badge.vivo").pixmap(48, 48));
    symbol->setAlignment(Qt::AlignCenter);
    auto* label = sectionHeader(text(T::dropPhotosHere), empty);
    label->setAlignment(Qt::AlignCenter);
    auto* description = caption(text(T::dropDescription), empty);
    description->setAlignment(Qt::AlignCenter);
    auto* choose = new QPushButton(text(T::choosePhotos), empty);
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, sheet_, &ExportSheet::chooseSources);
    column->addWidget(symbol);
    column->addWidget(label);
    column->addWidget(description);
    column->addWidget(choose, 0, Qt::AlignCenter);
    column->addStretch(1);
    column->setContentsMargins(32, 16, 32, 16);
    return empty;
}

// Adds a row of checkable buttons whose ids run from 0 in the order of the items, so a caller can
// index its own table with the clicked id. The group is exclusive by Qt's default and belongs to
// the row widget. The form must already be installed on a widget, because that widget becomes the
// parent. A caller that needs the title label, for a tooltip for instance, passes a pointer to
// receive it.
QButtonGroup* ExportSheetDialog::addSegments(QFormLayout* form, const QString& title, const QStringList& items,
                                             QLabel** label) {
    auto* row = new QWidget(form->parentWidget());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* group = new QButtonGroup(row);
    for (int i = 0; i < items.size(); ++i) {
        // Tool buttons: push buttons keep a wide minimum that a row of five cannot afford.
        auto* button = new QToolButton(row);
        button->setText(items[i]);
        button->setCheckable(true);
        button->setMinimumWidth(56);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        group->addButton(button, i);
        layout->addWidget(button);
    }
    layout->addStretch(1);
    auto* titleLabel = new QLabel(title, form->parentWidget());
    form->addRow(titleLabel, row);
    if (label) *label = titleLabel;
    return group;
}

// Returns the slider and its value label unconnected: the caller binds the slider, and refresh()
// fills in both. The slider's parent is the row widget, which refresh() uses to show or hide the
// whole row.
ExportSheetDialog::SliderRow ExportSheetDialog::addSliderRow(QFormLayout* form, const QString& title, int minimum,
                                                             int maximum) {
    auto* row = new QWidget(form->parentWidget());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    SliderRow result;
    result.slider = new QSlider(Qt::Horizontal, row);
    result.slider->setRange(minimum, maximum);
    result.slider->setSingleStep(1);
    // The default page step is 10, far too coarse for a range such as 0 to 20; with 1, a click in
    // the groove moves a single unit.
    result.slider->setPageStep(1);
    result.slider->setAccessibleName(title);
    result.value = new QLabel(row);
    // A fixed width keeps the slider from changing length as the text grows from "5%" to "100%".
    result.value->setFixedWidth(40);
    result.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(result.slider, 1);
    layout->addWidget(result.value);
    form->addRow(title, row);
    return result;
}

QWidget* ExportSheetDialog::makeForm() {
    auto* page = new QWidget(this);
    // refresh() finds this layout again through the parent of preset_, so preset_ has to stay a
    // direct child of the page that carries the form.
    auto* form = new QFormLayout(page);
    form->setContentsMargins(20, 12, 20, 16);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    // Preset
    preset_ = new QComboBox(page);
    form->addRow(text(T::preset), preset_);
    connect(preset_, &QComboBox::activated, this, [this](int index) {
        const QVariant id = preset_->itemData(index);
        // "Custom" carries no preset and changes nothing.
        if (id.isValid()) sheet_->model().setPresetID(id.toString().toStdString());
    });
    form->addRow(caption(text(T::presetFooter), page));

    // File
    form->addRow(sectionHeader(text(T::file), page));
    QStringList formatTitles;
    for (const auto format : formats)
        formatTitles << (format == tessaly::ExportFormat::tiff ? QStringLiteral("TIFF")
                                                               : QString::fromStdString(tessaly::title(format)));
    format_ = addSegments(form, text(T::format), formatTitles);
    connect(format_, &QButtonGroup::idClicked, this, [this](int id) {
        const auto format = formats[id];
        // A click on the segment that is already selected still sends idClicked; the comparison
        // spares the model an update that changes nothing.
        if (sheet_->model().settings().format != format)
            sheet_->model().updateSettings([format](ExportSettings& settings) { settings.format = format; });
    });

    qualityRow_ = new QWidget(page);
    auto* qualityLayout = new QHBoxLayout(qualityRow_);
    qualityLayout->setContentsMargins(0, 0, 0, 0);
    quality_ = new QSlider(Qt::Horizontal, qualityRow_);
    quality_->setObjectName(QStringLiteral("quality"));
    // The slider moves in whole steps, and ExportSheet translates between steps and the stored
    // quality through qualityStep() and setQualityStep().
    quality_->setRange(ExportSheet::minimumQualityStep, ExportSheet::maximumQualityStep);
    quality_->setPageStep(1);
    quality_->setAccessibleName(text(T::quality));
    qualityValue_ = new QLabel(qualityRow_);
    qualityValue_->setObjectName(QStringLiteral("qualityValue"));
    qualityValue_->setFixedWidth(40);
    qualityValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    qualityLayout->addWidget(caption(text(T::smaller), qualityRow_));
    qualityLayout->addWidget(quality_, 1);
    qualityLayout->addWidget(caption(text(T::better), qualityRow_));
    qualityLayout->addWidget(qualityValue_);
    form->addRow(text(T::quality), qualityRow_);
    connect(quality_, &QSlider::valueChanged, this, [this](int step) {
        // setValue() in refresh() fires this signal too. Without the check, a stored quality that
        // lies between two steps could be overwritten by the nearest step just because the sheet
        // was redrawn.
        if (!refreshing_) sheet_->setQualityStep(step);
    });

    size_ = new QComboBox(page);
    size_->setObjectName(QStringLiteral("size"));
    for (const auto choice : sizeChoices) size_->addItem(ExportSheetModel::title(choice));
    form->addRow(text(T::size), size_);
    connect(size_, &QComboBox::activated, this,
            [this](int index) { sheet_->model().setSizeChoice(sizeChoices[index]); });
    // The edits for all size fields are created once, in table order; refresh() only shows or
    // hides them as the size choice requires.
    for (int i = 0; i < int(std::size(sizeFieldOrder)); ++i) {
        auto* edit = new QLineEdit(page);
        edit->setObjectName(QStringLiteral("sizeField%1").arg(i));
        sizeFields_.push_back(edit);
        form->addRow(QString(), edit);
        // Commits on Return or loss of focus and not on each keystroke, so a half-typed number
        // does not reach the model.
        connect(edit, &QLineEdit::editingFinished, this, [this, i] { commitSizeField(i); });
    }

    // Save To
    form->addRow(sectionHeader(text(T::saveTo), page));
    folder_ = new QComboBox(page);
    folder_->setObjectName(QStringLiteral("folder"));
    form->addRow(text(T::folder), folder_);
    // Rows are told apart by their data, since their positions shift. The "folder" row needs no
    // branch: it appears only when a folder is already the destination.
    connect(folder_, &QComboBox::activated, this, [this](int index) {
        const QString item = folder_->itemData(index).toString();
        if (item == QLatin1String("originals")) sheet_->chooseOriginals();
        else if (item == QLatin1String("choose")) sheet_->chooseFolder();
        // The combo has already jumped to the clicked row, but "choose" is an action and not a
        // destination. Refreshing puts the selection back on the destination the sheet actually
        // holds.
        refresh();
    });
    staleWarning_ = caption(text(T::staleFolderWarning), page);
    form->addRow(staleWarning_);
    fileName_ = new QLineEdit(page);
    fileName_->setPlaceholderText(QStringLiteral("{name}"));
    form->addRow(text(T::fileName), fileName_);
    // The template is stored as it is typed. The refresh that follows finds the same text in the
    // edit and leaves it alone, so the cursor stays where it is.
    connect(fileName_, &QLineEdit::textEdited, this, [this](const QString& text) {
        sheet_->model().updateSettings(
            [&](ExportSettings& settings) { settings.fileNameTemplate = text.toStdString(); });
    });
    example_ = new QLabel(page);
    example_->setForegroundRole(QPalette::PlaceholderText);
    form->addRow(text(T::example), example_);
    // The tokens in braces are template syntax and stay literal; the explanations after them come
    // from the sheet's texts.
    form->addRow(caption(QStringLiteral("{name} ") + text(T::originalName) +
                             QStringLiteral(", {seq:4} ") + text(T::numberWith4Digits) +
                             QStringLiteral(", {date} ") + text(T::captureDate), page));
    cardNote_ = caption(text(T::cardNote), page);
    form->addRow(cardNote_);

    // More Options
    auto* disclosure = new QWidget(page);
    auto* disclosureRow = new QHBoxLayout(disclosure);
    disclosureRow->setContentsMargins(0, 8, 0, 0);
    moreOptions_ = new QToolButton(disclosure);
    moreOptions_->setObjectName(QStringLiteral("moreOptions"));
    moreOptions_->setText(text(T::moreOptions));
    moreOptions_->setCheckable(true);
    moreOptions_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    moreOptions_->setAutoRaise(true);
    optionsSummary_ = new QLabel(disclosure);
    optionsSummary_->setForegroundRole(QPalette::PlaceholderText);
    // As with the summary in the header, the label must not widen the sheet; refresh() elides its
    // text.
    optionsSummary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    optionsSummary_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    disclosureRow->addWidget(moreOptions_);
    disclosureRow->addStretch(1);
    disclosureRow->addWidget(optionsSummary_, 1);
    form->addRow(disclosure);
    // setChecked() in refresh() also fires toggled, hence the check. Whether the options are shown
    // is kept by the sheet and not by the model, so none of the model signals connected in the
    // constructor is relied on and refresh() is called directly.
    connect(moreOptions_, &QToolButton::toggled, this, [this](bool shown) {
        if (refreshing_) return;
        sheet_->setShowsMoreOptions(shown);
        refresh();
    });
    moreOptionsContent_ = new QWidget(page);
    // The options have a form of their own. Their rows must be shown or hidden through moreForm_,
    // while the outer form treats the whole block as a single row.
    moreForm_ = new QFormLayout(moreOptionsContent_);
    moreForm_->setContentsMargins(16, 0, 0, 0);
    moreForm_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    addMoreOptions(moreForm_);
    addWatermark(moreForm_);
    form->addRow(moreOptionsContent_);
    return page;
}

void ExportSheetDialog::addMoreOptions(QFormLayout* form) {
    QWidget* page = form->parentWidget();
    QStringList cropTitles;
    for (const auto& aspect : cropAspects())
        cropTitles << (aspect ? QString::fromStdString(aspect->label()) : text(T::noCrop));
    QLabel* cropLabel = nullptr;
    crop_ = addSegments(form, text(T::crop), cropTitles, &cropLabel);
    const QString cropHelp = text(T::cropHelp);
    cropLabel->setToolTip(cropHelp);
    for (QAbstractButton* button : crop_->buttons()) button->setToolTip(cropHelp);
    connect(crop_, &QButtonGroup::idClicked, this, [this](int id) {
        // The id is the position in cropAspects(), so the first segment yields an empty value and
        // removes the crop.
        const auto aspect = cropAspects()[std::size_t(id)];
        sheet_->model().updateSettings([&](ExportSettings& settings) { settings.cropAspect = aspect; });
    });

    // Segment 0 is the edited look and segment 1 the original; the handler below and refresh()
    // both spell out this pairing, so they have to change together.
    look_ = addSegments(form, text(T::look),
                        {title(tessaly::ExportLook::edits), title(tessaly::ExportLook::original)});
    connect(look_, &QButtonGroup::idClicked, this, [this](int id) {
        sheet_->model().setLook(id == 0 ? tessaly::ExportLook::edits : tessaly::ExportLook::original);
    });
    lookCaption_ = caption(QString(), page);
    form->addRow(QString(), lookCaption_);

    colorSpace_ = new QComboBox(page);
    // Row 0 is sRGB and row 1 Display P3. Handler and refresh() each test only for the first, so
    // another colour space would need changes in both.
    colorSpace_->addItems({QStringLiteral("sRGB"), QStringLiteral("Display P3")});
    form->addRow(text(T::colorSpace), colorSpace_);
    connect(colorSpace_, &QComboBox::activated, this, [this](int index) {
        const auto space = index == 0 ? tessaly::OutputColorSpace::sRGB : tessaly::OutputColorSpace::displayP3;
        sheet_->model().updateSettings([space](ExportSettings& settings) { settings.colorSpace = space; });
    });

    metadata_ = new QComboBox(page);
    metadata_->setObjectName(QStringLiteral("metadata"));
    for (const auto policy : policies) metadata_->addItem(title(policy));
    form->addRow(text(T::metadata), metadata_);
    connect(metadata_, &QComboBox::activated, this, [this](int index) {
        const auto policy = policies[index];
        sheet_->model().updateSettings([policy](ExportSettings& settings) { settings.metadata = policy; });
    });
    copyright_ = new QLineEdit(page);
    copyright_->setObjectName(QStringLiteral("copyright"));
    copyright_->setPlaceholderText(text(T::fromTheOriginal));
    form->addRow(text(T::copyright), copyright_);
    connect(copyright_, &QLineEdit::textEdited, this, [this](const QString& text) { sheet_->model().setCopyright(text); });
    creator_ = new QLineEdit(page);
    creator_->setObjectName(QStringLiteral("creator"));
    creator_->setPlaceholderText(text(T::fromTheOriginal));
    form->addRow(text(T::creator), creator_);
    connect(creator_, &QLineEdit::textEdited, this, [this](const QString& text) { sheet_->model().setCreator(text); });

    sharpening_ = new QComboBox(page);
    for (const auto choice : sharpeningChoices) sharpening_->addItem(ExportSheetModel::title(choice));
    form->addRow(text(T::outputSharpening), sharpening_);
    connect(sharpening_, &QComboBox::activated, this,
            [this](int index) { sheet_->model().setSharpeningChoice(sharpeningChoices[index]); });
    QStringList amountTitles;
    for (const auto amount : amounts) amountTitles << title(amount);
    amount_ = addSegments(form, text(T::amount), amountTitles);
    // addSegments() returns only the group, so the row widget is reached through the first button.
    // This needs at least one segment.
    amountRow_ = amount_->buttons().front()->parentWidget();
    connect(amount_, &QButtonGroup::idClicked, this, [this](int id) {
        const auto amount = amounts[id];
        // The amount lives inside the optional sharpening setting. With no sharpening there is
        // nothing to write to, so the update leaves the settings as they are.
        sheet_->model().updateSettings([amount](ExportSettings& settings) {
            if (settings.outputSharpening) settings.outputSharpening->amount = amount;
        });
    });

    resolution_ = new QLineEdit(page);
    resolution_->setPlaceholderText(text(T::fromTheOriginal));
    resolution_->setToolTip(text(T::resolutionHelp));
    form->addRow(text(T::resolutionPpi), resolution_);
    // Return commits without taking the focus away, and refresh() does not touch this edit while
    // it has the focus. The handler therefore writes back the stored value itself, which also
    // replaces input the sheet did not take over as typed.
    connect(resolution_, &QLineEdit::editingFinished, this, [this] {
        sheet_->setResolutionText(resolution_->text());
        const auto& ppi = sheet_->model().settings().resolutionPPI;
        resolution_->setText(ppi ? QLocale().toString(qlonglong(*ppi)) : QString());
    });

    subfolder_ = new QComboBox(page);
    subfolder_->setToolTip(text(T::subfolderHelp));
    form->addRow(text(T::subfolder), subfolder_);
    connect(subfolder_, &QComboBox::activated, this, [this](int index) {
        // An item without data means no subfolder and clears the format.
        const QVariant format = subfolder_->itemData(index);
        sheet_->model().setSubfolderFormat(format.isValid() ? std::optional(format.toString()) : std::nullopt);
    });
}

void ExportSheetDialog::addWatermark(QFormLayout* form) {
    QWidget* page = form->parentWidget();
    // The ids are cast straight to the kind, and refresh() casts the other way, so these three
    // titles must stand in the order of the enum's values.
    watermarkKind_ = addSegments(form, text(T::watermark),
                                 {ExportSheetModel::title(Kind::none), ExportSheetModel::title(Kind::text),
                                  ExportSheetModel::title(Kind::image)});
    connect(watermarkKind_, &QButtonGroup::idClicked, this,
            [this](int id) { sheet_->model().setWatermarkKind(Kind(id)); });
    watermarkNote_ = caption(text(T::watermarkNote), page);
    form->addRow(QString(), watermarkNote_);

    watermarkText_ = new QLineEdit(page);
    watermarkText_->setPlaceholderText(text(T::watermarkPlaceholder));
    form->addRow(text(T::watermarkText), watermarkText_);
    connect(watermarkText_, &QLineEdit::textEdited, this, [this](const QString& text) {
        auto& model = sheet_->model();
        // Reads the setting itself and not model.watermark(), whose fallback to the last style
        // would let typing switch on a watermark when none is set.
        const auto& current = model.settings().watermark;
        if (!current) return;
        // A full copy is edited and handed back, so the text changes while position, font, colour
        // and the rest stay.
        auto watermark = *current;
        watermark.content = Watermark::Text{text.toStdString()};
        model.setWatermark(std::move(watermark));
    });
    font_ = new QComboBox(page);
    font_->setObjectName(QStringLiteral("font"));
    // The system font row carries no data, which the handler below stores as "no family". It must
    // stay at row 0, where refresh() points for a missing or empty family. The separator takes row
    // 1, so the families begin at row 2.
    font_->addItem(text(T::systemFont));
    font_->insertSeparator(1);
    for (const QString& family : ExportSheet::watermarkFontFamilies()) font_->addItem(family, family);
    form->addRow(text(T::font), font_);
    connect(font_, &QComboBox::activated, this, [this](int index) {
        const QVariant family = font_->itemData(index);
        auto watermark = sheet_->model().watermark();
        watermark.fontFamily = family.isValid() ? std::optional(family.toString().toStdString()) : std::nullopt;
        sheet_->model().setWatermark(std::move(watermark));
    });
    color_ = new QPushButton(page);
    color_->setAutoDefault(false);
    color_->setFixedWidth(44);
    color_->setAccessibleName(text(T::color));
    form->addRow(text(T::color), color_);
    connect(color_, &QPushButton::clicked, this, &ExportSheetDialog::chooseColor);

    imageRow_ = new QWidget(page);
    auto* imageLayout = new QHBoxLayout(imageRow_);
    imageLayout->setContentsMargins(0, 0, 0, 0);
    imageName_ = new QLabel(imageRow_);
    imageName_->setObjectName(QStringLiteral("imageName"));
    // The file name may be long; its width hint is ignored and refresh() elides it in the middle,
    // which keeps the extension readable.
    imageName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* chooseImage = new QPushButton(text(T::chooseImage), imageRow_);
    chooseImage->setAutoDefault(false);
    connect(chooseImage, &QPushButton::clicked, sheet_, &ExportSheet::chooseWatermarkImage);
    imageLayout->addWidget(imageName_, 1);
    imageLayout->addWidget(chooseImage);
    form->addRow(text(T::imageRow), imageRow_);
    watermarkMessage_ = caption(QString(), page);
    watermarkMessage_->setObjectName(QStringLiteral("watermarkMessage"));
    form->addRow(QString(), watermarkMessage_);

    position_ = new QComboBox(page);
    position_->setObjectName(QStringLiteral("position"));
    for (const auto position : positions) position_->addItem(title(position));
    form->addRow(text(T::position), position_);
    // Like the other style controls, this changes one value in a copy of the whole mark and sets
    // the copy, so the content and the remaining style carry over.
    connect(position_, &QComboBox::activated, this, [this](int index) {
        auto watermark = sheet_->model().watermark();
        watermark.position = positions[index];
        sheet_->model().setWatermark(std::move(watermark));
    });
    markSize_ = addSliderRow(form, text(T::watermarkSize), 2, 50);
    margin_ = addSliderRow(form, text(T::margin), 0, 20);
    opacity_ = addSliderRow(form, text(T::opacity), 10, 100);
    markSize_.value->setObjectName(QStringLiteral("sizeValue"));
    margin_.value->setObjectName(QStringLiteral("marginValue"));
    opacity_.value->setObjectName(QStringLiteral("opacityValue"));
    opacity_.slider->setObjectName(QStringLiteral("opacity"));
    // Takes the writer by value into the connection, because it is called long after this function
    // has returned. The refreshing_ check matters for rounding: a stored size of 12.4 puts the
    // slider at 12, and without the check that 12 would be written back over it.
    const auto bind = [this](QSlider* slider, auto write) {
        connect(slider, &QSlider::valueChanged, this, [this, write](int value) {
            if (refreshing_) return;
            auto watermark = sheet_->model().watermark();
            write(watermark, value);
            sheet_->model().setWatermark(std::move(watermark));
        });
    };
    // Size and margin are stored as the percentages the sliders show. Opacity is stored as a
    // fraction, so 35 on the slider becomes 0.35, and refresh() multiplies by 100 to get back.
    bind(markSize_.slider, [](Watermark& watermark, int value) { watermark.size = value; });
    bind(margin_.slider, [](Watermark& watermark, int value) { watermark.margin = value; });
    bind(opacity_.slider, [](Watermark& watermark, int value) { watermark.opacity = value / 100.0; });

    previewRow_ = new QWidget(page);
    auto* previewLayout = new QHBoxLayout(previewRow_);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewBusy_ = new QProgressBar(previewRow_);
    // Equal minimum and maximum make Qt draw a busy indicator, since there is no progress to
    // measure.
    previewBusy_->setRange(0, 0);
    previewBusy_->setFixedSize(60, 8);
    previewBusy_->setTextVisible(false);
    previewImage_ = new QLabel(previewRow_);
    previewImage_->setObjectName(QStringLiteral("previewImage"));
    // The same 240 by 160 box that refreshPreview() scales the picture into.
    previewImage_->setMaximumSize(240, 160);
    previewImage_->setAccessibleName(text(T::previewAccessibility));
    previewLayout->addStretch(1);
    previewLayout->addWidget(previewBusy_);
    previewLayout->addWidget(previewImage_);
    form->addRow(text(T::previewRow), previewRow_);
}

QWidget* ExportSheetDialog::makeFooter() {
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    auto* estimate = new QVBoxLayout;
    estimate->setSpacing(2);
    pixelLine_ = new QLabel(footer);
    pixelLine_->setObjectName(QStringLiteral("pixelLine"));
    QFont pixelFont = pixelLine_->font();
    pixelFont.setWeight(QFont::Medium);
    pixelLine_->setFont(pixelFont);
    sizeLine_ = caption(QString(), footer);
    sizeLine_->setObjectName(QStringLiteral("sizeLine"));
    // caption() turns wrapping on, but this line has to stay a single line.
    sizeLine_->setWordWrap(false);
    estimating_ = new QProgressBar(footer);
    estimating_->setObjectName(QStringLiteral("estimating"));
    estimating_->setRange(0, 0);
    estimating_->setTextVisible(false);
    estimating_->setFixedSize(60, 8);
    estimate->addWidget(estimating_);
    estimate->addWidget(pixelLine_);
    estimate->addWidget(sizeLine_);
    row->addLayout(estimate);
    row->addStretch(1);
    auto* cancel = new QPushButton(text(T::cancel), footer);
    cancel->setAutoDefault(false);
    // reject() ends in done() as well, so cancelling closes the sheet the same way as finishing
    // does.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    run_ = new QPushButton(footer);
    run_->setObjectName(QStringLiteral("run"));
    // The one default button of the dialog, so Return starts the export from here.
    run_->setDefault(true);
    connect(run_, &QPushButton::clicked, sheet_, &ExportSheet::run);
    row->addWidget(cancel);
    row->addWidget(run_);
    return footer;
}

// Rewrites the whole form from the sheet and the model, and may run at any time once the
// constructor has built the widgets. It sets hidden rows too, so they are right as soon as they
// appear. New controls whose signals also fire for values set by code need the refreshing_ check
// in their handlers.
void ExportSheetDialog::refresh() {
    // Puts back the former value and not simply false, so a refresh nested in another one does not
    // lift the outer one's protection early.
    const QScopedValueRollback guard(refreshing_, true);
    const auto& model = sheet_->model();
    const auto& settings = model.settings();
    // The cast is unchecked and relies on makeForm() having given the parent of preset_ a
    // QFormLayout.
    auto* form = static_cast<QFormLayout*>(preset_->parentWidget()->layout());
    const bool hasSources = !model.urls().empty();

    // Header
    summary_->setText(fontMetrics().elidedText(sheet_->summary(), Qt::ElideMiddle, std::max(summary_->width(), 200)));
    summary_->setToolTip(sheet_->summary());
    removeAll_->setVisible(hasSources);
    stack_->setUrls(sheet_->stackedSources());
    body_->setCurrentIndex(hasSources ? 1 : 0);
    // The highlight may be on screen while sources change, so the new style is followed by a
    // repaint.
    highlight_->dashed = !hasSources;
    highlight_->update();

    // Preset
    preset_->clear();
    const auto selected = model.presetID();
    for (const auto& preset : tessaly::QuickConvertPreset::all())
        preset_->addItem(platform::symbols::icon(preset.systemImage), QString::fromStdString(preset.title),
                         QString::fromStdString(preset.id));
    // The "Custom" row exists only while no preset applies. It is added last, which is why the
    // selection below can use count() - 1.
    if (!selected) {
        preset_->insertSeparator(preset_->count());
        preset_->addItem(platform::symbols::icon("slider.horizontal.3"), text(T::custom));
    }
    preset_->setCurrentIndex(selected ? preset_->findData(QString::fromStdString(*selected)) : preset_->count() - 1);

    // File
    setChecked(format_, indexOf(formats, settings.format));
    // Hides the title together with the slider for formats that have no quality setting.
    form->setRowVisible(qualityRow_, tessaly::supportsQuality(settings.format));
    quality_->setValue(sheet_->qualityStep());
    qualityValue_->setText(ExportSheet::percentText(settings.quality));
    size_->setCurrentIndex(indexOf(sizeChoices, model.sizeChoice()));
    const auto shown = sheet_->sizeFields();
    for (std::size_t i = 0; i < sizeFields_.size(); ++i) {
        QLineEdit* edit = sizeFields_[i];
        // The sheet lists only the fields that the current size choice needs. A field that is not
        // among them is hidden, and the continue keeps the code below from reading through the end
        // iterator.
        const auto row = std::find_if(shown.begin(), shown.end(),
                                      [&](const auto& field) { return field.field == sizeFieldOrder[i]; });
        form->setRowVisible(edit, row != shown.end());
        if (row == shown.end()) continue;
        if (auto* label = qobject_cast<QLabel*>(form->labelForField(edit))) label->setText(row->title);
        edit->setAccessibleName(row->title);
        // Text being typed stays until it is committed.
        if (!(edit->hasFocus() && edit->isModified())) setText(edit, sheet_->sizeFieldText(sizeFieldOrder[i]));
    }

    // Save To
    folder_->clear();
    folder_->addItem(platform::symbols::icon("arrow.turn.down.right"),
                     text(T::nextToOriginals), QStringLiteral("originals"));
    // The row stays visible but cannot be picked when saving next to the originals is not
    // possible. Disabling a single row goes through the combo's standard item model.
    if (auto* item = qobject_cast<QStandardItemModel*>(folder_->model())->item(0))
        item->setEnabled(sheet_->originalsEnabled());
    if (sheet_->destinationIsFolder())
        folder_->addItem(platform::symbols::icon("folder"), sheet_->folderTitle(), QStringLiteral("folder"));
    folder_->insertSeparator(folder_->count());
    folder_->addItem(text(T::chooseFolder), QStringLiteral("choose"));
    folder_->setCurrentIndex(sheet_->destinationIsFolder() ? 1 : 0);
    folder_->setToolTip(sheet_->destinationHelp());
    form->setRowVisible(staleWarning_, sheet_->showsStaleFolderWarning());
    setText(fileName_, QString::fromStdString(settings.fileNameTemplate));
    // An empty preview hides the whole row, title included.
    const auto example = model.fileNamePreview();
    example_->setText(example.value_or(QString()));
    form->setRowVisible(example_, example.has_value());
    form->setRowVisible(cardNote_, sheet_->showsCardNote());

    // More options
    const bool showsMore = sheet_->showsMoreOptions();
    moreOptions_->setChecked(showsMore);
    moreOptions_->setArrowType(showsMore ? Qt::DownArrow : Qt::RightArrow);
    optionsSummary_->setText(optionsSummary_->fontMetrics().elidedText(model.optionsSummary(), Qt::ElideRight,
                                                                       std::max(optionsSummary_->width(), 120)));
    form->setRowVisible(moreOptionsContent_, showsMore);

    const auto aspects = cropAspects();
    // A crop ratio that none of the segments offers gives -1, so no segment is highlighted, and
    // the setting itself is not changed.
    setChecked(crop_, int(std::find(aspects.begin(), aspects.end(), settings.cropAspect) != aspects.end()
                              ? std::find(aspects.begin(), aspects.end(), settings.cropAspect) - aspects.begin()
                              : -1));
    setChecked(look_, model.look() == tessaly::ExportLook::edits ? 0 : 1);
    lookCaption_->setText(sheet_->lookCaption());
    colorSpace_->setCurrentIndex(settings.colorSpace == tessaly::OutputColorSpace::sRGB ? 0 : 1);
    metadata_->setCurrentIndex(indexOf(policies, settings.metadata));
    setText(copyright_, model.copyright());
    setText(creator_, model.creator());
    copyright_->setEnabled(sheet_->copyrightEnabled());
    creator_->setEnabled(sheet_->creatorEnabled());
    sharpening_->setCurrentIndex(indexOf(sharpeningChoices, model.sharpeningChoice()));
    setChecked(amount_, indexOf(amounts, model.sharpeningAmount()));
    // The row belongs to the inner form, so it is hidden through moreForm_. An amount means
    // something only while sharpening is on.
    moreForm_->setRowVisible(amountRow_, settings.outputSharpening.has_value());
    // Text being typed is left alone; the edit's own handler writes the final value when editing
    // ends.
    if (!resolution_->hasFocus())
        setText(resolution_, settings.resolutionPPI ? QLocale().toString(qlonglong(*settings.resolutionPPI)) : QString());
    subfolder_->clear();
    // Stays -1, and the combo shows no row, if the current format is not among the items. An item
    // without a format equals an empty current format, so "no subfolder" is found like the others.
    int subfolderIndex = -1;
    const auto currentFormat = model.subfolderFormat();
    for (const auto& item : sheet_->subfolderItems()) {
        subfolder_->addItem(item.title, item.format ? QVariant(*item.format) : QVariant());
        if (item.format == currentFormat) subfolderIndex = subfolder_->count() - 1;
    }
    subfolder_->setCurrentIndex(subfolderIndex);

    // Watermark
    const Kind kind = model.watermarkKind();
    setChecked(watermarkKind_, int(kind));
    // This value falls back to the last style and fills the controls even when no mark is set.
    // Whether a picture is really in use must be read from the settings, as the next line does.
    const auto watermark = model.watermark();
    const bool holdsImage = settings.watermark && std::holds_alternative<Watermark::Image>(settings.watermark->content);
    moreForm_->setRowVisible(watermarkNote_, kind != Kind::none);
    for (QWidget* field : std::initializer_list<QWidget*>{watermarkText_, font_, color_})
        moreForm_->setRowVisible(field, kind == Kind::text);
    setText(watermarkText_, model.watermarkText());
    // A stored family that the list does not offer gives -1 and an empty selection. Showing row 0
    // instead would wrongly claim the system font.
    const int fontIndex = watermark.fontFamily && !watermark.fontFamily->empty()
                              ? font_->findData(QString::fromStdString(*watermark.fontFamily))
                              : 0;
    font_->setCurrentIndex(fontIndex);
    const QColor color = QColor::fromRgbF(float(watermark.color.red), float(watermark.color.green),
                                          float(watermark.color.blue));
    // The button is its own swatch: the chosen colour is its background, and the tooltip gives the
    // colour's hex name.
    color_->setStyleSheet(QStringLiteral("background-color: %1;").arg(color.name()));
    color_->setToolTip(color.name());
    moreForm_->setRowVisible(imageRow_, kind == Kind::image);
    const QString name = holdsImage ? QString::fromStdString(std::get<Watermark::Image>(settings.watermark->content).name)
                                    : QString();
    imageName_->setText(imageName_->fontMetrics().elidedText(name, Qt::ElideMiddle, std::max(imageName_->width(), 120)));
    imageName_->setToolTip(name);
    // A problem takes precedence over the hint to choose a picture, and both apply only to the
    // image kind. With neither, the message is empty and its row disappears.
    QString message;
    if (kind == Kind::image) {
        if (const auto& problem = model.watermarkProblem()) message = QStringLiteral("\u26A0\uFE0E ") + *problem;
        else if (model.isWaitingForWatermarkImage())
            message = text(T::watermarkImageHint);
    }
    watermarkMessage_->setText(message);
    moreForm_->setRowVisible(watermarkMessage_, !message.isEmpty());
    // The style rows need a mark to act on. While a picture is still awaited they stay hidden,
    // because moving a slider then would send the fallback from watermark() to setWatermark() and
    // switch a mark on.
    const bool styled = kind == Kind::text || (kind == Kind::image && holdsImage);
    for (QWidget* field : std::initializer_list<QWidget*>{position_, markSize_.slider->parentWidget(),
                                                          margin_.slider->parentWidget(),
                                                          opacity_.slider->parentWidget()})
        moreForm_->setRowVisible(field, styled);
    moreForm_->setRowVisible(previewRow_, styled && hasSources);
    position_->setCurrentIndex(indexOf(positions, watermark.position));
    // The slider takes whole numbers, so 12.6 is shown at 13, while the label below is computed
    // from the stored value.
    markSize_.slider->setValue(int(std::lround(watermark.size)));
    margin_.slider->setValue(int(std::lround(watermark.margin)));
    // In doubles 0.29 * 100 comes out just under 29, and cutting off the fraction would show 28.
    // Rounding restores the number the slider wrote.
    const int opacity = int(std::lround(watermark.opacity * 100));
    opacity_.slider->setValue(opacity);
    markSize_.value->setText(ExportSheet::percentText(watermark.size / 100));
    margin_.value->setText(ExportSheet::percentText(watermark.margin / 100));
    opacity_.value->setText(ExportSheet::percentText(opacity / 100.0));
    // The preview uses the first source only. Passing the input on each refresh is cheap, as
    // setInput() ignores one equal to the last.
    if (styled && hasSources) preview_->setInput({model.urls().front(), settings.watermark});
    refreshPreview();

    refreshFooter();
}

void ExportSheetDialog::refreshPreview() {
    const QImage image = qtImage(preview_->picture());
    // The busy bar and the picture take turns: exactly one of them is switched on, depending on
    // whether there is an image yet.
    previewBusy_->setVisible(image.isNull());
    previewImage_->setVisible(!image.isNull());
    // The picture is fitted into the box with its proportions kept: 480 by 320 becomes 240 by 160,
    // and a square one 160 by 160. Without an image the label is hidden and its old content does
    // not matter.
    if (!image.isNull())
        previewImage_->setPixmap(QPixmap::fromImage(image.scaled(240, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void ExportSheetDialog::refreshFooter() {
    const auto& model = sheet_->model();
    const auto& estimate = model.estimate();
    // The bar shows only while there is no estimate at all. An estimate that is being renewed
    // stays readable until the new one replaces it.
    estimating_->setVisible(!estimate && model.isEstimating());
    pixelLine_->setVisible(estimate.has_value());
    pixelLine_->setText(estimate ? ExportSheet::pixelSizeLine(*estimate) : QString());
    const QString sizeLine = sheet_->fileSizeLine();
    sizeLine_->setText(sizeLine);
    sizeLine_->setVisible(!sizeLine.isEmpty());
    pixelLine_->setAccessibleName(sheet_->estimateAccessibilityLabel());
    run_->setText(sheet_->runTitle());
    // Title and state of the button are read again here, so they follow both full refreshes and
    // changes of the estimate.
    run_->setEnabled(sheet_->canRun());
}

// Setting the text also clears the edit's modified flag. refresh() skips an edit that is focused
// and modified, so this is what lets it update the field again after Return.
void ExportSheetDialog::commitSizeField(int index) {
    QLineEdit* edit = sizeFields_[std::size_t(index)];
    sheet_->setSizeFieldText(sizeFieldOrder[index], edit->text());
    // What the field shows after a commit is the model's value, accepted or not.
    edit->setText(sheet_->sizeFieldText(sizeFieldOrder[index]));
}

void ExportSheetDialog::confirmRemoveAll() {
    // One confirmation at a time: a second click while the box is open does nothing.
    if (removeAllConfirmation_ && removeAllConfirmation_->isVisible()) return;
    auto* box = new QMessageBox(QMessageBox::Warning, text(T::removeAllTitle),
                                text(T::removeAllTitle), QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(
        text(T::removeAllMessage));
    QPushButton* remove = box->addButton(text(T::confirmRemoveAll), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    // Return must not clear the list by accident, so Cancel is the default and removing takes a
    // deliberate click.
    box->setDefaultButton(QMessageBox::Cancel);
    // open() returns at once, so the answer arrives here. Comparing with the remove button means
    // that Cancel leaves the sources alone.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        if (button == remove) sheet_->removeAll();
    });
    removeAllConfirmation_ = box;
    box->open();
}

void ExportSheetDialog::showCardAlert() {
    // The sheet may ask again while the alert is still open; the request is then dropped instead
    // of stacking a second box.
    if (cardAlert_ && cardAlert_->isVisible()) return;
    auto* box = new QMessageBox(QMessageBox::Warning, text(T::cardAlertTitle),
                                text(T::cardAlertTitle), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(text(T::cardAlertMessage));
    cardAlert_ = box;
    box->open();
}

void ExportSheetDialog::chooseColor() {
    if (colorDialog_ && colorDialog_->isVisible()) return;
    // With no mark set this is the colour of the last style, so the dialog opens on the colour the
    // button shows.
    const auto current = sheet_->model().watermark().color;
    auto* dialog = new QColorDialog(QColor::fromRgbF(float(current.red), float(current.green), float(current.blue)), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Opacity is a setting of its own with its own slider, so the colour is picked without alpha.
    dialog->setOption(QColorDialog::ShowAlphaChannel, false);
    dialog->setOption(QColorDialog::DontUseNativeDialog, true);
    // Sent only when the dialog is accepted; colours tried out and then cancelled do not reach the
    // model.
    connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& picked) {
        if (!picked.isValid()) return;
        const QColor rgb = picked.toRgb();
        // The mark is read when the colour is accepted and not when the dialog opened, so a change
        // made in between, such as a renewed picture bookmark, is not overwritten.
        auto watermark = sheet_->model().watermark();
        watermark.color = {rgb.redF(), rgb.greenF(), rgb.blueF()};
        sheet_->model().setWatermark(std::move(watermark));
    });
    colorDialog_ = dialog;
    dialog->open();
}

// The sheet starts when it is shown and not when it is built. The refresh afterwards picks up what
// start() may have changed and shortens the long texts again with the widths known by then.
void ExportSheetDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    sheet_->start();
    refresh();
}

// accept(), reject(), Escape and the window's close button all pass through here, which makes it
// the one place to close the sheet.
void ExportSheetDialog::done(int result) {
    sheet_->close();
    QDialog::done(result);
}

void ExportSheetDialog::setDropTargeted(bool targeted) {
    highlight_->setGeometry(rect());
    // Raised each time, as widgets created later would otherwise lie above the frame.
    highlight_->raise();
    highlight_->setVisible(targeted);
}

void ExportSheetDialog::dragEnterEvent(QDragEnterEvent* event) {
    // Drags without a URI list are not accepted, so Qt sends no drop for them and the frame stays
    // hidden.
    if (!event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))) return;
    event->acceptProposedAction();
    setDropTargeted(true);
}

void ExportSheetDialog::dragLeaveEvent(QDragLeaveEvent* event) {
    QDialog::dragLeaveEvent(event);
    setDropTargeted(false);
}

void ExportSheetDialog::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the frame has to be hidden here as well.
    setDropTargeted(false);
    // The raw list goes to the sheet, which reports whether it took the drop; the answer is passed
    // on to the source of the drag.
    if (sheet_->drop(event->mimeData()->data(QStringLiteral("text/uri-list")))) event->acceptProposedAction();
    else event->ignore();
}

// The frame is in no layout, so it must follow the dialog's size by hand, also while a drag is
// over it.
void ExportSheetDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    highlight_->setGeometry(rect());
}

} // namespace vodaz
