// Ejection through UDisks2, against a mocked UDisks2 on a private system bus.
#include "support/test_bundle.h"

#include "updates/install_disk.h"
#include "updates/udisks_ejector.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QTemporaryDir>
#include <QTest>

using namespace calmport;
using namespace calmport::test;

namespace {

// Tests the real ejector over D-Bus by building fake block devices and drives in a python-dbusmock
// service and then reading back which methods were called on them. The mock is reset before each
// test; addObject then describes the devices, the ejector runs, and calls fetches the mock's log
// for one object. The last test joins this to the mount table parser and the bundle check. This
// struct is one method definition as the mock expects it, sent as a D-Bus structure of four
// strings, so its types must be registered before the first object is added.
struct MockMethod
{
    QString name;
    QString inSignature;
    QString outSignature;
    // Python source that the mock runs when the method is called. An empty string makes the call
    // succeed and return nothing.
    QString code;
};

// The order of the four strings is the wire format (ssss): name, input signature, output
// signature, code. Swapping two would still marshal but would define a different method.
QDBusArgument &operator<<(QDBusArgument &argument, const MockMethod &method)
{
    argument.beginStructure();
    argument << method.name << method.inSignature << method.outSignature << method.code;
    argument.endStructure();
    return argument;
}

// Registering a type with QtDBus takes both operators, so this one has to exist and read the
// fields in the order they are written, although the tests only send methods.
const QDBusArgument &operator>>(const QDBusArgument &argument, MockMethod &method)
{
    argument.beginStructure();
    argument >> method.name >> method.inSignature >> method.outSignature >> method.code;
    argument.endStructure();
    return argument;
}

const QString service = QStringLiteral("org.freedesktop.UDisks2");
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
const QString blocks = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
const QString drives = QStringLiteral("/org/freedesktop/UDisks2/drives/");

// UDisks2 publishes mount points as a list of byte arrays, each ending in a zero byte, not as
// strings. /media/ada/Calmport is 19 characters and goes out as 20 bytes.
QVariant mountPoints(const QString &mountPoint)
{
    return QVariant::fromValue(QByteArrayList{mountPoint.toUtf8() + '\0'});
}

// Wrapped so that the value travels as a D-Bus object path; a plain QString would arrive as a
// string, which is a different type.
QVariant path(const QString &objectPath)
{
    return QVariant::fromValue(QDBusObjectPath(objectPath));
}

} // namespace

// Has to stand at global scope, outside the unnamed namespace, because the macro specialises a Qt
// template.
Q_DECLARE_METATYPE(MockMethod)

class UDisksEjectorTest : public QObject
{
    Q_OBJECT

    QDBusConnection bus = QDBusConnection::systemBus();

