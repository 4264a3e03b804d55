// The installed check and which mounted volumes count as the installation disk.
#include "support/test_bundle.h"

#include "updates/install_disk.h"

#include <QTemporaryDir>
#include <QTest>

using namespace calmport;
using namespace calmport::test;

// Checks the decisions behind ejecting an installation disk without touching a real mount: whether
// a bundle path counts as installed, which folder an executable belongs to, how a kernel mount
// table is read and which volumes get ejected. Slots ending in _data fill the columns that the
// slot of the same name fetches row by row. For ejection, each row builds throwaway bundles under
// a temporary root and passes in an ejector that only records, so the test compares the mount
// points asked for, in order.
Q_DECLARE_METATYPE(QList<calmport::MountedVolume>)

namespace {

// Takes the place of a real ejector. It unmounts nothing, keeps the mount points in call order and
// fails for those listed in refuse.
class RecordingEjector final : public VolumeEjector
{
public:
    bool eject(const QString &mountPoint) override
    {
        // Recorded before the answer is worked out, so a refused mount point still shows up in the
        // list.
        ejected.append(mountPoint);
        return !refuse.contains(mountPoint);
    }
    QStringList ejected;
    QStringList refuse;
};

} // namespace

class InstallDiskTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isInstalled_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<bool>("installed");
        QTest::newRow("system Applications") << "/Applications/Calmport" << true;
        QTest::newRow("Applications in the home folder") << "/home/ada/Applications/Calmport" << true;
        QTest::newRow("trailing slash") << "/home/ada/Applications/Calmport/" << true;
        QTest::newRow("downloads") << "/home/ada/Downloads/Calmport" << false;
        QTest::newRow("desktop") << "/home/ada/Desktop/Calmport" << false;
        // The folder directly above the bundle has to be Applications. Here it is Tools, so the
        // answer is false.
        QTest::newRow("subfolder of Applications") << "/Applications/Tools/Calmport" << false;
        QTest::newRow("case matters") << "/home/ada/applications/Calmport" << false;
        QTest::newRow("straight from the disk") << "/media/ada/Calmport/Calmport" << false;
        QTest::newRow("distribution install") << "/usr" << false;
        QTest::newRow("no bundle") << "" << false;
    }
    void isInstalled()
    {
        QFETCH(QString, bundle);
        QFETCH(bool, installed);
        QCOMPARE(Bundle(bundle).isInstalled(), installed);
    }

    // Two levels come off the path, the program and its bin folder: /usr/bin/calmport gives /usr.
    // Without a bin folder the expected result is an empty string, not the parent folder.
    void folderOfExecutable_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("bundle");
        QTest::newRow("portable install") << "/home/ada/Applications/Calmport/bin/calmport" << "/home/ada/Applications/Calmport";
        QTest::newRow("distribution install") << "/usr/bin/calmport" << "/usr";
        QTest::newRow("not in a bin folder") << "/opt/calmport/calmport" << "";
        QTest::newRow("unknown") << "" << "";
    }
    void folderOfExecutable()
    {
        QFETCH(QString, executable);
        QFETCH(QString, bundle);
        QCOMPARE(Bundle::folderOfExecutable(executable), bundle);
    }

    void runningCopyIsNotInstalled()
    {
        // The test binary lives in the build tree, never directly in an Applications folder.
        QVERIFY(!InstallDisk::isInstalled());
    }

    void parseMountInfo()
    {
        // The rows carry shared:1, master:3 or no optional field before the lone hyphen, so what
        // follows it has no fixed position. The doubled backslash leaves \040 in the data, the
        // kernel's octal escape for a space. The escape ends after three digits, so \0402.0
        // becomes a space followed by 2.0.
        const QByteArray table =
            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "97 22 7:0 / /media/ada/Calmport\\0402.0 ro,nosuid,nodev,relatime shared:50 - iso9660 /dev/loop0 ro,uid=1000\n"
            "98 22 8:17 / /run/media/ada/USB rw,nosuid master:3 - vfat /dev/sdb1 rw\n"
            "99 22 7:1 / /run/media/ada/Image rw,nosuid - squashfs /dev/loop1 ro\n"
            "broken line\n"
            "\n";
        // Image is mounted rw, but the options after its source say ro, and it must count as
        // read-only. The broken and blank lines add no entry, and the table's order is kept.
        const QList<MountedVolume> expected{
            {QStringLiteral("/"), false},
            {QStringLiteral("/media/ada/Calmport 2.0"), true},
            {QStringLiteral("/run/media/ada/USB"), false},
            {QStringLiteral("/run/media/ada/Image"), true},
        };
        QCOMPARE(InstallDisk::parseMountInfo(table), expected);
    }

    void eject_data()
    {
        QTest::addColumn<QString>("running"); // under the temporary folder
        QTest::addColumn<QList<MountedVolume>>("volumes");
        QTest::addColumn<QStringList>("ejected");

        const QString installed = QStringLiteral("/home/ada/Applications/Calmport");
        // Mount points are written without the temporary root, and so are the expected ejections.
        const MountedVolume first{QStringLiteral("/media/ada/Calmport"), true};
        const MountedVolume second{QStringLiteral("/run/media/ada/Calmport 2"), true};
        QTest::newRow("two read-only images")
            << installed << QList<MountedVolume>{first, {QStringLiteral("/"), false}, second}
            << QStringList{first.mountPoint, second.mountPoint};
        // USB here and /mnt/Calmport in the next row do hold a matching bundle, so only the write
        // flag or the location can rule them out.
        QTest::newRow("writable volume") << installed << QList<MountedVolume>{{QStringLiteral("/media/ada/USB"), false}} << QStringList();
        QTest::newRow("outside /media and /run/media") << installed << QList<MountedVolume>{{QStringLiteral("/mnt/Calmport"), true}} << QStringList();
        QTest::newRow("another identifier") << installed << QList<MountedVolume>{{QStringLiteral("/media/ada/Other"), true}} << QStringList();
        QTest::newRow("no copy on the volume") << installed << QList<MountedVolume>{{QStringLiteral("/media/ada/Empty"), true}} << QStringList();
        // The ejector refuses Busy. It is still expected because the attempt is recorded, and
        // second must come after it.
        QTest::newRow("refused ejection does not stop the walk")
            << installed << QList<MountedVolume>{{QStringLiteral("/media/ada/Busy"), true}, second}
            << QStringList{QStringLiteral("/media/ada/Busy"), second.mountPoint};
        // The folder above the running copy is the volume, not Applications, so nothing is
        // ejected, not even the second image, which is not in use.
        QTest::newRow("running from the disk itself") << QStringLiteral("/media/ada/Calmport/Calmport") << QList<MountedVolume>{first, second} << QStringList();
        // This copy does sit in an Applications folder, but its information is an empty object, so
        // there is no identifier to match the volumes against.
        QTest::newRow("running copy without identifier") << QStringLiteral("/opt/Applications/Calmport") << QList<MountedVolume>{first, second} << QStringList();
    }
    void eject()
    {
        QFETCH(QString, running);
        QFETCH(QList<MountedVolume>, volumes);
        QFETCH(QStringList, ejected);

        QTemporaryDir root;
        QVERIFY(writeBundle(root.path() + QStringLiteral("/home/ada/Applications/Calmport"), bundleInfo(QStringLiteral("1.0"))));
        QVERIFY(writeBundle(root.path() + QStringLiteral("/opt/Applications/Calmport"), QJsonObject{}));
        for (const QString &disk : {QStringLiteral("/media/ada/Calmport"), QStringLiteral("/run/media/ada/Calmport 2"), QStringLiteral("/media/ada/USB"),
                                    QStringLiteral("/mnt/Calmport"), QStringLiteral("/media/ada/Busy")})
            QVERIFY(writeBundle(root.path() + disk + QStringLiteral("/Calmport"), bundleInfo(QStringLiteral("1.0"))));
        QVERIFY(writeBundle(root.path() + QStringLiteral("/media/ada/Other/Calmport"), bundleInfo(QStringLiteral("1.0"), QStringLiteral("org.example.Other"))));
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/media/ada/Empty")));

        RecordingEjector ejector;
        ejector.refuse = {QStringLiteral("/media/ada/Busy")};
        // The running bundle's Applications folder decides, not the temporary folder above it.
        Bundle bundle(root.path() + running);
        // The root is passed along so that bundles are looked up below it: the copy on
        // /media/ada/Calmport lies at media/ada/Calmport/Calmport under the root.
        InstallDisk::ejectIfInstalled(bundle, volumes, ejector, root.path());
        QCOMPARE(ejector.ejected, ejected);
    }
};

QTEST_GUILESS_MAIN(InstallDiskTest)
#include "test_install_disk.moc"
