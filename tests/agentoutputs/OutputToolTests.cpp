// export, quick_convert, save_jpeg and merge_hdr through the dispatcher: real jobs on the
// application's batch controller, real files, exiftool as the independent reader.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include <QSettings>
#include <nlohmann/json.hpp>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/BatchController.h"
#include "tests/agenttoolbox/AgentToolboxSupport.h"
#include "tests/media/MediaSupport.h"

namespace toolbox_tests {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::dispatch::CancellationToken;

// One tag as exiftool prints it (-n: numbers unformatted); empty when it has none.
std::string exifTag(const Path& file, const std::string& tag) {
    std::string output;
    // A failed run is reported against the test, and whatever was printed so far is still
    // returned, so the caller's comparison fails as well.
    EXPECT_EQ(media_tests::run({"exiftool", "-s3", "-n", "-" + tag, file.string()}, &output), 0);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

// Keeps the array's order, so a test can check the order of a reply without spelling out the
// temporary folder. An entry that is not a string makes get throw.
std::vector<std::string> names(const json& paths) {
    std::vector<std::string> result;
    for (const auto& path : paths) result.push_back(Path(path.get<std::string>()).filename().string());
    return result;
}

// Adds three things to ToolboxTest: replies as parsed JSON, a job that keeps the batch busy on
// demand, and a loop that moves the model's clock while a call waits on it.
class OutputTools : public ToolboxTest {
protected:
    // For tools that answer in JSON; json::parse throws on other text. merge_hdr answers with a
    // sentence, so its tests read the text from Running instead.
    json reply(const std::string& tool, Object arguments) { return json::parse(call(tool, std::move(arguments))); }

    // A job that holds the batch until the gate opens.
    void holdBatch(const Gate& gate) {
        // The gate is captured by value, and the test later opens its own copy, so copies have to
        // share one state. The job ignores the path it is handed; held.jpg is never written.
        model->batch()->start("Holding", {photos() / "held.jpg"}, model.get(), std::nullopt,
                              [gate](const Path&, vodaz::AppModel*, CancellationToken) -> QCoro::Task<> {
                                  co_await gate.future();
                              });
        // The job has to be running by the time start returns, or the calls tested next would meet
        // an idle batch.
        ASSERT_TRUE(model->batch()->isRunning());
    }
    // Advances the model's clock, 100 ms at a time, until the call is done; an editor that
    // shows a photo gets a canvas so it loads as the window's would.
    void drive(const Running& running) {
        // The bound is 2000 steps of 100 ms, 200 seconds on the model's clock, so a call that
        // never ends fails at the check below instead of hanging the suite.
        for (int step = 0; step < 2000 && !running.done; ++step) {
            // Looked at afresh in each step, because the editor can appear or be replaced while
            // the call runs. A canvas that already has a width is left as it is.
            if (const auto& editor = model->editor(); editor && editor->canvas().viewportSize.width <= 0) {
                auto canvas = editor->canvas();
                canvas.viewportSize = {1, 1};
                editor->setCanvas(canvas);
            }
            // The time moves first and the event work follows, so what became due can run before
            // done is read again.
            clock->advance(std::chrono::milliseconds(100));
            app_tests::settle();
        }
        EXPECT_TRUE(running.done);
    }
    // Two frames of one scene, the second a stop darker.
    std::vector<Path> bracket() {
        auto picture = fixtures::patchScene(48, 32);
        fixtures::writeBitmap(photos() / "IMG_1.jpg", picture, fixtures::BitmapFormat::jpeg, {});
        // Scales the same picture in place, so the two frames match in content and differ only in
        // brightness.
        for (auto& v : picture.rgb) v *= 0.6f;
        fixtures::writeBitmap(photos() / "IMG_2.jpg", picture, fixtures::BitmapFormat::jpeg, {});
        // The order matters to callers: the merged file is named after the first frame, IMG_1.
        return {photos() / "IMG_1.jpg", photos() / "IMG_2.jpg"};
    }
};

// The three exports build on each other: the first writes p.jpg, the second avoids it with a name
// of its own, and the third finds it in place and skips.
TEST_F(OutputTools, ExportWritesAJPEGBesideThePhotoAndRepliesWithItsSummary) {
    const auto photo = png("p.png");
    const auto exported = reply("export", {{"paths", JSONValue::Array{photo.string()}}});
    // Comparing the whole set of keys makes an added key fail the test as well as a missing one.
    std::set<std::string> keys;
    for (const auto& [key, value] : exported.items()) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"cancelled", "completed", "failures", "outputs", "skipped", "sources",
                                           "title", "total"}));
    EXPECT_EQ(exported["outputs"], json::array({(photos() / "p.jpg").string()}));
    EXPECT_EQ(exported["sources"], json::array({photo.string()}));
    EXPECT_EQ(exported["skipped"], 0);
    EXPECT_EQ(exported["cancelled"], false);
    EXPECT_EQ(exifTag(photos() / "p.jpg", "Software"), "Vodaz");
    EXPECT_EQ(model->batch()->total(), 0) << "the report was cleared";

    // A resolution of 1e300 comes out as 65535, the largest 16-bit value, rather than as an error
    // or a wrapped number. The output's path is taken from the reply, not rebuilt from the name
    // pattern.
    const auto dense = reply("export", {{"paths", JSONValue::Array{photo.string()}},
                                        {"resolution_ppi", 1e300},
                                        {"file_name", "{name}-dense"}});
    ASSERT_EQ(dense["outputs"].size(), 1u);
    EXPECT_EQ(exifTag(dense["outputs"][0].get<std::string>(), "XResolution"), "65535");

    // Export gives skipped as a count and still lists the existing file in outputs. save_jpeg
    // differs: it lists the path under skipped and leaves outputs empty.
    const auto skipped = reply("export", {{"paths", JSONValue::Array{photo.string()}}, {"on_conflict", "skip"}});
    EXPECT_EQ(skipped["skipped"], 1);
    EXPECT_EQ(skipped["outputs"], json::array({(photos() / "p.jpg").string()})) << "the existing file is listed";
}