    // Sends one control call to the mock and waits up to 5 seconds. An error or a timeout is
    // logged and gives false, and reply is written only on success.
    bool mockCall(const QString &objectPath, const QString &method, const QVariantList &arguments, QDBusMessage *reply = nullptr)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, objectPath, mockInterface, method);
        message.setArguments(arguments);
        const QDBusMessage answer = bus.call(message, QDBus::Block, 5000);
        if (answer.type() != QDBusMessage::ReplyMessage) {
            qWarning() << method << answer.errorMessage();
            return false;
        }
        if (reply)
            *reply = answer;
        return true;
    }

    // One object with the given interfaces; `methods` are "Interface.Method" that succeed,
    // `refusing` those that fail.
    bool addObject(const QString &objectPath, const QMap<QString, QVariantMap> &interfaces, const QStringList &methods, const QStringList &refusing = {})
    {
        // AddObject takes a single interface, so the first key goes here and the others follow as
        // AddProperties. The map sorts its keys: a loop image is created with Block, then gains
        // Filesystem and Loop. The map must not be empty.
        bool ok = mockCall(QStringLiteral("/org/freedesktop/UDisks2"), QStringLiteral("AddObject"),
                           {objectPath, interfaces.firstKey(), interfaces.first(), QVariant::fromValue(QList<MockMethod>{})});
        for (auto it = std::next(interfaces.begin()); it != interfaces.end(); ++it)
            ok = ok && mockCall(objectPath, QStringLiteral("AddProperties"), {it.key(), it.value()});
        for (const QString &method : methods + refusing) {
            // Splits at the dot: Filesystem.Unmount becomes the interface
            // org.freedesktop.UDisks2.Filesystem and the method Unmount.
            const QString interface = QStringLiteral("org.freedesktop.UDisks2.") + method.section(QLatin1Char('.'), 0, 0);
            const QString code = refusing.contains(method) ? QStringLiteral("raise dbus.exceptions.DBusException('busy', name='org.freedesktop.UDisks2.Error.DeviceBusy')") : QString();
            // The input signature is one dictionary of options, as UDisks2 methods such as
            // Unmount, Delete and Eject take it. After a failure ok stays false and the remaining
            // calls are skipped.
            ok = ok && mockCall(objectPath, QStringLiteral("AddMethod"), {interface, method.section(QLatin1Char('.'), 1), QStringLiteral("a{sv}"), QString(), code});
        }
        return ok;
    }

    // The option dictionaries of every call of `method` on the object.
    QList<QVariantMap> calls(const QString &objectPath, const QString &method)
    {
        // The log arrives as an array of structures, each a time stamp and a list of arguments,
        // and is unpacked by hand. If the query itself fails, the list returned is empty.
        QDBusMessage reply;
        if (!mockCall(objectPath, QStringLiteral("GetMethodCalls"), {method}, &reply))
            return {};
        QList<QVariantMap> result;
        const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            // Not used afterwards, but it has to be read to reach the arguments behind it.
            quint64 time = 0;
            QVariantList arguments;
            list.beginStructure();
            list >> time >> arguments;
            list.endStructure();
            // A call without arguments still adds an empty map, so the size of the result equals
            // the number of calls.
            result.append(arguments.isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(arguments.constFirst()));
        }
        list.endArray();
        return result;
    }

    // The default drive / is how UDisks2 says that a block device belongs to no drive, as with
    // loop devices.
    QMap<QString, QVariantMap> fileSystem(const QString &mountPoint, const QString &drive = QStringLiteral("/"))
    {
        return {{QStringLiteral("org.freedesktop.UDisks2.Block"), {{QStringLiteral("Drive"), path(drive)}}},
                {QStringLiteral("org.freedesktop.UDisks2.Filesystem"), {{QStringLiteral("MountPoints"), mountPoints(mountPoint)}}}};
    }

    bool addLoopImage(const QString &name, const QString &mountPoint)
    {
        auto interfaces = fileSystem(mountPoint);
        // The u suffix matters: the property is an unsigned 32-bit number on the bus, and a plain
        // 1000 would be sent as signed.
        interfaces.insert(QStringLiteral("org.freedesktop.UDisks2.Loop"), {{QStringLiteral("SetupByUID"), 1000u}});
        return addObject(blocks + name, interfaces, {QStringLiteral("Filesystem.Unmount"), QStringLiteral("Loop.Delete")});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QtDBus can marshal a custom type only once it is registered, and addObject sends a list
        // of MockMethod in its first call.
        qDBusRegisterMetaType<MockMethod>();
        qDBusRegisterMetaType<QList<MockMethod>>();
        qDBusRegisterMetaType<QByteArrayList>();
        QVERIFY(bus.isConnected());
    }

    // Drops the objects and the call log of the test before, so names such as loop0 and sdb1 can
    // be used again and the counts start from zero.
    void init() { QVERIFY(mockCall(QStringLiteral("/org/freedesktop/UDisks2"), QStringLiteral("Reset"), {})); }

    void loopImageIsUnmountedAndDeleted()
    {
        QVERIFY(addLoopImage(QStringLiteral("loop0"), QStringLiteral("/media/ada/Calmport")));
        QVERIFY(UDisksEjector(bus).eject(QStringLiteral("/media/ada/Calmport")));
        const QList<QVariantMap> unmounts = calls(blocks + QStringLiteral("loop0"), QStringLiteral("Unmount"));
        QCOMPARE(unmounts.size(), 1);
        // With this option UDisks2 fails instead of asking the user for a password.
        QCOMPARE(unmounts[0].value(QStringLiteral("auth.no_user_interaction")), QVariant(true));
        QCOMPARE(calls(blocks + QStringLiteral("loop0"), QStringLiteral("Delete")).size(), 1);
    }

    void partitionOfALoopImageDeletesTheLoop()
    {
        auto partition = fileSystem(QStringLiteral("/run/media/ada/Calmport 2"));
        // The mounted partition has no Loop interface of its own. Its Table property is the link
        // to loop1, the object on which Delete has to be called.
        partition.insert(QStringLiteral("org.freedesktop.UDisks2.Partition"), {{QStringLiteral("Table"), path(blocks + QStringLiteral("loop1"))}});
        QVERIFY(addObject(blocks + QStringLiteral("loop1p1"), partition, {QStringLiteral("Filesystem.Unmount")}));
        QVERIFY(addObject(blocks + QStringLiteral("loop1"),
                          {{QStringLiteral("org.freedesktop.UDisks2.Block"), {{QStringLiteral("Drive"), path(QStringLiteral("/"))}}},
                           {QStringLiteral("org.freedesktop.UDisks2.Loop"), {{QStringLiteral("SetupByUID"), 1000u}}}},
                          {QStringLiteral("Loop.Delete")}));
        QVERIFY(UDisksEjector(bus).eject(QStringLiteral("/run/media/ada/Calmport 2")));
        QCOMPARE(calls(blocks + QStringLiteral("loop1p1"), QStringLiteral("Unmount")).size(), 1);
        QCOMPARE(calls(blocks + QStringLiteral("loop1"), QStringLiteral("Delete")).size(), 1);
    }

    void driveIsEjected()
    {
        // This volume names a real drive instead of /, so the call expected after the unmount is
        // Eject on the drive object, not Delete on a loop.
        QVERIFY(addObject(drives + QStringLiteral("Stick"), {{QStringLiteral("org.freedesktop.UDisks2.Drive"), {{QStringLiteral("Ejectable"), true}}}},
                          {QStringLiteral("Drive.Eject")}));
        QVERIFY(addObject(blocks + QStringLiteral("sdb1"), fileSystem(QStringLiteral("/media/ada/Stick"), drives + QStringLiteral("Stick")),
                          {QStringLiteral("Filesystem.Unmount")}));
        QVERIFY(UDisksEjector(bus).eject(QStringLiteral("/media/ada/Stick")));
        QCOMPARE(calls(blocks + QStringLiteral("sdb1"), QStringLiteral("Unmount")).size(), 1);
        QCOMPARE(calls(drives + QStringLiteral("Stick"), QStringLiteral("Eject")).size(), 1);
    }

    void busyVolumeStaysAndNothingElseIsTried()
    {
        QVERIFY(addObject(drives + QStringLiteral("Stick"), {{QStringLiteral("org.freedesktop.UDisks2.Drive"), {{QStringLiteral("Ejectable"), true}}}},
                          {QStringLiteral("Drive.Eject")}));
        QVERIFY(addObject(blocks + QStringLiteral("sdb1"), fileSystem(QStringLiteral("/media/ada/Stick"), drives + QStringLiteral("Stick")), {},
                          {QStringLiteral("Filesystem.Unmount")}));
        QVERIFY(!UDisksEjector(bus).eject(QStringLiteral("/media/ada/Stick")));
        // The mock logs a call even when its code raises, so the refused unmount counts as one.
        // The drive could be ejected, which makes the zero below meaningful.
        QCOMPARE(calls(blocks + QStringLiteral("sdb1"), QStringLiteral("Unmount")).size(), 1);
        QCOMPARE(calls(drives + QStringLiteral("Stick"), QStringLiteral("Eject")).size(), 0);
    }

    void unknownMountPointIsLeftAlone()
    {
        QVERIFY(addLoopImage(QStringLiteral("loop0"), QStringLiteral("/media/ada/Calmport")));
        QVERIFY(!UDisksEjector(bus).eject(QStringLiteral("/media/ada/Other")));
        QVERIFY(calls(blocks + QStringLiteral("loop0"), QStringLiteral("Unmount")).isEmpty());
    }

    // The whole walk: both read-only images of this program go, nothing else does.
    void installedCopyEjectsBothImages()
    {
        QTemporaryDir root;
        const QString running = root.path() + QStringLiteral("/home/ada/Applications/Calmport");
        QVERIFY(writeBundle(running, bundleInfo(QStringLiteral("1.0"))));
        QVERIFY(writeBundle(root.path() + QStringLiteral("/media/ada/Calmport/Calmport"), bundleInfo(QStringLiteral("1.0"))));
        // An older version than the running 1.0, yet its disk must go too: the version plays no
        // part in the match.
        QVERIFY(writeBundle(root.path() + QStringLiteral("/run/media/ada/Calmport 2/Calmport"), bundleInfo(QStringLiteral("0.9"))));
        QVERIFY(writeBundle(root.path() + QStringLiteral("/media/ada/Writable/Calmport"), bundleInfo(QStringLiteral("1.0"))));
        QVERIFY(addLoopImage(QStringLiteral("loop0"), QStringLiteral("/media/ada/Calmport")));
        QVERIFY(addLoopImage(QStringLiteral("loop1"), QStringLiteral("/run/media/ada/Calmport 2")));
        // This volume holds a matching bundle and its mock object would accept the unmount, so
        // only the rw in the table spares it.
        QVERIFY(addLoopImage(QStringLiteral("loop2"), QStringLiteral("/media/ada/Writable")));

        const QByteArray table =
            "97 22 7:0 / /media/ada/Calmport ro,nosuid - iso9660 /dev/loop0 ro\n"
            "98 22 7:1 / /run/media/ada/Calmport\\0402 ro,nosuid - squashfs /dev/loop1 ro\n"
            "99 22 7:2 / /media/ada/Writable rw,nosuid - ext4 /dev/loop2 rw\n";
        UDisksEjector ejector(bus);
        // The bundles are found below the temporary root, while the mock objects carry the bare
        // mount points. The ejector must therefore be given /media/ada/Calmport without the root,
        // or no device would match.
        InstallDisk::ejectIfInstalled(Bundle(running), InstallDisk::parseMountInfo(table), ejector, root.path());

        QCOMPARE(calls(blocks + QStringLiteral("loop0"), QStringLiteral("Delete")).size(), 1);
        QCOMPARE(calls(blocks + QStringLiteral("loop1"), QStringLiteral("Delete")).size(), 1);
        QVERIFY(calls(blocks + QStringLiteral("loop2"), QStringLiteral("Unmount")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(UDisksEjectorTest)
#include "test_udisks_ejector.moc"
