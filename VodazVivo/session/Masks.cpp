// The local masks of the open photo, and the sky and subject mattes their automatic components
// need.

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>

#include "VodazVivo/session/BackgroundWork.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

using veldra::EditRecipe;
using veldra::LocalAdjustments;
using veldra::LocalMask;
using veldra::MaskComponent;
using veldra::MaskShape;

namespace {

// A reduced copy of the photo is enough to find sky and subject.
constexpr double segmentationLongEdge = 1024;

// Texts reach these through QT_TRANSLATE_NOOP, where the translation tools find them.
QString historyText(const char* text) { return QCoreApplication::translate("History", text); }
// The context here must equal the one given to QT_TRANSLATE_NOOP at the call; otherwise translate
// finds no entry and returns the source text.
std::string sessionText(const char* text) { return QCoreApplication::translate("EditorSession", text).toStdString(); }

// Gives a position and not a pointer, so that callers can use the result in a copy of the recipe
// too, as updateMask does. If two masks shared an id, the first would be taken.
std::optional<std::size_t> maskIndex(const EditRecipe& recipe, const veldra::UUID& id) {
    const auto found = std::find_if(recipe.masks.begin(), recipe.masks.end(),
                                    [&](const LocalMask& mask) { return mask.id == id; });
    if (found == recipe.masks.end()) return std::nullopt;
    return std::size_t(found - recipe.masks.begin());
}

// The fallback selection of deleteMask and toggleTool. A recipe without masks gives nullopt, which
// clears the selection.
std::optional<veldra::UUID> lastMaskID(const EditRecipe& recipe) {
    if (recipe.masks.empty()) return std::nullopt;
    return recipe.masks.back().id;
}

// A new mask of one component: enabled, full amount, neutral sliders.
LocalMask newMask(MaskComponent component, std::string name) {
    return LocalMask(veldra::UUID(), std::move(name), {std::move(component)}, LocalAdjustments());
}

std::string noSkyText() {
    return sessionText(QT_TRANSLATE_NOOP("EditorSession", "No sky was found in this photo."));
}
std::string noSubjectText() {
    return sessionText(QT_TRANSLATE_NOOP("EditorSession", "No subject was found in this photo."));
}

} // namespace

// Changes recipe_ in place, without applyEdit and so without a label for a step. The change runs
// first, so that whatever reacts to the signal or the preview request reads the new values.
void EditorSession::changeRecipeLive(const std::function<void(EditRecipe&)>& change) {
    change(recipe_);
    Q_EMIT recipeChanged();
    recipeDidChange();
    smartBase_.reset();
    requestPreview(true);
}

EditorSession::MaskValueBinding EditorSession::maskValueBinding(const veldra::UUID& id,
                                                                const KeyPath<LocalAdjustments, double>& keyPath) {
    // The id is part of the key, so the same slider of two masks is observed as two values.
    const MaskValueKey key(id, "adjustments." + keyPath.name());
    // Looks the mask up by id at each read, because its position shifts when masks before it are
    // deleted. The lambda holds copies of id and keyPath, as it outlives this call. A mask that is
    // gone gives nullopt, which the getter turns into 0.
    const auto read = [id, keyPath](const EditRecipe& recipe) -> std::optional<double> {
        const auto index = maskIndex(recipe, id);
        if (!index) return std::nullopt;
        return keyPath.get(recipe.masks[*index].adjustments);
    };
    // The binding lives in a view, which never outlives its session.
    return {[this, key, read] { return observedValue<std::optional<double>>(key, read).value().value_or(0); },
            [this, id, keyPath](double value) {
                const auto index = maskIndex(recipe_, id);
                // As setValue: a number that is not finite could never be saved.
                if (!index || !std::isfinite(value)) return;
                // Writes straight into the recipe, with the same follow-up as changeRecipeLive,
                // except that the preview is told whether an interaction has really started.
                keyPath.set(recipe_.masks[*index].adjustments, value);
                Q_EMIT recipeChanged();
                recipeDidChange();
                smartBase_.reset();
                requestPreview(interactionStart_.has_value());
            }};
}

