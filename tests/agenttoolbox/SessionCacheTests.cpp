#include <filesystem>

#include "Brenlo/SidecarStore.h"
#include "VodazVivo/app/AppModel.h"
#include "tests/agenttoolbox/AgentToolboxSupport.h"

namespace toolbox_tests {
namespace {

using SessionCache = ToolboxTest;

// A scripted tool that edits the photo at "path" in its session, waits at the gate, and then
// edits it again when told.
AgentToolbox::Row editAndWait(std::string name, double exposure, Gate gate, std::optional<double> later = {}) {
    return {std::move(name), [exposure, gate, later](AgentToolbox& toolbox, AgentToolbox::ToolCall call) -> QCoro::Task<Reply> {
                auto resolving = toolbox.session(toolbox.requiredPhotoURL("path", call.arguments));
                const auto session = co_await resolving;
                editPending(*session, exposure);
                co_await gate.future();
                if (later) editPending(*session, *later);
                co_return AgentToolbox::textReply("edited");
            }};
}

// The photo's document with its default recipe, for a photo that has none stored.
veldra::RecipeDocument documentOf(const vodaz::AppModel& model, const vodaz::EditorSession& session) {
    return veldra::RecipeDocument(model.sidecars().sourceReference(session.url()), session.recipe(),
                                  session.annotations());
}

double exposureOf(const std::string& recipeText) {
    return *(*JSONValue::parse(recipeText)["light"])["exposure"]->numberValue();
}

TEST_F(SessionCache, TheThirteenthPhotoEvictsTheLeastRecentlyUsedOneSavedFirst) {
    std::vector<Path> photos;
    for (int i = 0; i < 13; ++i) photos.push_back(jpeg("p" + std::to_string(i) + ".jpg"));
    std::vector<std::shared_ptr<vodaz::EditorSession>> first;
    for (int i = 0; i < 12; ++i) first.push_back(backgroundSession(photos[i]));
    ASSERT_EQ(toolbox->headless().size(), 12u);
    // p0 used again: p1 is now the least recently used, and holds an edit not saved yet.
    EXPECT_EQ(backgroundSession(photos[0]), first[0]);
    editPending(*first[1], 2.0);

    backgroundSession(photos[12]);
    const auto& cached = toolbox->headless();
    ASSERT_EQ(cached.size(), 12u);
    EXPECT_EQ(cached.back()->url(), photos[12]);
    EXPECT_TRUE(std::none_of(cached.begin(), cached.end(), [&](const auto& s) { return s->url() == photos[1]; }));
    EXPECT_TRUE(std::any_of(cached.begin(), cached.end(), [&](const auto& s) { return s == first[0]; }));
    EXPECT_EQ(storedExposure(photos[1]), 2.0) << "saved when it left the cache";
}

TEST_F(SessionCache, APhotoTheEditorOpensIsWorkedOnThereAndItsBackgroundSessionGoes) {
    const auto photo = jpeg("a.jpg");
    EXPECT_EQ(exposureOf(call("get_recipe", {{"path", photo.string()}})), 0.0);
    ASSERT_EQ(toolbox->headless().size(), 1u);
    // An edit another call left pending in the background session.
    editPending(*toolbox->headless()[0], 0.2);

    const auto editor = openInEditor(photo);
    editPending(*editor, 0.4);
    EXPECT_EQ(exposureOf(call("get_recipe", {{"path", photo.string()}})), 0.4);
    EXPECT_TRUE(toolbox->headless().empty());
    EXPECT_EQ(storedExposure(photo), 0.2) << "saved before the background session was dropped";
}

TEST_F(SessionCache, ARecipeChangedElsewhereReloadsAndARatingChangedElsewhereIsTakenOver) {
    const auto photo = jpeg("a.jpg");
    const auto first = backgroundSession(photo);

    // Annotations only: the same session takes them and saves them at once.
    ASSERT_FALSE(model->currentDocument(photo));
    auto document = documentOf(*model, *first);
    document.annotations.rating = 4;
    model->setUnsavedDocument(document, photo);
    EXPECT_EQ(backgroundSession(photo), first);
    EXPECT_EQ(first->annotations().rating, 4);
    ASSERT_TRUE(model->sidecars().load(photo));
    EXPECT_EQ(model->sidecars().load(photo)->annotations.rating, 4);
    model->setUnsavedDocument(std::nullopt, photo);

    // The recipe written by someone else: a fresh session reads it.
    document = *model->currentDocument(photo);
    document.recipe.light.exposure = 1.1;
    model->sidecars().save(document, photo, true);
    const auto second = backgroundSession(photo);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->recipe().light.exposure, 1.1);
    EXPECT_EQ(toolbox->headless().size(), 1u);
}

TEST_F(SessionCache, AFailedSaveKeepsTheDocumentWithTheModelForTheNextSession) {
    const auto photo = jpeg("a.jpg");
    Gate gate;
    useRows(standardRowsAnd({editAndWait("edit", 0.9, gate)}));
    const auto editing = start("edit", {{"path", photo.string()}});
    ASSERT_TRUE(app_tests::waitUntil([&] { return !toolbox->headless().empty(); }));
    // A folder where the document goes: the save fails.
    const auto blocker = brenlo::SidecarStore::besidePhotoURL(photo);
    std::filesystem::create_directories(blocker);
    gate.open();
    finish(*editing);
    EXPECT_EQ(editing->text, "edited");
    ASSERT_TRUE(model->unsavedDocuments().contains(photo));
    EXPECT_EQ(model->unsavedDocuments().at(photo).recipe.light.exposure, 0.9);

    // A later toolbox (its cache empty) starts from the kept document and saves it.
    std::filesystem::remove(blocker);
    useRows(AgentToolbox::standardRows());
    EXPECT_EQ(exposureOf(call("get_recipe", {{"path", photo.string()}})), 0.9);
    EXPECT_FALSE(model->unsavedDocuments().contains(photo));
    EXPECT_EQ(storedExposure(photo), 0.9);
}

TEST_F(SessionCache, GetRecipeDuringAnotherCallsPendingEditKeepsThatEdit) {
    const auto photo = jpeg("a.jpg");
    Gate gate;
    useRows(standardRowsAnd({editAndWait("edit", 1.3, gate, 1.4)}));
    const auto editing = start("edit", {{"path", photo.string()}});
    ASSERT_TRUE(app_tests::waitUntil([&] {
        return !toolbox->headless().empty() && toolbox->headless()[0]->recipe().light.exposure == 1.3;
    }));
    ASSERT_FALSE(editing->done);

    EXPECT_EQ(exposureOf(call("get_recipe", {{"path", photo.string()}})), 1.3);
    gate.open();
    finish(*editing);
    EXPECT_EQ(editing->text, "edited");
    EXPECT_EQ(storedExposure(photo), 1.4) << "the edit after the wait is saved too: the session stayed cached";
    EXPECT_EQ(toolbox->headless().size(), 1u);
    EXPECT_EQ(exposureOf(call("get_recipe", {{"path", photo.string()}})), 1.4);
}

TEST_F(SessionCache, APhotoTheEditorTakesOverDuringTheLoadGivesItsKeptDocumentBack) {
    for (const bool newerKept : {false, true}) {
        const auto photo = jpeg(newerKept ? "newer.jpg" : "kept.jpg");
        veldra::RecipeDocument document(model->sidecars().sourceReference(photo), veldra::EditRecipe::neutral(), {});
        document.recipe.light.exposure = 0.6;
        model->setUnsavedDocument(document, photo);

        // The editor's session of the photo, loaded but not shown yet.
        const auto editor = app_tests::openEditor(*model, photo, true, clock);
        model->setEditor(nullptr);
        // It is shown the moment the background session has taken the kept document.
        const auto taking = QObject::connect(model.get(), &vodaz::AppModel::unsavedDocumentsChanged, model.get(), [&] {
            if (model->editor() || model->unsavedDocuments().contains(photo)) return;
            model->setEditor(editor);
            if (newerKept) {
                document.recipe.light.exposure = 0.8;
                model->setUnsavedDocument(document, photo);
            }
        });
        const auto resolved = QCoro::waitFor(toolbox->session(photo));
        QObject::disconnect(taking);
        EXPECT_EQ(resolved, editor) << newerKept;
        ASSERT_TRUE(model->unsavedDocuments().contains(photo)) << newerKept;
        EXPECT_EQ(model->unsavedDocuments().at(photo).recipe.light.exposure, newerKept ? 0.8 : 0.6);
        EXPECT_TRUE(toolbox->headless().empty());
        model->setEditor(nullptr);
    }
}

} // namespace
} // namespace toolbox_tests
