#pragma once

// The Info panel: facts about the photo file from its metadata, each row only when the fact is
// known; "No metadata" until (or unless) the metadata arrives.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QWidget>

#include "Tessaly/export/PhotoMetadata.h"

namespace vodaz {

class EditorSession;

class InfoSection final : public QWidget {
    Q_OBJECT

public:
    explicit InfoSection(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);

    // The rows shown, label and value, top to bottom; empty while there is no metadata.
    const std::vector<std::pair<QString, QString>>& rows() const { return rows_; }

    // The rows for the file name and metadata, in their order.
    static std::vector<std::pair<QString, QString>> rows(const QString& fileName, const tessaly::PhotoMetadata& metadata);
    // Medium date and short time in the current locale and time zone.
    static QString captureDateText(veldra::Date date);

private:
    void rebuild();

    std::shared_ptr<EditorSession> session_;
    QWidget* content_ = nullptr;
    std::vector<std::pair<QString, QString>> rows_;
};

} // namespace vodaz