// Applies the arguments of a command to a mask that is not yet in the recipe. Each argument is
// optional: one that is absent or holds another type leaves the mask's value as it was. The
// sliders are replaced in any case. An amount outside the range is clamped, so 150 becomes 100 and
// -5 becomes 0.
void EditorSession::configureNewMask(LocalMask& mask, const olvani::JSONValue::Object& arguments,
                                     const LocalAdjustments& adjustments) {
    const auto argument = [&](std::string_view key) -> const olvani::JSONValue* {
        const auto found = arguments.find(key);
        return found == arguments.end() ? nullptr : &found->second;
    };
    if (const auto* name = argument("name"); name && name->stringValue() && !name->stringValue()->empty())
        mask.name = *name->stringValue();
    mask.adjustments = adjustments;
    // A NaN (only a hand-built value can hold one) has no place in the range: ignored.
    if (const auto* amount = argument("amount");
        amount && amount->numberValue() && *amount->numberValue() == *amount->numberValue())
        mask.amount = std::clamp(*amount->numberValue(), 0.0, 100.0);
    if (const auto* enabled = argument("enabled"); enabled && enabled->boolValue())
        mask.isEnabled = *enabled->boolValue();
    // Inversion belongs to a component, not to the mask, so only the first component takes it. The
    // check for an empty list must come before front(), which is undefined on an empty vector.
    if (const auto* inverted = argument("inverted"); inverted && inverted->boolValue() && !mask.components.empty())
        mask.components.front().inverted = *inverted->boolValue();
}

LocalAdjustments EditorSession::brightenSubjectAdjustments() {
    LocalAdjustments adjustments;
    adjustments.exposure = 0.5;
    adjustments.shadows = 25;
    return adjustments;
}

// The pointer leads into recipe_.masks, so it must not be kept across a change of the recipe. Null
// means either that nothing is selected or that the selected id no longer has a mask.
const LocalMask* EditorSession::selectedMask() const {
    if (!selectedMaskID_) return nullptr;
    const auto index = maskIndex(recipe_, *selectedMaskID_);
    return index ? &recipe_.masks[*index] : nullptr;
}

// The common path for changing one mask. An unknown id does nothing. A live change goes through
// changeRecipeLive and leaves the label unused; any other goes to applyEdit with the label.
void EditorSession::updateMask(const veldra::UUID& id, const std::string& label, bool live,
                               const std::function<void(LocalMask&)>& change) {
    const auto index = maskIndex(recipe_, id);
    if (!index) return;
    // The change works on a copy, so a refused one leaves recipe_ untouched.
    LocalMask mask = recipe_.masks[*index];
    change(mask);
    // A number that is not finite could never be saved: the change is refused whole.
    if (!veldra::hasFiniteNumbers(mask)) return;
    if (live) {
        changeRecipeLive([&](EditRecipe& recipe) { recipe.masks[*index] = std::move(mask); });
        return;
    }
    EditRecipe changed = recipe_;
    changed.masks[*index] = std::move(mask);
    applyEdit(std::move(changed), label);
}

void EditorSession::setMaskEnabled(const veldra::UUID& id, bool enabled, const std::string& label, bool live) {
    updateMask(id, label, live, [enabled](LocalMask& mask) { mask.isEnabled = enabled; });
}

void EditorSession::renameMask(const veldra::UUID& id, std::string name, const std::string& label, bool live) {
    // Capturing name by reference is enough, since updateMask calls the change before it returns.
    updateMask(id, label, live, [&name](LocalMask& mask) { mask.name = name; });
}

void EditorSession::addMask(MaskComponent component, std::string name, bool live) {
    LocalMask mask = newMask(std::move(component), std::move(name));
    // Not live: one step "Add Mask: <name>", the selection and the tool.
    if (!live) return addMask(std::move(mask));
    // Taken before the mask is moved into the recipe, because the selection below still needs the
    // id.
    const auto id = mask.id;
    // The mask enters the recipe before it is selected, so that selectedMask() can find it as soon
    // as the selection changes.
    changeRecipeLive([&](EditRecipe& recipe) { recipe.masks.push_back(std::move(mask)); });
    setSelectedMaskID(id);
    setTool(EditorTool::mask);
}

void EditorSession::deleteMask(const veldra::UUID& requested) {
    // The caller's id may live in the recipe this replaces.
    const veldra::UUID id = requested;
    // An unknown id makes no history step, but the selection below is still moved if it pointed to
    // that id.
    if (const auto index = maskIndex(recipe_, id)) {
        //: History step
        const auto label = historyText(QT_TRANSLATE_NOOP("History", "Delete Mask: %1"))
                               .arg(QString::fromStdString(recipe_.masks[*index].name))
                               .toStdString();
        EditRecipe changed = recipe_;
        std::erase_if(changed.masks, [&](const LocalMask& mask) { return mask.id == id; });
        applyEdit(std::move(changed), label);
    }
    // Runs after the edit, so the fallback comes from the masks that remain. With A, B and C,
    // deleting the selected C selects B; deleting B while C is selected leaves C selected.
    if (selectedMaskID_ == id) setSelectedMaskID(lastMaskID(recipe_));
}

