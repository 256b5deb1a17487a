#pragma once

// What the main window shows, as a pure function of the application model and the two stored
// settings "ShowInspector" and "ShowFilmstrip": the detail (library grid, card gallery, editor
// or the "No Photo Selected" placeholder), the inspector column, the filmstrip, the saved notice,
// and the window's title and subtitle. It follows every property it reads and signals
// `changed()` after any of them changed; the window re-reads it then.
//
// Main thread only.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

#include "Brenlo/EditSaveStatus.h"

#include "VodazVivo/app/AppModel.h"

namespace vodaz {


// The subtitle text of a photo's save state.
QString saveStatusSubtitle(const brenlo::EditSaveStatus& status);
// "<title> — <subtitle>", the title alone without a subtitle, with each "[*]" doubled so that Qt
// shows it instead of taking it for the modified-mark placeholder.
QString windowTitleText(const QString& title, const QString& subtitle);

class ContentModel final : public QObject {
    Q_OBJECT

public:
    enum class Detail { libraryGrid, deviceGallery, editor, noPhotoSelected };

    explicit ContentModel(AppModel& model, QObject* parent = nullptr);

    AppModel& model() const { return *model_; }

    Detail detail() const;
    // Develop mode with "ShowInspector" on; empty without an editor.
    bool showsInspector() const;
    // Under the editor, with "ShowFilmstrip" on and a folder that has photos (filtered or not).
    bool showsFilmstrip() const;
    // Over the library grid and the editor canvas only.
    bool showsSavedNotice() const;
    QString title() const;
    QString subtitle() const;

    // The inspector column's presentation changed by the user: kept only in develop mode.
    void setInspectorPresented(bool presented);

Q_SIGNALS:
    void changed();

private:
    void followEditorAndDevice();

    QPointer<AppModel> model_;
    std::vector<QMetaObject::Connection> followed_;
};

} // namespace vodaz