TEST_F(OutputTools, AnExportCancelledMidwayAnswersCancelledWithTheFilesWrittenSoFar) {
    JSONValue::Array paths;
    // Twelve photos leave work to cancel after the first output has appeared.
    for (int i = 0; i < 12; ++i) paths.push_back(dng("shot" + std::to_string(i) + ".dng").string());
    const auto out = folder.path() / "out";
    const auto running = start("export", {{"paths", paths}, {"directory", out.string()}});
    // The second condition ends the wait early when the call finishes or fails before an output is
    // seen.
    ASSERT_TRUE(app_tests::waitUntil([&] { return !model->batch()->outputs().empty() || running->done; }));
    model->batch()->cancel();
    finish(*running);
    ASSERT_EQ(running->error, "");
    const auto answer = json::parse(running->text);
    EXPECT_EQ(answer["cancelled"], true);
    ASSERT_FALSE(answer["outputs"].empty());
    // Fewer outputs than sources shows that the cancellation cut the job short and did not merely
    // mark a finished one.
    EXPECT_LT(answer["outputs"].size(), paths.size());
    // Sets, because a directory is iterated in no particular order. A partial or temporary file
    // left in the folder would also break the equality.
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(out)) written.insert(entry.path().string());
    std::set<std::string> listed;
    for (const auto& output : answer["outputs"]) listed.insert(output.get<std::string>());
    EXPECT_EQ(written, listed) << "every file written is listed, and only those";
}

TEST_F(OutputTools, QuickConvertTakesAFoldersPhotosInLibraryOrderAndLeavesTheSheetsSettingsAlone) {
    const auto shots = photos() / "shots";
    // Creates shots and shots/sub in one go. The picture in sub must stay out of the result, as
    // must the hidden one and the text file.
    fs::create_directories(shots / "sub");
    for (const auto* name : {"img10.png", "img2.png", ".hidden.png", "sub/inner.png"})
        fixtures::writeBitmap(shots / name, fixtures::patchScene(24, 16), fixtures::BitmapFormat::png8, {});
    fixtures::writeFile(shots / "notes.txt", {'h', 'i'});
    tessaly::ExportSettings remembered;
    // PNG is remembered so that the format of the outputs shows where quick_convert took it from.
    remembered.format = tessaly::ExportFormat::png;
    vodaz::AppModel::saveExportSettings(remembered, tessaly::ExportLook::edits);
    const auto before = QSettings().value("ExportSheet");
    // Without a stored value, the later comparison would hold between two absent settings and
    // prove nothing.
    ASSERT_TRUE(before.isValid());

    const auto converted = reply("quick_convert", {{"paths", JSONValue::Array{shots.string()}}, {"suffix", "-q"}});
    // Numbers in names are compared as numbers: plain text order would put img10 before img2,
    // since 1 sorts before 2.
    EXPECT_EQ(names(converted["sources"]), (std::vector<std::string>{"img2.png", "img10.png"}));
    auto outputs = names(converted["outputs"]);
    std::sort(outputs.begin(), outputs.end());  // in the order they were written
    EXPECT_EQ(outputs, (std::vector<std::string>{"img10-q.png", "img2-q.png"})) << "the remembered format, the suffix given";
    EXPECT_EQ(QSettings().value("ExportSheet"), before);

    // A missing file is judged by its name: the job starts and reports it.
    const auto withMissing = reply("quick_convert", {{"paths", JSONValue::Array{(shots / "img2.png").string(),
                                                                                (shots / "gone.png").string()}}});
    EXPECT_EQ(names(withMissing["sources"]), (std::vector<std::string>{"img2.png", "gone.png"}));
    // One photo that can't be read does not fail the call: it stays in sources and gets a line in
    // failures, which starts with its file name.
    ASSERT_EQ(withMissing["failures"].size(), 1u);
    EXPECT_TRUE(withMissing["failures"][0].get<std::string>().starts_with("gone.png: ")) << withMissing["failures"];

    const auto empty = photos() / "empty";
    fs::create_directories(empty);
    // A folder without photos is an error of the call, not a reply with empty lists.
    EXPECT_EQ(failure("quick_convert", {{"paths", JSONValue::Array{empty.string()}}}), "No photos to convert in paths.");
}

