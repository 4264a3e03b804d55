/*
 * Starts the built program as a child process and judges it by its windows, tray icon, bus name,
 * output and exit code. The cases share one settings file and one session bus, so each launch case
 * first waits until the bus name of an earlier copy is free. Qt Test runs the slots in the order
 * of declaration, and the first launch case has to come first: it needs a settings file that does
 * not exist yet, and the next case writes one.
 */
#include "core/settings.h"
#include "core/settings_keys.h"

#include "app_process.h"
#include "support/event_bound.h"

#include <QFile>
#include <QTest>

using namespace calmport;
using namespace calmport::test;


// The real program under Xvfb with a tray host and a private session bus.
class TestAppLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstLaunchOpensTheWindowOnceThenAStartAgainShowsIt()
    {
        const QString store = Settings::defaultPath();
        QVERIFY(!QFile::exists(store));
        {
            // The block's end terminates this copy through Instance's destructor, and the settings
            // file it wrote stays for the next start.
            Instance first;
            QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), calmport::test::eventBoundMs);
            QVERIFY(Settings(store).boolValue(SettingsKeys::didShowMainWindowOnce));
        }
        // While the name is still owned, the next copy would hand over to the old one and exit.
        QTRY_VERIFY_WITH_TIMEOUT(!nameOwned(), calmport::test::eventBoundMs);

        Instance second;
        QTRY_VERIFY_WITH_TIMEOUT(nameOwned() && iconEmbedded(), calmport::test::eventBoundMs);
        // Checked only once the icon is up, so that a window missing merely because the program is
        // still starting does not pass.
        QVERIFY(!mainWindowShown());

        Instance third;
        QVERIFY(third.finished(30000));
        QCOMPARE(third.exitCode(), 0);
        QCOMPARE(third.printed(), QStringLiteral("Calmport is already running: its window is opened.\n"));
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), calmport::test::eventBoundMs);
        QVERIFY(second.running());
    }

    // Two copies started at the same moment: one stays, and the other's request opens its
    // window even when it comes before the running copy has made its windows.
    void twoStartsAtOnceLeaveOneWithItsWindow()
    {
        // With the flag set no copy opens its window by itself, so the window seen below comes
        // from the other copy's request.
        Settings(Settings::defaultPath()).setBool(SettingsKeys::didShowMainWindowOnce, true);
        QTRY_VERIFY(!nameOwned());
        Instance one;
        Instance other;
        QVERIFY(QTest::qWaitFor([&] { return one.ended() || other.ended(); }, 30000));
        // Either copy may win the race, so the roles are given out only after one has ended.
        Instance &ended = one.ended() ? one : other;
        Instance &staying = one.ended() ? other : one;
        QCOMPARE(ended.exitCode(), 0);
        // Retried because the output is collected by a slot, which may run after the exit is
        // noticed.
        QTRY_COMPARE_WITH_TIMEOUT(ended.printed(), QStringLiteral("Calmport is already running: its window is opened.\n"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), 30000);
        QVERIFY(staying.running());
    }

    void helpAndVersionNeedNoDisplay_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("--version") << QStringLiteral("--version") << QStringLiteral("calmport " CALMPORT_VERSION "\n");
        QTest::newRow("-v") << QStringLiteral("-v") << QStringLiteral("calmport " CALMPORT_VERSION "\n");
        // The output only has to contain the expected text, so one option's name is enough to
        // recognise the help.
        QTest::newRow("--help") << QStringLiteral("--help") << QStringLiteral("--fix-now");
    }

    void helpAndVersionNeedNoDisplay()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child gets neither a display nor a platform name from the test's environment, so it
        // must answer without them.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(environment);
        process.start(qEnvironmentVariable("CALMPORT_EXECUTABLE"), {option});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(QString::fromLocal8Bit(process.readAllStandardOutput()).contains(expected));
    }

    void mistakesAreReported_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::newRow("unknown option") << QStringLiteral("--bogus");
        QTest::newRow("stray argument") << QStringLiteral("extra");
    }

    void mistakesAreReported()
    {
        QFETCH(QString, argument);
        QProcess process;
        process.start(qEnvironmentVariable("CALMPORT_EXECUTABLE"), {argument});
        QVERIFY(process.waitForFinished(10000));
        // Comes before the exit code, which means nothing after a crash.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(!QString::fromLocal8Bit(process.readAllStandardError()).isEmpty());
    }
};

QTEST_MAIN(TestAppLaunch)
#include "test_app_launch.moc"
