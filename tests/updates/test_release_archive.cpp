// The release the packaging script publishes, installed by the updater from a local web host.
#include "support/https_test_server.h"
#include "support/test_bundle.h"

#include "app/single_instance.h"
#include "updates/updater.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace calmport;
using namespace calmport::test;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The processes running `program`.
QList<qint64> processesOf(const QString &program)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isProcess = false;
        const qint64 pid = entry.toLongLong(&isProcess);
        if (isProcess && QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")) == program)
            found.append(pid);
    }
    return found;
}

// The connections waiting for the program's bus name, the owner first.
QStringList nameQueue()
{
    const QDBusReply<QStringList> reply = QDBusConnection::sessionBus().interface()->call(QStringLiteral("ListQueuedOwners"), SingleInstance::serviceName);
    return reply.isValid() ? reply.value() : QStringList();
}

} // namespace

class ReleaseArchiveTest : public QObject
{
    Q_OBJECT

    HttpsTestServer server;
    QTemporaryDir dir;
    QString site;
    QString executable;
    Bundle built{QString()};

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.start());
        QVERIFY(dir.isValid());
        executable = qEnvironmentVariable("CALMPORT_EXECUTABLE");
        QVERIFY2(QFile::exists(executable), "CALMPORT_EXECUTABLE names the built program");
        const QString info = qEnvironmentVariable("CALMPORT_BINARY_DIR") + QStringLiteral("/Info.json");
        built = Bundle(QFileInfo(info).path());
        QVERIFY(built.shortVersion().has_value());

        // The same script a release runs, pointed at the test server instead of the product's host.
        site = dir.path() + QStringLiteral("/site");
        QProcess script;
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        script.start(qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QStringLiteral("/scripts/bundle-archive.sh"),
                     {executable, info, site, server.url(QStringLiteral("/")).toString()});
        QVERIFY(script.waitForFinished(60000));
        QCOMPARE(script.exitCode(), 0);
        const QString archive = QString::fromLocal8Bit(script.readAllStandardOutput()).trimmed();
        QCOMPARE(QFileInfo(archive).fileName(), QStringLiteral("Calmport-%1.tar.gz").arg(*built.shortVersion()));

        for (const QString &name : QDir(site).entryList(QDir::Files))
            server.put(QLatin1Char('/') + name, readAll(site + QLatin1Char('/') + name));
    }

    void feedAnnouncesTheArchive()
    {
        const QJsonObject feed = QJsonDocument::fromJson(readAll(site + QStringLiteral("/version.json"))).object();
        QCOMPARE(feed.value(QStringLiteral("version")).toString(), *built.shortVersion());
        QCOMPARE(feed.value(QStringLiteral("url")).toString(),
                 server.url(QStringLiteral("/Calmport-%1.tar.gz").arg(*built.shortVersion())).toString());
    }

    void installsOverAnOlderCopy()
    {
        const QString bundlePath = dir.path() + QStringLiteral("/Applications/Calmport");
        QVERIFY(writeBundle(bundlePath, bundleInfo(QStringLiteral("0.9"), *built.identifier()), "#!/bin/sh\necho old\n"));

        UpdaterOptions options;
        options.workRoot = dir.path();
        Updater updater(Bundle(bundlePath), server.webHost(), options);
        const auto release = updater.availableRelease();
        QVERIFY(release.has_value());
        QCOMPARE(release->version, *built.shortVersion());
        QCOMPARE(updater.tryInstall(*release), std::nullopt);

        const Bundle installed(bundlePath);
        QCOMPARE(installed.shortVersion(), built.shortVersion());
        QCOMPARE(installed.buildVersion(), built.buildVersion());
        QVERIFY(readAll(installed.executable()) == readAll(executable));
        QCOMPARE(folderEntries(dir.path() + QStringLiteral("/Applications")), QStringList{QStringLiteral("Calmport")});

        // The swapped-in program runs and is the release.
        QProcess program;
        program.start(installed.executable(), {QStringLiteral("--version")});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardOutput()).trimmed(), QStringLiteral("calmport %1").arg(*built.shortVersion()));

        // Now it is current: the same feed offers nothing more.
        Updater current(installed, server.webHost(), options);
        QCOMPARE(current.availableRelease(), std::nullopt);
    }

    // The update as the user lives it: this process plays the running copy (it holds the bus
    // name), installs the release over its bundle and relaunches, and the real program comes
    // back as the one running copy. An old copy slow to let go of the name is waited for.
    void relaunchedCopyTakesOver_data()
    {
        QTest::addColumn<bool>("slowToLetGo");
        QTest::newRow("old copy lets go first") << false;
        QTest::newRow("old copy slow to let go") << true;
    }
    void relaunchedCopyTakesOver()
    {
        QFETCH(bool, slowToLetGo);
        // The relaunched program inherits this; it runs on the harness's X server.
        qputenv("QT_QPA_PLATFORM", "xcb");
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        SingleInstance::Service running({});
        QCOMPARE(SingleInstance::claim(bus, &running), SingleInstance::Claim::owned);

        const QString bundlePath = dir.path() + QStringLiteral("/relaunch-%1/Applications/Calmport").arg(int(slowToLetGo));
        QVERIFY(writeBundle(bundlePath, bundleInfo(QStringLiteral("0.9"), *built.identifier()), "#!/bin/sh\necho old\n"));
        UpdaterOptions options;
        options.workRoot = dir.path();
        int quits = 0;
        options.quit = [&quits] { ++quits; };
        Updater updater(Bundle(bundlePath), server.webHost(), options);
        if (!slowToLetGo)
            updater.setBeforeRelaunch([bus] { SingleInstance::release(bus); });
        const auto release = updater.availableRelease();
        QVERIFY(release.has_value());
        QCOMPARE(updater.tryInstall(*release), std::nullopt);
        updater.relaunch();
        QCOMPARE(quits, 1);

        const QString program = Bundle(bundlePath).executable();
        if (slowToLetGo) {
            // The new copy queues behind this one instead of handing over to it and ending.
            QTRY_COMPARE_WITH_TIMEOUT(nameQueue().size(), 2, 30000);
            SingleInstance::release(bus);
        }
        QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(SingleInstance::serviceName), 30000);
        const QList<qint64> copies = processesOf(program);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(qint64(bus.interface()->servicePid(SingleInstance::serviceName).value()), copies.first());
        ::kill(pid_t(copies.first()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(program).isEmpty() && !bus.interface()->isServiceRegistered(SingleInstance::serviceName), 15000);
    }
};

QTEST_GUILESS_MAIN(ReleaseArchiveTest)
#include "test_release_archive.moc"
