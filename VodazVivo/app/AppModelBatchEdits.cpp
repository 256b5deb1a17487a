#include "VodazVivo/app/AppModel.h"

#include <QCoro/QCoroFuture>
#include <QPointer>

#include "Tessaly/export/MetadataReader.h"
#include "Tessaly/processing/DynamicRangeRecovery.h"
#include "Tessaly/processing/StatisticalAutoAdjuster.h"

#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/app/PhotoDocuments.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/BackgroundWork.h"
#include "VodazVivo/session/EditorSession.h"
#include "recipe/RecipeMerge.h"

namespace vodaz {

namespace {

veldra::EditRecipe newRecipe(const AppModel::BatchEditRule& rule, const veldra::EditRecipe& current) {
    if (const auto* transform = std::get_if<AppModel::RecipeTransform>(&rule)) return (*transform)(current);
    return std::get<veldra::EditRecipe>(rule);
}

// Takes its arguments by value: the frame outlives the call that made it.
QCoro::Task<> applyToOne(AppModel::Path url, AppModel* model, AppModel::BatchEditRule rule) {
    model->applyBatchEdit(url, rule);
    co_return;
}

// The new recipe of one photo from its analysis and its base recipe; runs off the main thread.
using Adjustment = std::function<veldra::EditRecipe(const tessaly::PhotoProcessor& processor, const AppModel::Path& url,
                                                    const tessaly::ImageAnalysisResult& analysis,
                                                    const veldra::EditRecipe& base)>;

QCoro::Task<> adjustOne(AppModel::Path url, QPointer<AppModel> model,
                        std::shared_ptr<const tessaly::PhotoProcessor> processor, Adjustment adjust,
                        platform::dispatch::CancellationToken cancellation) {
    // The photo's freshest recipe: a live or kept edit is not lost under the result.
    const auto current = model->currentDocument(url);
    const auto base = current ? current->recipe : veldra::EditRecipe::neutral();
    auto work = runInBackground([=] {
        auto analysis = processor->analyze(url, base, 640, cancellation);
        const auto metadata = tessaly::MetadataReader::read(url);
        analysis = analysis.adjustedForISO(metadata ? metadata->iso : std::nullopt);
        return adjust(*processor, url, analysis, base);
    });
    auto outcome = co_await work;
    if (!model) throw platform::dispatch::CancellationError();
    // What the adjustment changed goes onto the recipe as it is now: an edit made meanwhile stays.
    model->applyBatchEdit(url, AppModel::RecipeTransform([base, adjusted = outcome.takeValue()](
                                                             const veldra::EditRecipe& now) {
                              return veldra::mergedRecipe(base, now, adjusted);
                          }));
}

// The open photo's change once its session has loaded; the photo's document takes the rule
// when that session failed to load or was replaced meanwhile.
QCoro::Task<> changeWhenLoaded(QPointer<AppModel> model, std::shared_ptr<EditorSession> session,
                               AppModel::BatchEditRule rule, std::function<void(EditorSession&)> change) {
    const bool loaded = co_await session->loaded();
    if (!model) co_return;
    if (loaded) {
        change(*session);
        co_return;
    }
    try {
        model->applyBatchEdit(session->url(), rule);
    } catch (const std::exception& error) {
        model->presentError(AppModel::tr("Couldn’t Complete the Action"), QString::fromUtf8(error.what()));
    }
}

// A job over the selection whose photos are analysed with a copy of the model's processor.
void startAnalysisJob(AppModel& model, const QString& title, Adjustment adjust) {
    if (!model.batch()) return;
    auto processor = std::make_shared<const tessaly::PhotoProcessor>(*model.processor());
    model.batch()->start(title, model.library().selectedURLs(), &model, std::nullopt,
                         [processor, adjust = std::move(adjust)](const AppModel::Path& url, AppModel* model,
                                                                 platform::dispatch::CancellationToken cancellation) {
                             return adjustOne(url, model, processor, adjust, std::move(cancellation));
                         });
}

} // namespace

void AppModel::autoAdjust(bool landscape) {
    if (mode_ == AppMode::develop && editor_) {
        // Runs on: the task holds the session until it ends; its result is not needed here.
        auto adjusting = editor_->autoAdjust(landscape);
        return;
    }
    const auto mode = landscape ? tessaly::StatisticalAutoAdjuster::Mode::landscape
                                : tessaly::StatisticalAutoAdjuster::Mode::standard;
    //: Title of the batch job that auto adjusts the selected photos
    startAnalysisJob(*this, tr("Auto adjusting"),
                     [mode](const tessaly::PhotoProcessor& processor, const Path& url,
                            const tessaly::ImageAnalysisResult& analysis, const veldra::EditRecipe& base) {
                         const auto capabilities = processor.engine->capabilities(url);
                         const tessaly::AutoContext context(capabilities.asShotTemperature, capabilities.asShotTint,
                                                            capabilities.kind == tessaly::SourceKind::raw);
                         return tessaly::StatisticalAutoAdjuster(mode).adjustments(analysis, base, context);
                     });
}

void AppModel::recoverDynamicRange(double strength) {
    if (mode_ == AppMode::develop && editor_) {
        // Runs on at the session's own strength: the task holds the session until it ends.
        auto recovering = editor_->recoverDynamicRange();
        return;
    }
    //: Title of the batch job that recovers the dynamic range of the selected photos
    startAnalysisJob(*this, tr("Recovering dynamic range"),
                     [strength](const tessaly::PhotoProcessor&, const Path&, const tessaly::ImageAnalysisResult& analysis,
                                const veldra::EditRecipe& base) {
                         return tessaly::DynamicRangeRecovery::recipe(analysis, base, strength);
                     });
}

void AppModel::startBatchEdit(const QString& title, BatchEditRule rule) {
    if (!batch_) return;
    batch_->start(title, library_->selectedURLs(), this, std::nullopt,
                  [rule = std::move(rule)](const Path& url, AppModel* model, platform::dispatch::CancellationToken) {
                      return applyToOne(url, model, rule);
                  });
}

void AppModel::changeOpenPhoto(BatchEditRule rule, std::function<void(EditorSession&)> change) {
    if (editor_) changeWhenLoaded(QPointer<AppModel>(this), editor_, std::move(rule), std::move(change));
}

void AppModel::applyPreset(const veldra::Preset& preset) {
    const RecipeTransform applied([preset](const veldra::EditRecipe& recipe) { return preset.apply(recipe); });
    if (mode_ == AppMode::develop && editor_) {
        changeOpenPhoto(applied, [preset](EditorSession& session) { session.applyPreset(preset); });
        return;
    }
    //: Title of the batch job; %1 is the preset's name
    startBatchEdit(tr("Applying “%1”").arg(QString::fromStdString(preset.displayName())), applied);
}

void AppModel::applyBatchEdit(const Path& url, const BatchEditRule& rule) {
    if (loadedEditor(*this) && editor_->url() == url) {
        //: Name of the history step a batch edit makes in the photo open in the editor
        editor_->applyEdit(newRecipe(rule, editor_->recipe()), tr("Batch Edit").toStdString());
        if (editor_->saveStatus().hasUnsavedChanges) editor_->save();
        return;
    }
    auto document = documentToChange(*this, url);
    document.recipe = newRecipe(rule, document.recipe);
    writeDocument(*this, url, document);
    library_->invalidateThumbnail(url);
}

} // namespace vodaz
