#include "app_process.h"

#include "core/settings.h"
#include "core/settings_keys.h"
#include "support/event_bound.h"

#include <QFile>
#include <QTest>

using namespace calmport;
using namespace calmport::test;

namespace {

// The files mapped into a process, one per line of /proc/PID/maps that names one.
QStringList mappedFiles(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0)
            files.append(QString::fromLocal8Bit(line.mid(slash)));
    }
    files.removeDuplicates();
    return files;
}

} // namespace

// The real program as built from source, under Xvfb with a tray host, while the simulated
// BlueZ keeps its first answer back for a minute.
class TestAppStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { Settings(Settings::defaultPath()).setBool(SettingsKeys::didShowMainWindowOnce, true); }

    void theIconDoesNotWaitForBlueZ()
    {
        Instance instance;
        QTRY_VERIFY_WITH_TIMEOUT(nameOwned() && iconEmbedded(), 30000);
        QVERIFY(instance.running());
    }

    // A copy that neither updates itself nor sends usage events carries no network code.
    void aCopyBuiltFromSourceMapsNoNetworkCode()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!nameOwned(), calmport::test::eventBoundMs);
        Instance instance;
        QTRY_VERIFY_WITH_TIMEOUT(nameOwned() && iconEmbedded(), 30000);
        // A second start's request is served from the event loop, after the start-up work.
        Instance again;
        QVERIFY(again.finished(15000));
        QCOMPARE(again.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), calmport::test::eventBoundMs);

        const QStringList mapped = mappedFiles(instance.pid());
        const auto maps = [&mapped](const QString &library) {
            return std::any_of(mapped.cbegin(), mapped.cend(), [&library](const QString &file) { return file.contains(library); });
        };
        QVERIFY2(maps(QStringLiteral("/libQt6Widgets.so")), qPrintable(mapped.join(u'\n')));
        for (const QString &library : {QStringLiteral("/libQt6Network.so"), QStringLiteral("/libssl.so"), QStringLiteral("/libcrypto.so"),
                                       QStringLiteral("/libgssapi_krb5.so"), QStringLiteral("/libkrb5.so"),
                                       QStringLiteral("/libqopensslbackend.so"), QStringLiteral("/libcalmport-web.so")})
            QVERIFY2(!maps(library), qPrintable(library));
        QVERIFY(instance.running());
    }
};

QTEST_MAIN(TestAppStart)
#include "test_app_start.moc"
