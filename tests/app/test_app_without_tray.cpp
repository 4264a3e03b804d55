#include "app_process.h"

#include "engine/settings.h"
#include "engine/settings_keys.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;

// The real program under Xvfb with no tray host at all.
class TestAppWithoutTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theWindowOpensAtEveryLaunch()
    {
        Settings(Settings::defaultPath()).setBool(SettingsKeys::didShowMainWindowOnce, true);
        Instance instance;
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), 15000);
        QVERIFY(instance.running());
    }
};

QTEST_MAIN(TestAppWithoutTray)
#include "test_app_without_tray.moc"