void EditorSession::toggleTool(EditorTool tool) {
    // Choosing the active tool again switches it off: mask while mask is active gives none.
    setTool(tool_ == tool ? EditorTool::none : tool);
    // A selection whose mask is gone stays.
    if (tool_ == EditorTool::mask && !selectedMaskID_) setSelectedMaskID(lastMaskID(recipe_));
}

// Finds the requested mattes that are still missing. Failures are not returned to the caller: they
// end up in skyState_ and subjectState_, so callers check mattes_ and these states after awaiting.
QCoro::Task<> EditorSession::ensureMattes(bool sky, bool subject) {
    const bool needSky = sky && !mattes_.sky;
    const bool needSubject = subject && !mattes_.subject;
    if (!needSky && !needSubject) co_return;
    // Keeps the session alive across the suspensions below, where the last outside owner may let
    // go of it.
    const auto self = shared_from_this();
    // Set before the first suspension, so that ensureMattesIfNeeded, which starts only from idle,
    // does not begin the same search again meanwhile.
    if (needSky) setSkyState(SegmentationState::running());
    if (needSubject) setSubjectState(SegmentationState::running());

    // The photo is rendered without its local masks, so their adjustments do not influence what is
    // found.
    EditRecipe withoutMasks = recipe_;
    withoutMasks.masks.clear();
    // The work gets its own copies of the url and recipe, since the session's members may change
    // while it runs. The result is a shared pointer, so both searches use one image.
    auto render = runInBackground([processor = processor_, url = url_, recipe = std::move(withoutMasks)] {
        return std::make_shared<const platform::image::BitmapImage>(
            processor->segmentationSource(url, recipe, segmentationLongEdge));
    });
    // One render serves both kinds, so its failure makes each requested kind unavailable.
    const auto source = co_await render;
    if (!source.hasValue()) {
        const auto failed = SegmentationState::unavailable(errorDescription(source.error()));
        if (needSky) setSkyState(failed);
        if (needSubject) setSubjectState(failed);
        requestPreview(false);
        co_return;
    }

    // Each kind follows its own outcome; a matte stored meanwhile by another call is kept.
    struct Kind {
        bool wanted;
        std::optional<platform::image::Image> tessaly::SegmentationMattes::*matte;
        std::optional<platform::image::Image> (tessaly::SegmentationProviding::*find)(
            const platform::image::BitmapImage&) const;
        void (EditorSession::*setState)(SegmentationState);
        std::string nothingFound;
    };
    const Kind kinds[] = {
        {needSky, &tessaly::SegmentationMattes::sky, &tessaly::SegmentationProviding::skyMatte,
         &EditorSession::setSkyState, noSkyText()},
        {needSubject, &tessaly::SegmentationMattes::subject, &tessaly::SegmentationProviding::subjectMatte,
         &EditorSession::setSubjectState, noSubjectText()},
    };
    // The kinds run one after the other, sky first. A failed sky search does not keep the subject
    // from being searched.
    for (const auto& kind : kinds) {
        if (!kind.wanted || mattes_.*kind.matte) continue;
        auto work = runInBackground([provider = segmentation_, image = source.value(), find = kind.find] {
            return (*provider.*find)(*image);
        });
        const auto matte = co_await work;
        // There are three outcomes: an error gives its description, a matte is stored, and a
        // search that ended without a matte gives the nothing-found text.
        if (!matte.hasValue()) {
            (this->*kind.setState)(SegmentationState::unavailable(errorDescription(matte.error())));
        } else if (matte.value()) {
            // Copied after the wait, not before, so that a matte of the other kind stored in
            // between is not lost. The matte is set before the state turns ready, so whoever
            // reacts to ready finds it.
            auto mattes = mattes_;
            mattes.*kind.matte = *matte.value();
            setMattes(std::move(mattes));
            (this->*kind.setState)(SegmentationState::ready());
        } else {
            (this->*kind.setState)(SegmentationState::unavailable(kind.nothingFound));
        }
    }
    requestPreview(false);
}

