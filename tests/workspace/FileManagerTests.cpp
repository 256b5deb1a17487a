/*
 * Checks the two ways FileManager shows files: a call to the file manager on the bus, or, when
 * none answers, an opener program started with the folder. On the first route a FakeFileManager on
 * a private bus keeps the URIs of each call, and the result is true. On the second a recording
 * program writes down its argument count and arguments, and the result is false.
 */
#include <gtest/gtest.h>

#include <QUrl>
#include <qcoro/qcorotask.h>

#include "platform/workspace/FileManager.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/workspace/WorkspaceSupport.h"

namespace {

using namespace workspace_tests;
using platform::workspace::FileManager;

TEST(FileManager, TheFileManagerGetsExactlyTheFilesURIAndNoShellRuns) {
    PrivateBus bus;
    FakeFileManager fileManager;
    fileManager.publish(bus.connect("files"));
    fixtures::TemporaryFolder folder;
    const Path touched = folder / "x";
    const std::vector<Path> files = {folder / "IMG_0001.dng.vodaz.json",
                                     folder / "My \"Card\" 'one' $(touch x) #1 %20.vodaz.json",
                                     folder / "Fotos \xC3\xA9t\xC3\xA9.vodaz.json"};
    // The opener does not exist, so a shown file can only have gone over the bus.
    const FileManager manager(bus.connect("client"), QString::fromStdString((folder / "no-opener").string()));
    std::vector<QStringList> expected;
    for (const auto& file : files) {
        EXPECT_TRUE(finish(manager.showItem(file)));
        // One list for each call, holding the one URI of that call.
        expected.push_back({QString::fromLatin1(QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded())});
    }
    EXPECT_EQ(fileManager.shownItems(), expected);
    // The expected list comes from QUrl itself, so one URI is also spelled out: a space becomes
    // %20, a double quote %22 and # becomes %23, while the name's own "%20" becomes %2520 and is
    // not mistaken for a space.
    EXPECT_EQ(expected[1].constFirst().toStdString(),
              "file://" + folder.path().string() + "/My%20%22Card%22%20'one'%20$(touch%20x)%20%231%20%2520.vodaz.json");
    EXPECT_EQ(QUrl(expected[1].constFirst()).toLocalFile().toStdString(), files[1].string());
    EXPECT_FALSE(std::filesystem::exists(touched));
}

TEST(FileManager, WithoutAFileManagerTheFolderGoesToTheOpener) {
    ensureApplication();
    PrivateBus emptyBus;
    fixtures::TemporaryFolder folder;
    const Path sub = folder / "a 'b' $(touch x)";
    std::filesystem::create_directories(sub);
    struct Case {
        std::string name;
        QDBusConnection connection;
    };
    // A connection name that was never registered gives a disconnected QDBusConnection, so calls
    // on it fail.
    const std::vector<Case> cases = {{"no file manager on the bus", emptyBus.connect("client")},
                                     {"no bus", QDBusConnection(QStringLiteral("never connected"))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Path record = folder / "opened";
        // A record left by the previous case would end the wait below before this case's opener
        // has run.
        std::filesystem::remove(record);
        const FileManager manager(c.connection, QString::fromStdString(recordingProgram(folder.path(), record).string()));
        EXPECT_FALSE(finish(manager.showItem(sub / "photo.vodaz.json")));
        // The opener may still be running when showItem is finished, so its record is waited for:
        // "1" for one argument, then the folder. The photo itself is never created; only its
        // parent matters.
        ASSERT_TRUE(waitUntil([&] { return recordedLines(record).size() == 2; }));
        EXPECT_EQ(recordedLines(record), (std::vector<std::string>{"1", sub.string()}));
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
}

TEST(FileManager, ManyFilesGoInOneCallAndWithoutAFileManagerTheirFolderOpensOnce) {
    ensureApplication();
    fixtures::TemporaryFolder folder;
    const std::vector<Path> files = {folder / "a.jpg", folder / "day 2" / "b.jpg", folder / "c.jpg"};
    {
        PrivateBus bus;
        FakeFileManager fileManager;
        fileManager.publish(bus.connect("files"));
        const FileManager manager(bus.connect("client"), QString::fromStdString((folder / "no-opener").string()));
        EXPECT_TRUE(finish(manager.showItems(files)));
        QStringList uris;
        for (const auto& file : files)
            uris << QString::fromLatin1(QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded());
        // A single inner list with three URIs proves one call, even though b.jpg lies in another
        // folder.
        EXPECT_EQ(fileManager.shownItems(), std::vector<QStringList>{uris});
    }
    const Path record = folder / "opened";
    const FileManager manager(QDBusConnection(QStringLiteral("never connected")),
                              QString::fromStdString(recordingProgram(folder.path(), record).string()));
    EXPECT_FALSE(finish(manager.showItems({folder / "a.jpg", folder / "c.jpg"})));
    ASSERT_TRUE(waitUntil([&] { return recordedLines(record).size() == 2; }));
    EXPECT_EQ(recordedLines(record), (std::vector<std::string>{"1", folder.path().string()}));
}

} // namespace
