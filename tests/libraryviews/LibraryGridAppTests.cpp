/*
 * Drives the grid area through a complete application model, with four JPEGs in one folder and a
 * fifth in another. A key press rates the selection, a menu action reaches a replaced file manager
 * hook, and a drop switches the library to the other folder. Ratings and folder loading are polled
 * while Qt's event loop runs, since main-thread tasks are queued there. The executor is bound
 * before the model exists, and the area is destroyed before the model.
 */
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/grid/ThumbnailGrid.h"
#include "VodazVivo/libraryviews/LibraryGridArea.h"
#include "platform/dispatch/MainExecutor.h"
#include "tests/libraryviews/LibraryViewsSupport.h"
#include "tests/support/EventLoop.h"

#include <QMenu>
#include <QSettings>
#include <QTest>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace libraryviews_tests;

// The area wired to the application: a key rates the selection through the model, the cells'
// menu shows the file through the model's file manager, and a dropped photo opens its folder.
TEST(LibraryGridWithApplication, KeysMenuAndDropsGoThroughTheModel) {
    application();
    platform::dispatch::MainExecutor::adoptCurrentThread();
    platform::dispatch::MainExecutor::bind([](platform::dispatch::Task task) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    });
    fixtures::TemporaryFolder folder;
    for (const char* place : {"home", "photos", "other"}) std::filesystem::create_directories(folder / place);
    // Set before the model is created, so home and data paths read from these variables lead into
    // the temporary folder.
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    QSettings().clear();
    std::vector<std::filesystem::path> photos;
    for (int i = 0; i < 4; ++i) {
        photos.push_back(folder / "photos" / ("IMG_" + std::to_string(100 + i) + ".jpg"));
        fixtures::writeBitmap(photos.back(), fixtures::patchScene(24, 16), fixtures::BitmapFormat::jpeg, {});
    }
    fixtures::writeBitmap(folder / "other" / "x.jpg", fixtures::patchScene(24, 16), fixtures::BitmapFormat::jpeg, {});
    vodaz::AppModel::Services services;
    services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
    auto model = std::make_unique<vodaz::AppModel>(services);
    std::vector<std::filesystem::path> shown;
    // Replaces the real file manager, so the test records the path and opens no window.
    model->setShowInFileManager([&](const std::filesystem::path& file) { shown.push_back(file); });
    QCoro::waitFor(model->library().openFolder(folder / "photos", false));
    model->library().setSort(vodaz::LibrarySort::fileName);

    std::unique_ptr<vodaz::LibraryGridArea> area(vodaz::LibraryGridArea::create(*model));
    area->resize(800, 500);
    area->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(area.get()));
    model->library().setSelection({photos[1], photos[2]});
    QTest::keyClick(&area->grid(), Qt::Key_3);
    EXPECT_TRUE(test_support::waitUntil([&] {
        int rated = 0;
        // Each comparison adds 0 or 1; exactly two photos, the selected ones, may reach three
        // stars.
        for (const auto& asset : model->library().assets()) rated += asset.annotations.rating == 3;
        return rated == 2;
    }));

    // photos[3] is outside the selection of photos[1] and photos[2], so the single path expected
    // below shows that the menu acts on the clicked photo.
    auto menu = area->contextMenu(photos[3]);
    for (QAction* action : menu->actions())
        if (action->text() == "Show in File Manager") action->trigger();
    EXPECT_EQ(shown, std::vector<std::filesystem::path>{photos[3]});

    EXPECT_TRUE(area->view().handleDrop("file://" + QByteArray((folder / "other" / "x.jpg").c_str()) + "\r\n"));
    // The folder alone is not enough: waiting for loading to end as well keeps the teardown below
    // from starting in the middle of a read.
    EXPECT_TRUE(test_support::waitUntil([&] {
        return model->library().folder() == folder / "other" && !model->library().isLoading();
    }));

    // The area refers to the model and goes first. Pool work is then waited for, and the events it
    // queued are delivered while the folder still exists.
    area.reset();
    model.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}
