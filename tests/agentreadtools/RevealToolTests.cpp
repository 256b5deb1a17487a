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
    EXPECT_EQ(call("show_in_finder", {{"paths", paths}}), "Revealed 3 item(s) in File Manager.");
    EXPECT_EQ(fileManager.shownItems(), std::vector<QStringList>{uris});
    EXPECT_EQ(uris[1].toStdString(), "file://" + photos().string() + "/My%20%22Card%22%20'one'%20$(touch%20x).jpg");
    for (const auto& place : {std::filesystem::current_path(), photos(), folder.path(), home()})
        EXPECT_FALSE(std::filesystem::exists(place / "x")) << place;
}

} // namespace
} // namespace toolbox_tests
