// The release the packaging script publishes, installed by the updater from a local web host.
#include "support/https_test_server.h"
#include "support/test_bundle.h"

#include "updates/updater.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace calmport;
using namespace calmport::test;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
};

QTEST_GUILESS_MAIN(ReleaseArchiveTest)
#include "test_release_archive.moc"
