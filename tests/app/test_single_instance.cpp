/*
 * Checks how a second start of the program deals with the instance that already owns its name on
 * the session bus. Most cases build a Running, which holds a real engine, window and bus services,
 * and claim the name for it. They then launch the executable named by CALMPORT_EXECUTABLE or send
 * a bus call. Those calls come back into this process, so its event loop has to turn until the
 * answer is out. The fix counter, the window and the rule states then show what was asked for.
 */
#include "ui/ui_fixture.h"

#include "app/fix_now_call.h"
#include "app/fix_now_report.h"
#include "app/single_instance.h"
#include "core/detach.h"
#include "ui/main_window.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QTest>

using namespace calmport;
using namespace calmport::test;

// Runs on a private session bus. This process plays the running instance; the real program
// is started again beside it.
class TestSingleInstance : public QObject
{
    Q_OBJECT

    struct Running
    {
        // Declared first and so destroyed last: the window and both services below use its engine
        // or context.
        UiFixture fixture;
        std::unique_ptr<MainWindow> window;
        std::unique_ptr<SingleInstance::Service> service;
        std::unique_ptr<FixNowCall::Service> fixNowService;
        // Raised on both routes, the action handler and the FixNowCall service, so 1 means one
        // request, whichever way it came.
        int fixNowCalls = 0;

        Running()
        {
            Engine &engine = fixture.start();
            window = std::make_unique<MainWindow>(fixture.context());
            // The handlers capture this, so a Running has to stay where it was built.
            service = std::make_unique<SingleInstance::Service>(SingleInstance::Handlers{[this] { window->show(); },
                                                                                         [this, &engine] {
                                                                                             ++fixNowCalls;
                                                                                             detach(engine.fixNow());
                                                                                         }});
            fixNowService = std::make_unique<FixNowCall::Service>([this, &engine] {
                ++fixNowCalls;
                return fixNowReport(&engine, &fixture.history());
            });
            // Exports just the slots marked scriptable. Callers find the object by the service
            // name, which each test claims for itself after this constructor.
            QDBusConnection::sessionBus().registerObject(FixNowCall::objectPath, fixNowService.get(), QDBusConnection::ExportScriptableSlots);
        }
        ~Running()
        {
            // The session bus connection outlives this object, so without the release the name
            // would stay owned in the next case, and the one that needs no running instance would
            // fail.
            QDBusConnection bus = QDBusConnection::sessionBus();
            bus.unregisterObject(FixNowCall::objectPath);
            bus.unregisterObject(SingleInstance::objectPath);
            bus.interface()->unregisterService(SingleInstance::serviceName);
        }
    };

    // Starts the program again and waits for it to end, serving calls meanwhile; what it
    // prints goes to `printed`.
    static int startAgain(const QStringList &arguments, QString *printed = nullptr)
    {
        QProcess process;
        // Standard output is kept back only when the caller wants it; errors go to the test's own
        // output either way.
        process.setProcessChannelMode(printed ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
        process.start(qEnvironmentVariable("CALMPORT_EXECUTABLE"), arguments);
        if (!process.waitForStarted())
            return -1;
        // Waiting this way keeps events running. A blocking waitForFinished would leave the
        // child's bus calls unanswered, since the objects that serve them live in this thread.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000))
            return -2;
        if (printed)
            *printed = QString::fromLocal8Bit(process.readAllStandardOutput());
        // The negative results cannot be exit codes of the program, so a failed comparison tells
        // no start (-1), no end within 60 s (-2) and a crash (-3) apart.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
    }

private Q_SLOTS:
    // When this fails, Qt Test skips the other cases.
    void initTestCase() { QVERIFY(QDBusConnection::sessionBus().isConnected()); }

    void theNameHasOneOwner()
    {
        Running running;
        QCOMPARE(SingleInstance::claim(QDBusConnection::sessionBus(), running.service.get()), SingleInstance::Claim::owned);
        // A connection of its own is a separate client to the bus, so one process can play both
        // the owner and the rival.
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
        SingleInstance::Service second({});
        QCOMPARE(SingleInstance::claim(other, &second), SingleInstance::Claim::taken);
        QDBusConnection::disconnectFromBus(QStringLiteral("other"));
    }

    void aSecondStartShowsTheRunningWindowAndEnds()
    {
        Running running;
        QCOMPARE(SingleInstance::claim(QDBusConnection::sessionBus(), running.service.get()), SingleInstance::Claim::owned);
        // There is no view before the first show, so the one found below comes from the second
        // start.
        QVERIFY(!running.window->view());
        QCOMPARE(startAgain({}), 0);
        QVERIFY(running.window->view() && running.window->view()->isVisible());
        QCOMPARE(running.fixNowCalls, 0);
    }

    // `--fix-now` prints one line: what the running instance did, or that none runs.
    void fixNowAsksTheRunningInstance_data()
    {
        QTest::addColumn<bool>("detected");
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing detected") << false
                                          << QStringLiteral("Nothing was detected, so the sound output was re-selected: Fix crackling or "
                                                            "missing sound: OK - done\n");
        QTest::newRow("a problem detected") << true << QStringLiteral("Fixed what was detected: Headphones stuck in low quality: OK - done\n");
    }

    void fixNowAsksTheRunningInstance()
    {
        QFETCH(bool, detected);
        Running running;
        QCOMPARE(SingleInstance::claim(QDBusConnection::sessionBus(), running.service.get()), SingleInstance::Claim::owned);
        TestRule::State &stuck = running.fixture.base.stuck->state();
        stuck.detected = detected;
        stuck.leftAlone = true; // only the press fixes it
        // The fix clears its own detection, as a repair that worked would.
        stuck.effect = [&stuck] { stuck.detected = false; };
        QString printed;
        QCOMPARE(startAgain({QStringLiteral("--fix-now")}, &printed), 0);
        QTEST(printed, "line");
        QCOMPARE(running.fixNowCalls, 1);
        // With detected false the fallback runs once and the stuck rule not at all; with true it
        // is the other way round.
        QCOMPARE(running.fixture.base.reselect->state().fixCalls, detected ? 0 : 1);
        QCOMPARE(stuck.fixCalls, detected ? 1 : 0);
        QVERIFY(!running.window->view());
    }

    void fixNowWithoutARunningInstanceStartsNothing()
    {
        QString printed;
        QCOMPARE(startAgain({QStringLiteral("--fix-now")}, &printed), 1);
        QCOMPARE(printed, QStringLiteral("No Calmport is running: start it first.\n"));
        // The child has ended by now, so a registered name would mean that something was left
        // running as the instance.
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(SingleInstance::serviceName));
    }

    void unknownActionsAreRefused()
    {
        Running running;
        QCOMPARE(SingleInstance::claim(QDBusConnection::sessionBus(), running.service.get()), SingleInstance::Claim::owned);
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller"));
        QDBusMessage call = QDBusMessage::createMethodCall(SingleInstance::serviceName, SingleInstance::objectPath, SingleInstance::interfaceName,
                                                           QStringLiteral("ActivateAction"));
        call << QStringLiteral("quit") << QVariantList() << QVariantMap();
        // Asynchronous because the service answering is in this same thread, which a blocking call
        // would hold up.
        QDBusPendingCall pending = other.asyncCall(call, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(pending.isFinished(), calmport::test::eventBoundMs);
        QVERIFY(pending.isError());
        // A timeout is an error too; the type shows that the call was answered with a refusal.
        QCOMPARE(pending.error().type(), QDBusError::InvalidArgs);
        QCOMPARE(running.fixNowCalls, 0);
        QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
    }
};

QTEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