TEST_F(OutputTools, ADirectoryOnAMemoryCardIsRefusedAndNothingIsMade) {
    media_tests::CardImage card(true);
    MOUNT_OR_SKIP(card);
    const auto photo = png("p.png");
    // Neither Exports nor new exists yet. The check below looks for the upper one, so a path made
    // only in part is noticed too.
    const auto target = card.mountPoint() / "Exports" / "new";
    for (const auto* tool : {"export", "quick_convert"}) {
        EXPECT_EQ(failure(tool, {{"paths", JSONValue::Array{photo.string()}}, {"directory", target.string()}}),
                  "Can't write to a memory card: Vodaz never writes to one. Leave out directory to save next to the "
                  "originals (photos on a card go to ~/Pictures/Vodaz Converted).");
        EXPECT_FALSE(fs::exists(card.mountPoint() / "Exports")) << tool;
    }
    // The refusal must not fall back to saving beside the original.
    EXPECT_FALSE(fs::exists(photos() / "p.jpg")) << "no job ran";
}

TEST_F(OutputTools, SaveJPEGWritesBesideThePhotoAndSkipsAnExistingJPEGWhenTold) {
    const auto photo = png("p.png");
    const auto saved = reply("save_jpeg", {{"paths", JSONValue::Array{photo.string()}}});
    // The whole object is compared, so an extra key fails too. Here skipped is a list of paths,
    // where export gives a number.
    EXPECT_EQ(saved, (json{{"outputs", {(photos() / "p.jpg").string()}},
                           {"sources", {photo.string()}},
                           {"skipped", json::array()},
                           {"failures", json::array()},
                           {"cancelled", false}}));
    EXPECT_EQ(exifTag(photos() / "p.jpg", "Software"), "Vodaz");

    const auto skipped = reply("save_jpeg", {{"paths", JSONValue::Array{photo.string()}}, {"on_conflict", "skip"}});
    EXPECT_EQ(skipped["skipped"], json::array({(photos() / "p.jpg").string()}));
    EXPECT_EQ(skipped["outputs"], json::array());
}

TEST_F(OutputTools, SaveJPEGOfAPhotoOnACardIsAFailureLine) {
    media_tests::CardImage card(true);
    MOUNT_OR_SKIP(card);
    const auto onCard = card.mountPoint() / "DCIM" / "c.png";
    fixtures::writeBitmap(onCard, fixtures::patchScene(24, 16), fixtures::BitmapFormat::png8, {});
    const std::string line =
        "c.png: it is on a memory card or read-only disk, which Vodaz never writes to; use export with a directory";
    // With no photo saved, the line becomes the call's error. Once another photo succeeds, the
    // same line moves into failures of a normal reply.
    EXPECT_EQ(failure("save_jpeg", {{"paths", JSONValue::Array{onCard.string()}}}), "Save as JPEG failed: " + line);
    // The card's photo comes first, which shows that its failure does not stop the ones after it.
    const auto mixed = reply("save_jpeg", {{"paths", JSONValue::Array{onCard.string(), png("p.png").string()}}});
    EXPECT_EQ(mixed["failures"], json::array({line}));
    EXPECT_EQ(names(mixed["outputs"]), std::vector<std::string>{"p.jpg"});
    EXPECT_FALSE(fs::exists(card.mountPoint() / "DCIM" / "c.jpg"));
}

TEST_F(OutputTools, EveryToolRefusesWhileAJobRunsAndStartsNothing) {
    const auto photo = png("p.png");
    const auto second = png("q.png");
    Gate gate;
    holdBatch(gate);
    // Two photos are passed because merge_hdr wants at least two; with one, it could fail for that
    // reason instead of the running job.
    for (const auto* tool : {"export", "quick_convert", "save_jpeg", "merge_hdr"})
        EXPECT_EQ(failure(tool, {{"paths", JSONValue::Array{photo.string(), second.string()}}}),
                  "Another operation (\u201CHolding\u201D) is still running.")
            << tool;
    gate.open();
    // The held job has to end before the fixture goes away, and p.jpg is looked for only after
    // that.
    EXPECT_TRUE(app_tests::waitUntil([&] { return !model->batch()->isRunning(); }));
    EXPECT_FALSE(fs::exists(photos() / "p.jpg"));
}

