#include "app_process.h"

#include "core/settings.h"
#include "core/settings_keys.h"
#include "ui/ui_fixture.h"
#include "support/event_bound.h"

#include <QElapsedTimer>
#include <QTest>

using namespace calmport;
using namespace calmport::test;

namespace {

const QString waitingLine = QStringLiteral("main window: waiting");

QProcess *startTrayer(QObject *parent)
{
    auto *tray = new QProcess(parent);
    tray->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                                           QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                                           QStringLiteral("200"), QStringLiteral("--height"), QStringLiteral("32")});
    return tray;
}

void stop(QProcess *process)
{
    process->terminate();
    QVERIFY(process->waitForFinished(10000));
    delete process;
}

// The program is gone: its name on the bus is free for the next one.
bool gone()
{
    return QTest::qWaitFor([] { return !nameOwned(); }, calmport::test::eventBoundMs);
}

} // namespace

// The real program under Xvfb with no tray host at launch.
class TestAppWithoutTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(gone());
        Settings settings(Settings::defaultPath());
        settings.setBool(SettingsKeys::didShowMainWindowOnce, true);
        settings.setBool(SettingsKeys::didFinishWelcome, true);
        settings.setBool(SettingsKeys::didShowWindowAtLoginWithoutTray, false);
    }

    // It waits a while for a tray host that starts late, then opens the window, which says why
    // there is no icon and has Quit, the one way out left.
    void withoutATrayTheWindowOpensAndQuits()
    {
        Instance instance;
        QTRY_VERIFY_WITH_TIMEOUT(nameOwned(), calmport::test::eventBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), 40000);
        QTRY_VERIFY_WITH_TIMEOUT(instance.logged(QStringLiteral("main window: shown: no tray host 8 s after the launch")), calmport::test::eventBoundMs); // the line may come after the window
        const QString window = shownMainWindow();
        QTest::qWait(500); // drawn
        QVERIFY(saveScreenshot(x11Screen().copy(windowGeometry(window)), QStringLiteral("no-tray-window")));

        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                                                               QStringLiteral("key"), QStringLiteral("ctrl+q")}),
                 0);
        QVERIFY(instance.finished(15000));
        QCOMPARE(instance.exitCode(), 0);
    }

    // The first launch welcomes at once; a copy built from source, like the package, says that
    // it sends no usage data.
    void theFirstLaunchWelcomes()
    {
        Settings settings(Settings::defaultPath());
        settings.setBool(SettingsKeys::didShowMainWindowOnce, false);
        settings.setBool(SettingsKeys::didFinishWelcome, false);
        Instance instance;
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), calmport::test::eventBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(instance.logged(QStringLiteral("main window: shown, the first launch")), calmport::test::eventBoundMs); // the line may come after the window
        QTest::qWait(500); // drawn
        QVERIFY(saveScreenshot(x11Screen().copy(windowGeometry(shownMainWindow())), QStringLiteral("no-tray-welcome-source-build")));
    }

    // A login start without a tray brings the window forward the first time only; starting the
    // program again by hand opens it.
    void aLoginStartShowsTheWindowOnce()
    {
        {
            Instance first({QStringLiteral("--autostart")});
            QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), 40000);
            QTRY_VERIFY_WITH_TIMEOUT(first.logged(QStringLiteral("main window: shown: no tray host 8 s after the first login start without one")), calmport::test::eventBoundMs); // the line may come after the window
        }
        QVERIFY(gone());
        Instance second({QStringLiteral("--autostart")});
        QTRY_VERIFY_WITH_TIMEOUT(second.logged(QStringLiteral("main window: not shown: no tray host after a login start")), 40000);
        QVERIFY(!mainWindowShown());

        Instance again;
        QVERIFY(again.finished(15000));
        QCOMPARE(again.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), calmport::test::eventBoundMs);
        QVERIFY(second.running());
    }

    // A tray that starts after the program gets the icon, and gets it again when it restarts.
    void aLateTrayGetsTheIconAndNoWindowOpens()
    {
        Instance instance;
        QTRY_VERIFY_WITH_TIMEOUT(instance.logged(waitingLine), calmport::test::eventBoundMs);
        QVERIFY(instance.logged(QStringLiteral("tray icon: not made yet")));
        for (const char *round : {"first tray", "restarted tray"}) {
            QElapsedTimer took;
            took.start();
            QProcess *tray = startTrayer(this);
            QVERIFY(tray->waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(iconEmbedded(), calmport::test::eventBoundMs);
            qInfo("%s: the icon embedded %lld ms after trayer started", round, took.elapsed());
            QTest::qWait(500); // drawn
            if (QLatin1String(round) == QLatin1String("first tray"))
                QVERIFY(saveScreenshot(x11Screen().copy(QRect(1280 - 200, 0, 200, 32)), QStringLiteral("trayer-late-icon")));
            QVERIFY(!mainWindowShown());
            stop(tray);
            QTRY_VERIFY_WITH_TIMEOUT(!iconEmbedded(), calmport::test::eventBoundMs);
        }
        QVERIFY(instance.logged(QRegularExpression(QStringLiteral("tray icon: made as an XEmbed icon, in the XEmbed tray of window 0x[0-9a-f]+ \\(trayer\\)"))));
        QVERIFY(instance.logged(QStringLiteral("tray icon: the host is back")));
        QVERIFY(instance.running());
    }
};

QTEST_MAIN(TestAppWithoutTray)
#include "test_app_without_tray.moc"
