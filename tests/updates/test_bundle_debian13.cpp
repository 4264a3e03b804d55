// The published archive unpacked on a minimal Debian 13 without libopengl0 (the root of
// scripts/trixie-root.sh): it must start there on its own Qt. The sandbox, which holds the
// unpacked bundle, its home and its session bus, is bound into the root at its own path.
#include "app/single_instance.h"
#include "core/settings.h"
#include "core/settings_keys.h"
#include "updates/bundle.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QTest>

using namespace calmport;

namespace {

QString sourceFile(const QString &path)
{
    return qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QLatin1Char('/') + path;
}

} // namespace

class BundleDebian13 : public QObject
{
    Q_OBJECT

    QString root;
    QString sandbox = qEnvironmentVariable("CALMPORT_SANDBOX");
    QString bundlePath;
    QString version;

    // A process that runs `arguments` inside the root, with nothing pointing the loader or Qt
    // at the host's libraries.
    void startInRoot(QProcess &process, const QStringList &arguments) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &name : {QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("LD_PRELOAD"), QStringLiteral("QT_PLUGIN_PATH"),
                                    QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH")})
            environment.remove(name);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(sourceFile(QStringLiteral("scripts/in-root.sh")),
                      QStringList{root, QStringLiteral("--bind"), sandbox, QStringLiteral("--")} + arguments);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(!sandbox.isEmpty());
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        make.start(sourceFile(QStringLiteral("scripts/trixie-root.sh")), {QStringLiteral("runtime")});
        QVERIFY(make.waitForFinished(1800000));
        QCOMPARE(make.exitCode(), 0);
        root = QString::fromLocal8Bit(make.readAllStandardOutput()).trimmed();

        // The point of this root: no vendor-neutral OpenGL library.
        QProcess query;
        startInRoot(query, {QStringLiteral("dpkg-query"), QStringLiteral("-W"), QStringLiteral("-f=${Status}"), QStringLiteral("libopengl0")});
        QVERIFY(query.waitForFinished(60000));
        QVERIFY2(!query.readAllStandardOutput().contains("ok installed"), "libopengl0 is installed in the Debian 13 root");

        const QString site = sandbox + QStringLiteral("/site");
        QProcess script;
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        script.start(sourceFile(QStringLiteral("scripts/bundle-archive.sh")),
                     {qEnvironmentVariable("CALMPORT_BINARY_DIR"), site, QStringLiteral("https://localhost/")});
        QVERIFY(script.waitForFinished(480000));
        QCOMPARE(script.exitCode(), 0);
        const QString archive = QString::fromLocal8Bit(script.readAllStandardOutput()).trimmed();

        const QString unpacked = sandbox + QStringLiteral("/unpacked");
        QVERIFY(QDir().mkpath(unpacked));
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), archive, QStringLiteral("-C"), unpacked});
        QVERIFY(tar.waitForFinished(120000));
        QCOMPARE(tar.exitCode(), 0);
        bundlePath = unpacked + QStringLiteral("/Calmport");
        const auto shortVersion = Bundle(bundlePath).shortVersion();
        QVERIFY(shortVersion.has_value());
        version = *shortVersion;
        // No usage events from a test.
        Settings(Settings::defaultPath()).setBool(SettingsKeys::telemetryEnabled, false);
    }

    void versionRuns()
    {
        QProcess program;
        startInRoot(program, {bundlePath + QStringLiteral("/bin/calmport"), QStringLiteral("--version")});
        QVERIFY(program.waitForFinished(60000));
        const QByteArray errors = program.readAllStandardError();
        QVERIFY2(program.exitCode() == 0, errors.constData());
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardOutput()).trimmed(), QStringLiteral("calmport %1").arg(version));
    }

    void startsAndStops()
    {
        // A real start: it owns its name on the session bus until it is told to stop.
        QProcess running;
        running.setProcessChannelMode(QProcess::ForwardedChannels);
        startInRoot(running, {bundlePath + QStringLiteral("/bin/calmport")});
        QVERIFY(running.waitForStarted());
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(SingleInstance::serviceName) || running.state() != QProcess::Running, 60000);
        QVERIFY2(running.state() == QProcess::Running, "the bundle stopped at its start");
        QVERIFY(bus->isServiceRegistered(SingleInstance::serviceName));
        running.terminate();
        QVERIFY(running.waitForFinished(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!bus->isServiceRegistered(SingleInstance::serviceName), 60000);
    }
};

QTEST_GUILESS_MAIN(BundleDebian13)
#include "test_bundle_debian13.moc"
