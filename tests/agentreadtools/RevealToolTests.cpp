/*
 * Sends three paths through show_in_finder to a fake file manager on a private bus. It checks that
 * they arrive together, correctly encoded, and that no shell expanded a name on the way.
 */
#include <QUrl>

#include "platform/workspace/FileManager.h"
#include "tests/agenttoolbox/AgentToolboxSupport.h"
#include "tests/workspace/WorkspaceSupport.h"

namespace toolbox_tests {
namespace {

using RevealToolTest = ToolboxTest;

TEST_F(RevealToolTest, EveryNameReachesTheFileManagerInOneCallAndNoShellRuns) {
    workspace_tests::PrivateBus bus;
    workspace_tests::FakeFileManager fileManager;
    fileManager.publish(bus.connect("files"));
    toolbox->setFileManager(std::make_shared<const platform::workspace::FileManager>(
        bus.connect("client"), QString::fromStdString((folder.path() / "no-opener").string())));

    // Paths need not exist: they are counted and passed on as they are.
    const std::vector<Path> files = {jpeg("a b.jpg"), photos() / "My \"Card\" 'one' $(touch x).jpg",
                                     photos() / "gone.jpg"};
    JSONValue::Array paths;
    QStringList uris;
    for (const auto& file : files) {
        paths.emplace_back(file.string());
        uris << QString::fromLatin1(QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded());
    }
    // Only a file x that appears counts: the working folder may hold one already.
    const std::vector<Path> places = {std::filesystem::current_path(), photos(), folder.path(), home()};
    // A shell expanding $(touch x) would leave a file x in its working folder, so the state before
    // the call is kept for comparison.
    std::vector<bool> hadX;
    for (const auto& place : places) hadX.push_back(std::filesystem::exists(place / "x"));
    EXPECT_EQ(call("show_in_finder", {{"paths", paths}}), "Revealed 3 item(s) in File Manager.");
    // One inner list means one call; three separate calls would give three lists of one.
    EXPECT_EQ(fileManager.shownItems(), std::vector<QStringList>{uris});
    // Pins the encoding itself: a space becomes %20 and a double quote %22, while ', $ and
    // parentheses stay.
    EXPECT_EQ(uris[1].toStdString(), "file://" + photos().string() + "/My%20%22Card%22%20'one'%20$(touch%20x).jpg");
    for (std::size_t i = 0; i < places.size(); ++i)
        EXPECT_EQ(std::filesystem::exists(places[i] / "x"), hadX[i]) << places[i];
}

} // namespace
} // namespace toolbox_tests
