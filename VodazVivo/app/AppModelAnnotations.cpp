/*
 * Sets the rating, flag or color label of several photos at once and registers the change for
 * undo. Each setter hands changeAnnotations a small function that writes one field. The photo in a
 * loaded editor is changed in its session, while the documents of the others are collected and
 * written together. The values before and after go into two maps that form one undo step.
 * restoreAnnotations applies one map and registers the step again with the maps swapped, so undo
 * and redo share that code.
 */
#include "VodazVivo/app/AppModel.h"

#include <exception>
#include <set>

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
    // Both sides of the comparison come from tr(), so translated text is matched with translated
    // text.
    for (const auto change : allChanges)
        if (AppModel::actionName(change) == actionName) return alertTitle(change);
    // A name that matches no change still needs a title, so it gets the one for ratings.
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

// What a photo outside the editor holds now: its kept unsaved document, else its stored one,
// else the defaults (also when the stored one cannot be read).
static veldra::PhotoAnnotations annotationsNow(const AppModel& model, const AppModel::Path& url) {
    // A kept document holds edits that never reached the stored one, so it has to win over it.
    if (const auto kept = model.unsavedDocuments().find(url); kept != model.unsavedDocuments().end())
        return kept->second.annotations;
    try {
        if (const auto stored = model.sidecars().load(url)) return stored->annotations;
    } catch (const std::exception&) {
    }
    return {};
}

// Writes the photos' documents together; a failed save raises `title` with its error.
// Returns each photo's success, in order.
static std::vector<bool> writeTogether(AppModel& model, const std::vector<PhotoDocument>& documents,
                                       const QString& title) {
    const auto errors = writeDocuments(model, documents);
    // Errors run parallel to the documents, with null for a save that went through, so index i
    // means the same photo in both and in the result.
    std::vector<bool> saved(errors.size(), true);
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (!errors[i]) continue;
        saved[i] = false;
        try {
            // The text inside an exception_ptr can only be reached by throwing it again. Each
            // failed photo raises its own alert.
            std::rethrow_exception(errors[i]);
        } catch (const std::exception& error) {
            model.presentError(title, description(error));
        }
    }
    return saved;
}

// The one routine behind the three setters: `set` writes the field.
static void changeAnnotations(AppModel& model, AnnotationChange change, const std::vector<AppModel::Path>& urls,
                              const std::function<void(veldra::PhotoAnnotations&)>& set) {
    // For a photo going from rating 2 to 4, previous gets 2 and current gets 4. Both maps end up
    // with the same photos, because one whose document cannot be read enters neither.
    AppModel::AnnotationsByPhoto previous, current;
    std::vector<PhotoDocument> documents;
    const auto editor = loadedEditor(model);
    std::set<AppModel::Path> seen;
    for (const auto& url : urls) {
        // A photo named again is already changed: its first state is the one to undo to.
        if (!seen.insert(url).second) continue;
        if (editor && editor->url() == url) {
            auto annotations = editor->annotations();
            // Has to be stored before set runs, which overwrites the field in this same object.
            previous.insert_or_assign(url, annotations);
            set(annotations);
            editor->setAnnotations(annotations);
            editor->scheduleSave(true);
            // Read back from the session, so the step records what the editor holds rather than
            // what was asked for.
            current.insert_or_assign(url, editor->annotations());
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
        documents.emplace_back(url, std::move(document));
    }
    const auto saved = writeTogether(model, documents, alertTitle(change));
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const auto& url = documents[i].first;
        // After a failed save the intended value cannot be assumed, so the photo is looked up
        // again. If only a stored rating of 2 is found, current holds 2 and not the intended 4.
        current.insert_or_assign(url, saved[i] ? documents[i].second.annotations : annotationsNow(model, url));
    }
    model.registerAnnotationUndo(previous, current, AppModel::actionName(change));
}

void AppModel::setRating(AnnotationChange change, const std::vector<Path>& urls, std::int64_t rating) {
    // The rating passes through the PhotoAnnotations constructor, and the value that object holds
    // is written, not the raw argument. The flag and label given here are fillers that are not
    // copied to the photos.
    const veldra::PhotoAnnotations clamped(rating, veldra::PhotoFlag::none, veldra::ColorLabel::none);
    changeAnnotations(*this, change, urls, [&](veldra::PhotoAnnotations& a) { a.rating = clamped.rating; });
}

void AppModel::setFlag(AnnotationChange change, const std::vector<Path>& urls, veldra::PhotoFlag flag) {
    changeAnnotations(*this, change, urls, [&](veldra::PhotoAnnotations& a) { a.flag = flag; });
}

void AppModel::setColorLabel(AnnotationChange change, const std::vector<Path>& urls, veldra::ColorLabel label) {
    changeAnnotations(*this, change, urls, [&](veldra::PhotoAnnotations& a) { a.colorLabel = label; });
}

// For a change that has already been made: the values to redo to are read from the photos as they
// are now, so call this after the change, not before.
void AppModel::registerAnnotationUndo(const AnnotationsByPhoto& previous, const QString& actionName) {
    AnnotationsByPhoto current;
    for (const auto& [url, annotations] : previous)
        current.insert_or_assign(url, loadedEditor(*this) && editor_->url() == url ? editor_->annotations()
                                                                                   : annotationsNow(*this, url));
    registerAnnotationUndo(previous, current, actionName);
}

void AppModel::registerAnnotationUndo(const AnnotationsByPhoto& previous, const AnnotationsByPhoto& current,
                                      const QString& actionName) {
    // An empty map means that no photo was changed, and registering it would leave an undo step
    // that does nothing.
    if (!undoManager_ || previous.empty()) return;
    // The step owns copies of both maps and only watches the model, so it does nothing if it runs
    // after the model is gone.
    undoManager_->registerUndo(this, [model = QPointer<AppModel>(this), previous, current, actionName] {
        if (model) model->restoreAnnotations(previous, current, actionName);
    });
    undoManager_->setActionName(actionName);
}

// After a change from 2 to 4, undo calls this with apply holding 2 and restore holding 4. It
// writes 2 and registers the reverse call, which writes 4 again.
void AppModel::restoreAnnotations(const AnnotationsByPhoto& apply, const AnnotationsByPhoto& restore,
                                  const QString& actionName) {
    std::vector<PhotoDocument> documents;
    const auto editor = loadedEditor(*this);
    for (const auto& [url, annotations] : apply) {
        if (editor && editor->url() == url) {
            editor->setAnnotations(annotations);
            editor->scheduleSave(true);
            continue;
        }
        veldra::RecipeDocument document;
        try {
            document = documentToChange(*this, url);
        } catch (const std::exception&) {
            continue;  // unreadable now: skipped, as it was left out of the change
        }
        // Just the annotations are replaced, so the recipe in the document is not rolled back with
        // them.
        document.annotations = annotations;
        documents.emplace_back(url, std::move(document));
    }
    writeTogether(*this, documents, alertTitle(actionName));
    if (!undoManager_) return;
    // The maps are passed on whole. A photo that was skipped or failed to save here is therefore
    // tried again by the opposite step.
    undoManager_->registerUndo(this, [model = QPointer<AppModel>(this), apply, restore, actionName] {
        if (model) model->restoreAnnotations(restore, apply, actionName);
    });
    undoManager_->setActionName(actionName);
}

// Returns true only if a step was run. Open undo groups are closed first, even when there turns
// out to be nothing to undo or redo.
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
