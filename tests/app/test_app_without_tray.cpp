/*
 * Launches the real program twice in a session that has no tray host and watches it from outside
 * through the bus name, the main window and the embedded icon. One case leaves the tray missing
 * until the window opens, the other starts trayer during the wait and expects the icon instead.
 * Both store didShowMainWindowOnce before the launch, because the program reads its settings from
 * the same default path.
 */
#include "app_process.h"

#include "core/settings.h"
#include "core/settings_keys.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;

// The real program under Xvfb with no tray host at launch.
class TestAppWithoutTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutATrayTheWindowOpens()
    {
        Settings(Settings::defaultPath()).setBool(SettingsKeys::didShowMainWindowOnce, true);
        Instance instance;
        QTRY_VERIFY_WITH_TIMEOUT(nameOwned(), 15000);
        // It waits a while for a tray host that starts late, then opens the window.
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), 40000);
        QVERIFY(instance.running());
    }

    void aLateTrayGetsTheIconAndNoWindowOpens()
    {
        // A name still held from an earlier launch would satisfy the check after the start below.
        QTRY_VERIFY_WITH_TIMEOUT(!nameOwned(), 10000);
        Settings(Settings::defaultPath()).setBool(SettingsKeys::didShowMainWindowOnce, true);
        Instance instance;
        QTRY_VERIFY_WITH_TIMEOUT(nameOwned(), 15000);
        QProcess tray;
        tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                                              QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                                              QStringLiteral("200"), QStringLiteral("--height"), QStringLiteral("32")});
        QVERIFY(tray.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(iconEmbedded(), 15000);
        QVERIFY(!mainWindowShown());
        QVERIFY(instance.running());
        tray.terminate();
        QVERIFY(tray.waitForFinished(10000));
    }
};

QTEST_MAIN(TestAppWithoutTray)
#include "test_app_without_tray.moc"
