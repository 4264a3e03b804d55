#include "app_process.h"

#include "core/settings.h"
#include "core/settings_keys.h"
#include "ui/sway_desktop.h"
#include "ui/ui_fixture.h"

#include <QElapsedTimer>
#include <QTest>

#include <csignal>

using namespace calmport;
using namespace calmport::test;

namespace {

// Where waybar's tray shows its items: the right end of the 30 pixel bar.
const QRect trayArea(1280 - 160, 0, 160, 30);

bool watcherRuns()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

bool hasItemOf(qint64 pid)
{
    return !itemOf(pid).isEmpty();
}

// A property of the item, as the host reads it.
QVariant itemProperty(const QString &item, const QString &name)
{
    const qsizetype slash = item.indexOf(u'/');
    QDBusMessage call = QDBusMessage::createMethodCall(item.left(slash), item.mid(slash), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierItem") << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// Something besides the bar's own colour shows in the tray.
bool trayShowsAnItem()
{
    const QImage tray = desktop().copy(trayArea);
    for (int y = 0; y < tray.height(); ++y)
        for (int x = 0; x < tray.width(); ++x)
            if ((tray.pixel(x, y) & RGB_MASK) != qRgb(0x22, 0x22, 0x22))
                return true;
    return false;
}

} // namespace

// The real program on sway, with waybar's tray started after it: the login where the
// program's autostart wins the race with the bar.
class TestAppTraySway : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aBarStartedLaterGetsTheIcon()
    {
        Settings settings(Settings::defaultPath());
        settings.setBool(SettingsKeys::didShowMainWindowOnce, true);
        settings.setBool(SettingsKeys::didFinishWelcome, true);
        QCOMPARE(::kill(qEnvironmentVariableIntValue("CALMPORT_WAYBAR_PID"), SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!watcherRuns(), calmport::test::eventBoundMs);

        Instance instance({}, QStringLiteral("wayland"));
        QTRY_VERIFY_WITH_TIMEOUT(instance.logged(QStringLiteral("tray icon: not made yet")), calmport::test::eventBoundMs);
        // The bar comes 8 s later, once the program has opened its window for want of a tray.
        QTRY_VERIFY_WITH_TIMEOUT(instance.logged(QStringLiteral("main window: shown: no tray host 8 s after the launch")), 40000);
        for (const char *round : {"bar started after the program", "bar restarted"}) {
            QElapsedTimer took;
            took.start();
            QProcess bar;
            bar.start(qEnvironmentVariable("CALMPORT_WAYBAR_START"));
            QVERIFY(bar.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(hasItemOf(instance.pid()), calmport::test::eventBoundMs);
            qInfo("%s: the icon registered with waybar's watcher %lld ms after the bar started: %s", round, took.elapsed(),
                  qPrintable(registeredItems().join(u' ')));
            QTRY_VERIFY_WITH_TIMEOUT(trayShowsAnItem(), calmport::test::eventBoundMs);
            // The name hosts show in their lists of items.
            QCOMPARE(itemProperty(itemOf(instance.pid()), QStringLiteral("Title")).toString(), QStringLiteral("Calmport"));
            // The program saw the host come too: its window no longer says there is no tray.
            // ... and names it: waybar's own watcher.
            QTRY_VERIFY_WITH_TIMEOUT(instance.logged(QRegularExpression(
                                         (QLatin1String(round) == QLatin1String("bar restarted") ? QStringLiteral("tray icon: the host is back; .*: ")
                                                                                                : QStringLiteral("tray icon: made as a StatusNotifierItem, with "))
                                         + QStringLiteral("the StatusNotifierWatcher :[0-9.]+ \\(waybar\\)"))),
                                     15000);
            if (QLatin1String(round) == QLatin1String("bar started after the program"))
                QVERIFY(saveScreenshot(desktop().copy(QRect(0, 0, 1280, 30)), QStringLiteral("sway-late-bar")));
            bar.terminate();
            QVERIFY(bar.waitForFinished(10000));
            QTRY_VERIFY_WITH_TIMEOUT(!watcherRuns(), calmport::test::eventBoundMs);
        }
        QVERIFY(instance.running());
    }
};

QTEST_MAIN(TestAppTraySway)
#include "test_app_tray_sway.moc"
