/*
 * Shows a photo's metadata as a form of labels and values and rebuilds it whenever the session
 * reports a change. rebuild() throws the old content widget away and makes a new one, either from
 * the list that the static rows() derives from the metadata or with a single placeholder line. The
 * derived list is kept in rows_, so what the accessor returns matches what is on screen.
 */
#include "VodazVivo/panels/InfoSection.h"

#include <memory>

#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "VodazVivo/panels/PanelWidgets.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

} // namespace

InfoSection::InfoSection(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Connected before the first rebuild(), which shows what the session has now; metadata that
    // arrives later comes in through the signal.
    connect(session_.get(), &EditorSession::metadataChanged, this, &InfoSection::rebuild);
    rebuild();
}

QString InfoSection::captureDateText(veldra::Date date) {
    // Qt names the locale in the form "de_DE", which ICU accepts as it is. No time zone is set on
    // the format, so ICU uses its default one.
    const icu::Locale locale(QLocale().name().toUtf8().constData());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    // Without a formatter the text is empty, and rows() still adds the "Captured" row with an
    // empty value.
    if (!format) return {};
    // ICU's UDate is a count of milliseconds held in a double. The cast cuts finer parts toward
    // zero: 1.2345 s becomes 1234.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString formatted;
    format->format(UDate(millis), formatted);
    std::string utf8;
    formatted.toUTF8String(utf8);
    return text(utf8);
}

std::vector<std::pair<QString, QString>> InfoSection::rows(const QString& fileName,
                                                           const tessaly::PhotoMetadata& metadata) {
    std::vector<std::pair<QString, QString>> rows{{tr("File"), fileName}};
    if (const auto camera = metadata.camera()) rows.emplace_back(tr("Camera"), text(*camera));
    if (metadata.lensModel) rows.emplace_back(tr("Lens"), text(*metadata.lensModel));
    // The summary is a plain string and not an optional, so emptiness is what marks it as unknown.
    if (const auto summary = metadata.exposureSummary(); !summary.empty())
        rows.emplace_back(tr("Exposure"), text(summary));
    if (const auto compensation = metadata.formattedExposureCompensation())
        rows.emplace_back(tr("Exposure Comp."), text(*compensation));
    if (metadata.captureDate) rows.emplace_back(tr("Captured"), captureDateText(*metadata.captureDate));
    // Stored size, never grouped or swapped for the orientation.
    if (metadata.pixelWidth && metadata.pixelHeight)
        rows.emplace_back(tr("Dimensions"), QString::number(*metadata.pixelWidth) + QStringLiteral(" × ") +
                                                QString::number(*metadata.pixelHeight));
    if (metadata.colorProfile) rows.emplace_back(tr("Color Profile"), text(*metadata.colorProfile));
    // Both coordinates are needed, as one alone gives no place. asprintf() writes a decimal point
    // in any locale, so the comma can only separate the two: 12.345678 and -0.5 give "12.34568,
    // -0.50000".
    if (metadata.latitude && metadata.longitude)
        rows.emplace_back(tr("Location"), QString::asprintf("%.5f, %.5f", *metadata.latitude, *metadata.longitude));
    // An empty list gives no row, as an unknown fact does; otherwise the keywords share one row in
    // their stored order.
    if (!metadata.iptcKeywords.empty()) {
        QStringList keywords;
        for (const auto& keyword : metadata.iptcKeywords) keywords << text(keyword);
        rows.emplace_back(tr("Keywords"), keywords.join(QStringLiteral(", ")));
    }
    return rows;
}

void InfoSection::rebuild() {
    // Deleting the content widget deletes its labels and inner layout and takes it out of the
    // outer layout. On the first call the pointer is null, which delete accepts.
    delete content_;
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    const auto& metadata = session_->metadata();
    if (!metadata) {
        // Rows from earlier metadata must not outlive it, since rows() promises an empty list
        // while there is none.
        rows_.clear();
        auto* layout = new QVBoxLayout(content_);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* none = new QLabel(tr("No metadata"), content_);
        setSecondaryStyle(*none);
        layout->addWidget(none);
        layout->addStretch(1);
        return;
    }
    // Calls the static overload with two arguments, not the accessor. The form is then built from
    // the stored copy, so both have the same order.
    rows_ = rows(text(session_->url().filename().string()), *metadata);
    auto* form = new QFormLayout(content_);
    form->setContentsMargins(0, 0, 0, 0);
    for (const auto& [label, value] : rows_) {
        auto* valueLabel = new QLabel(value, content_);
        valueLabel->setWordWrap(true);
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* labelLabel = new QLabel(label, content_);
        setSecondaryStyle(*labelLabel);
        form->addRow(labelLabel, valueLabel);
    }
}

} // namespace vodaz