TEST_F(OutputTools, MergeRepliesOnceTheEditorHasLoadedTheMergedFile) {
    const auto urls = bracket();
    const auto merged = photos() / "IMG_1-HDR.jpg";
    // A merge job as the application runs one: its output, then shown in the editor.
    model->batch()->start("Merging", {urls[0]}, model.get(), std::nullopt,
                          [merged](const Path&, vodaz::AppModel* app, CancellationToken) -> QCoro::Task<> {
                              // This job writes a .jpg where a real merge writes a .tif, so the
                              // expected reply can't be built from the source's name alone.
                              app_tests::writePhoto(merged);
                              app->batch()->addOutput(merged, false);
                              app->openPhoto(merged);
                              co_return;
                          });
    auto running = std::make_shared<Running>();
    // The lambda captures nothing, because its closure is gone at the end of this statement while
    // the coroutine runs on. What it needs comes in as by-value parameters, which live in the
    // coroutine's frame.
    running->task = [](QCoro::Task<Reply> task, std::shared_ptr<Running> into) -> QCoro::Task<> {
        try {
            const auto reply = co_await task;
            into->text = *reply.front().textValue();
        } catch (const std::exception& error) {
            into->error = error.what();
        }
        // Set last, after the text or the error, because drive stops as soon as it sees done.
        into->done = true;
    }(toolbox->mergedReply(urls, std::nullopt), running);
    drive(*running);
    EXPECT_EQ(running->error, "");
    EXPECT_EQ(running->text, "Merged 2 photos into " + merged.string() + " (shown in the editor).");

    // The same photo passed twice counts once, so two paths are not enough here.
    EXPECT_EQ(failure("merge_hdr", {{"paths", JSONValue::Array{urls[0].string(), urls[0].string()}}}),
              "Pass at least two bracketed photos to merge.");
}

// A real merge end to end: the half-float TIFF it writes loads in the editor, and the reply names it.
TEST_F(OutputTools, ARealMergeRepliesOnceTheEditorHasLoadedItsTIFF) {
    const auto urls = bracket();
    const auto running = start("merge_hdr", {{"paths", JSONValue::Array{urls[0].string(), urls[1].string()}}});
    drive(*running);
    const auto merged = photos() / "IMG_1-HDR.tif";
    EXPECT_EQ(running->error, "");
    EXPECT_EQ(running->text, "Merged 2 photos into " + merged.string() + " (shown in the editor).");
    // The lines below dereference the editor, so a null one has to end the test here.
    ASSERT_NE(model->editor(), nullptr);
    EXPECT_EQ(model->editor()->url(), merged);
    EXPECT_EQ(model->editor()->loadError(), std::nullopt);
    EXPECT_TRUE(model->editor()->isLoaded());
}

TEST_F(OutputTools, AMergeThatOpensNothingOrIsCancelledIsNoMergedImage) {
    const auto urls = bracket();
    const auto other = jpeg("other.jpg");
    // With a photo in the editor already, it is not enough for the reply to find some photo
    // loaded; it has to be the merged one.
    openInEditor(other);

    // A job that writes a file but never shows it, while another photo is in the editor.
    model->batch()->start("Merging", {urls[0]}, model.get(), std::nullopt,
                          [this](const Path&, vodaz::AppModel* app, CancellationToken) -> QCoro::Task<> {
                              const auto written = photos() / "IMG_1-HDR.tif";
                              // One byte is no TIFF, which does not matter: this job never opens
                              // the file.
                              fixtures::writeFile(written, {'x'});
                              app->batch()->addOutput(written, false);
                              co_return;
                          });
    // Capturing by reference works here because the closure is a named local that outlives
    // waitFor. The error is handed back as text, and "replied" matches no expected message, so a
    // normal reply fails the comparison.
    const auto failing = [&]() -> QCoro::Task<std::string> {
        try {
            co_await toolbox->mergedReply(urls, std::nullopt);
        } catch (const vodaz::AgentToolError& error) {
            co_return error.what();
        }
        co_return "replied";
    };
    EXPECT_EQ(QCoro::waitFor(failing()), "The merged image wasn't opened.");

    const auto running = start("merge_hdr", {{"paths", JSONValue::Array{urls[0].string(), urls[1].string()}}});
    // The merge must have started, or cancel would have nothing to stop and the call would run on
    // to a normal reply.
    ASSERT_TRUE(model->batch()->isRunning());
    model->batch()->cancel();
    drive(*running);
    EXPECT_EQ(running->error, "The merged image wasn't opened.");
    // The cancelled merge leaves the editor on the photo it showed before.
    EXPECT_EQ(model->editor()->url(), other);
}

} // namespace
} // namespace toolbox_tests