void EditorSession::ensureMattesIfNeeded() {
    // Disabled masks count too, as isEnabled is not looked at.
    bool usesSky = false;
    bool usesSubject = false;
    for (const auto& mask : recipe_.masks)
        for (const auto& component : mask.components) {
            usesSky = usesSky || component.shape.kind() == MaskShape::Kind::sky;
            usesSubject = usesSubject || component.shape.kind() == MaskShape::Kind::subject;
        }
    // Only kinds never tried: a failed or empty one waits for an explicit command.
    const bool needSky = usesSky && !mattes_.sky && skyState_.kind() == SegmentationState::Kind::idle;
    const bool needSubject =
        usesSubject && !mattes_.subject && subjectState_.kind() == SegmentationState::Kind::idle;
    // Before the photo is loaded nothing is started and no state changes, so a later call can
    // still begin the search.
    if (!isLoaded_ || (!needSky && !needSubject)) return;
    // Runs on by itself and holds the session until it ends.
    ensureMattes(needSky, needSubject);
}

// Selects either sky or, with false, the subject. Success is judged by the matte being there after
// the wait; without it the recipe stays as it is and the result is nullopt.
QCoro::Task<std::optional<LocalMask>> EditorSession::addAutomaticMask(bool sky, std::string label,
                                                                     std::function<void(LocalMask&)> configure) {
    const auto self = shared_from_this();
    auto mattes = ensureMattes(sky, !sky);
    co_await mattes;
    const bool found = sky ? mattes_.sky.has_value() : mattes_.subject.has_value();
    if (!found) {
        const auto& state = sky ? skyState_ : subjectState_;
        if (state.kind() == SegmentationState::Kind::unavailable) showNotice(state.reason(), noticeDuration);
        co_return std::nullopt;
    }
    LocalMask mask = newMask(MaskComponent(veldra::UUID(), sky ? MaskShape::sky() : MaskShape::subject(),
                                           veldra::MaskOperation::add, false),
                             sky ?
                                 //: Name of a new sky mask
                                 sessionText(QT_TRANSLATE_NOOP("EditorSession", "Sky"))
                                 :
                                 //: Name of a new subject mask
                                 sessionText(QT_TRANSLATE_NOOP("EditorSession", "Subject")));
    // Configured before the edit, so the new mask and its settings form one history step.
    if (configure) configure(mask);
    // Read after the wait, so edits made during the search are kept.
    EditRecipe changed = recipe_;
    changed.masks.push_back(mask);
    applyEdit(std::move(changed), label);
    setSelectedMaskID(mask.id);
    setTool(EditorTool::mask);
    co_return mask;
}

QCoro::Task<std::optional<LocalMask>> EditorSession::selectSky() {
    //: History step
    auto task = addAutomaticMask(true, historyText(QT_TRANSLATE_NOOP("History", "Select Sky")).toStdString(), {});
    co_return co_await task;
}

QCoro::Task<std::optional<LocalMask>> EditorSession::selectSky(const olvani::JSONValue::Object& arguments,
                                                               const LocalAdjustments& adjustments) {
    //: History step
    auto task = addAutomaticMask(true, historyText(QT_TRANSLATE_NOOP("History", "Select Sky")).toStdString(),
                                 [arguments, adjustments](LocalMask& mask) {
                                     // The lambda holds copies of both parameters, because it runs
                                     // after the search, when the caller's objects may be gone.
                                     configureNewMask(mask, arguments, adjustments);
                                 });
    co_return co_await task;
}

// The name becomes the label of the history step; the mask itself keeps the localized "Subject".
// Without adjustments the sliders stay neutral.
QCoro::Task<std::optional<LocalMask>> EditorSession::selectSubject(std::optional<std::string> name,
                                                                   std::optional<LocalAdjustments> adjustments) {
    std::function<void(LocalMask&)> configure;
    if (adjustments) configure = [adjustments](LocalMask& mask) { mask.adjustments = *adjustments; };
    //: History step
    auto label = name ? *name : historyText(QT_TRANSLATE_NOOP("History", "Select Subject")).toStdString();
    auto task = addAutomaticMask(false, std::move(label), std::move(configure));
    co_return co_await task;
}

// Here a name among the arguments names the mask, through configureNewMask, while the history
// label stays fixed.
QCoro::Task<std::optional<LocalMask>> EditorSession::selectSubject(const olvani::JSONValue::Object& arguments,
                                                                   const LocalAdjustments& adjustments) {
    //: History step
    auto task = addAutomaticMask(false, historyText(QT_TRANSLATE_NOOP("History", "Select Subject")).toStdString(),
                                 [arguments, adjustments](LocalMask& mask) {
                                     configureNewMask(mask, arguments, adjustments);
                                 });
    co_return co_await task;
}

} // namespace vodaz
