#include "VodazVivo/app/AppModel.h"

#include <exception>

#include "VodazVivo/app/PhotoDocuments.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

using AnnotationChange = AppModel::AnnotationChange;

constexpr AnnotationChange allChanges[] = {AnnotationChange::rating, AnnotationChange::setFlag,
                                           AnnotationChange::unflag, AnnotationChange::colorLabel};

QString alertTitle(AnnotationChange change) {
    switch (change) {
    case AnnotationChange::rating: return AppModel::tr("Couldn’t Save Rating");
    case AnnotationChange::setFlag:
    case AnnotationChange::unflag: return AppModel::tr("Couldn’t Save Flag");
    case AnnotationChange::colorLabel: return AppModel::tr("Couldn’t Save Color Label");
    }
    return {};
}

// Undo and redo know their step only by its action name.
QString alertTitle(const QString& actionName) {
    for (const auto change : allChanges)
        if (AppModel::actionName(change) == actionName) return alertTitle(change);
    return AppModel::tr("Couldn’t Save Rating");
}

QString description(const std::exception& error) { return QString::fromStdString(error.what()); }

} // namespace

QString AppModel::actionName(AnnotationChange change) {
    switch (change) {
    //: Undo action name
    case AnnotationChange::rating: return tr("Set Rating");
    //: Undo action name
    case AnnotationChange::setFlag: return tr("Set Flag");
    //: Undo action name
    case AnnotationChange::unflag: return tr("Unflag");
    //: Undo action name
    case AnnotationChange::colorLabel: return tr("Set Color Label");
    }
    return {};
}

// The one routine behind the three setters: `set` writes the field.
static void changeAnnotations(AppModel& model, AnnotationChange change, const std::vector<AppModel::Path>& urls,
                              const std::function<void(veldra::PhotoAnnotations&)>& set) {
    AppModel::AnnotationsByPhoto previous;
    const auto& editor = model.editor();
    for (const auto& url : urls) {
        if (editor && editor->url() == url) {
            auto annotations = editor->annotations();
            previous.insert_or_assign(url, annotations);
            set(annotations);
            editor->setAnnotations(annotations);
            editor->scheduleSave(true);
            continue;
        }
        veldra::RecipeDocument document;
        try {
            document = documentToChange(model, url);
        } catch (const std::exception& error) {
            // Left alone and out of the step.
            model.presentError(alertTitle(change), description(error));
            continue;
        }
        previous.insert_or_assign(url, document.annotations);
        set(document.annotations);
        try {
            writeDocument(model, url, document);
        } catch (const std::exception& error) {
            model.presentError(alertTitle(change), description(error));
        }
    }
    model.registerAnnotationUndo(previous, AppModel::actionName(change));
}

void AppModel::setRating(AnnotationChange change, const std::vector<Path>& urls, std::int64_t rating) {
    const veldra::PhotoAnnotations clamped(rating, veldra::PhotoFlag::none, veldra::ColorLabel::none);
    changeAnnotations(*this, change, urls, [&](veldra::PhotoAnnotations& a) { a.rating = clamped.rating; });
}

void AppModel::setFlag(AnnotationChange change, const std::vector<Path>& urls, veldra::PhotoFlag flag) {
    changeAnnotations(*this, change, urls, [&](veldra::PhotoAnnotations& a) { a.flag = flag; });
}

void AppModel::setColorLabel(AnnotationChange change, const std::vector<Path>& urls, veldra::ColorLabel label) {
    changeAnnotations(*this, change, urls, [&](veldra::PhotoAnnotations& a) { a.colorLabel = label; });
}

void AppModel::registerAnnotationUndo(const AnnotationsByPhoto& previous, const QString& actionName) {
    if (!undoManager_ || previous.empty()) return;
    AnnotationsByPhoto current;
    for (const auto& [url, annotations] : previous) {
        if (editor_ && editor_->url() == url) {
            current.insert_or_assign(url, editor_->annotations());
            continue;
        }
        veldra::PhotoAnnotations now;
        if (const auto kept = unsavedDocuments_.find(url); kept != unsavedDocuments_.end()) {
            now = kept->second.annotations;
        } else {
            try {
                if (const auto stored = sidecars_.load(url)) now = stored->annotations;
            } catch (const std::exception&) {
                // The defaults, as for a photo without a document.
            }
        }
        current.insert_or_assign(url, now);
    }
    undoManager_->registerUndo(this, [model = QPointer<AppModel>(this), previous, current, actionName] {
        if (model) model->restoreAnnotations(previous, current, actionName);
    });
    undoManager_->setActionName(actionName);
}

void AppModel::restoreAnnotations(const AnnotationsByPhoto& apply, const AnnotationsByPhoto& restore,
                                  const QString& actionName) {
    for (const auto& [url, annotations] : apply) {
        if (editor_ && editor_->url() == url) {
            editor_->setAnnotations(annotations);
            editor_->scheduleSave(true);
            continue;
        }
        veldra::RecipeDocument document;
        try {
            document = documentToChange(*this, url);
        } catch (const std::exception&) {
            continue;  // unreadable now: skipped, as it was left out of the change
        }
        document.annotations = annotations;
        try {
            writeDocument(*this, url, document);
        } catch (const std::exception& error) {
            presentError(alertTitle(actionName), description(error));
        }
    }
    if (!undoManager_) return;
    undoManager_->registerUndo(this, [model = QPointer<AppModel>(this), apply, restore, actionName] {
        if (model) model->restoreAnnotations(restore, apply, actionName);
    });
    undoManager_->setActionName(actionName);
}

bool AppModel::performUndo(bool redo) {
    if (!undoManager_) return false;
    while (undoManager_->groupingLevel() > 0) undoManager_->endUndoGrouping();
    if (redo) {
        if (!undoManager_->canRedo()) return false;
        undoManager_->redo();
    } else {
        if (!undoManager_->canUndo()) return false;
        undoManager_->undo();
    }
    return true;
}

} // namespace vodaz
