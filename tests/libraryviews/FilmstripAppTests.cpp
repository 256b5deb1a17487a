/*
 * Runs the strip on a complete application model instead of a stubbed library. Twenty small JPEGs
 * in a temporary folder are opened as the library, then one photo is opened through the model and
 * its neighbour by a click on the strip. Main-thread tasks are queued on Qt's event loop, so
 * centring is polled while that loop runs, and the executor has to be bound before the model is
 * made.
 */
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/libraryviews/FilmstripView.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/dispatch/MainExecutor.h"
#include "tests/libraryviews/LibraryViewsSupport.h"
#include "tests/support/EventLoop.h"

#include <QSettings>
#include <QTest>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace libraryviews_tests;
using vodaz::FilmstripModel;
using vodaz::FilmstripView;

namespace {

// The static initialiser runs once per process, however many tests call this. The application
// comes first because the bound lambda posts through its instance.
void bindMainExecutor() {
    static const bool bound = [] {
        application();
        platform::dispatch::MainExecutor::adoptCurrentThread();
        platform::dispatch::MainExecutor::bind([](platform::dispatch::Task task) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
        });
        return true;
    }();
    (void)bound;
}

} // namespace

// The strip wired to the application: it follows the editor and opens through the model.
TEST(FilmstripWithApplication, FollowsTheEditorAndOpensThroughTheModel) {
    bindMainExecutor();
    fixtures::TemporaryFolder folder;
    std::filesystem::create_directories(folder / "home");
    std::filesystem::create_directories(folder / "photos");
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    QSettings().clear();
    std::vector<std::filesystem::path> photos;
    for (int i = 0; i < 20; ++i) {
        // Numbers 100 to 119 have equal length, so file name order is index order and photos[15]
        // is row 15.
        photos.push_back(folder / "photos" / ("IMG_" + std::to_string(100 + i) + ".jpg"));
        fixtures::writeBitmap(photos.back(), fixtures::patchScene(24, 16), fixtures::BitmapFormat::jpeg, {});
    }
    vodaz::AppModel::Services services;
    services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
    auto model = std::make_unique<vodaz::AppModel>(services);
    QCoro::waitFor(model->library().openFolder(folder / "photos", false));
    model->library().setSort(vodaz::LibrarySort::fileName);

    std::unique_ptr<FilmstripView> strip(FilmstripView::create(*model));
    strip->resize(500, FilmstripView::stripHeight);
    strip->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(strip.get()));
    // One pixel of slack covers the integer rounding of both centres.
    const auto centredOn = [&](int row) {
        const QRect cell = strip->visualRect(strip->stripModel().index(row));
        return std::abs(cell.center().x() - strip->viewport()->width() / 2) <= 1 &&
               strip->stripModel().index(row).data(FilmstripModel::CurrentRole).toBool();
    };

    model->openPhoto(photos[15]);
    ASSERT_TRUE(model->editor());
    EXPECT_TRUE(test_support::waitUntil([&] { return centredOn(15); }));

    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {},
                      strip->visualRect(strip->stripModel().index(14)).center());
    ASSERT_TRUE(model->editor());
    EXPECT_EQ(model->editor()->url(), photos[14]);
    EXPECT_TRUE(test_support::waitUntil([&] { return centredOn(14); }));
    saveScreenshot(*strip, "filmstrip-in-application");

    // The strip goes while the model it was created from is alive; pool work and the events it
    // queued then finish before the folder is removed.
    strip.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}
