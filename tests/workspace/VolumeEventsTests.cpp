/*
 * Checks which UDisks2 signals SystemVolumeEvents reports as a volume change. Hand-built signals
 * are sent from one connection of a private bus and received on another, where the subscriber's
 * second callback counts them. Delivery is asynchronous, so the count is awaited in the event
 * loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>
#include <QVariantMap>

#include "platform/workspace/VolumeEvents.h"
#include "tests/workspace/WorkspaceSupport.h"

namespace {

using namespace workspace_tests;
using platform::workspace::SystemVolumeEvents;

// Builds the standard signal with its three arguments in order: the interface, the changed values,
// and the names of invalidated properties, empty here. `object` is the path the signal is sent
// from.
QDBusMessage propertiesChanged(const QString& object, const QString& interface, QVariantMap changed) {
    auto message = QDBusMessage::createSignal(object, QStringLiteral("org.freedesktop.DBus.Properties"),
                                              QStringLiteral("PropertiesChanged"));
    message << interface << changed << QStringList();
    return message;
}

TEST(VolumeEvents, ARelabelOrAFileSystemComingOrGoingOnUDisksIsAVolumeChange) {
    ensureApplication();
    PrivateBus bus;
    FakeUDisks udisks({}, {});
    auto service = bus.connect("udisks");
    udisks.publish(service);
    SystemVolumeEvents events(bus.connect("client"), "/proc/self/mountinfo");
    int changes = 0;
    events.subscribe({[](const std::vector<Path>&) {}, [&] { ++changes; }});

    service.send(propertiesChanged(QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdb1"),
                                   QStringLiteral("org.freedesktop.UDisks2.Block"),
                                   {{QStringLiteral("IdLabel"), QStringLiteral("HOLIDAY")}}));
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));

    // A drive's own properties change no volume. Signals of one sender arrive in order: had it
    // counted, the next one would make three.
    service.send(propertiesChanged(QStringLiteral("/org/freedesktop/UDisks2/drives/card"),
                                   QStringLiteral("org.freedesktop.UDisks2.Drive"),
                                   {{QStringLiteral("TimeMediaDetected"), qulonglong(1)}}));
    auto removed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/UDisks2"),
                                              QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                              QStringLiteral("InterfacesRemoved"));
    // The signal names the object and the interfaces it lost; here the block device loses its file
    // system.
    removed << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdb1")))
            << QStringList{QStringLiteral("org.freedesktop.UDisks2.Filesystem")};
    service.send(removed);
    ASSERT_TRUE(waitUntil([&] { return changes >= 2; }));
    // Reaching two is not enough, since a third change could still be on its way. Ten rounds of at
    // least 10 ms let it arrive: a counted drive signal would give 1 + 1 + 1 = 3 and fail the
    // check.
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    EXPECT_EQ(changes, 2);
}

} // namespace
