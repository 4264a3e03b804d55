#include "ui/ui_fixture.h"

#include "app/single_instance.h"
#include "core/detach.h"
#include "ui/main_window.h"
#include "support/event_bound.h"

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
        UiFixture fixture;
        std::unique_ptr<MainWindow> window;
        std::unique_ptr<SingleInstance::Service> service;
        int fixNowCalls = 0;

        Running()
        {
            Engine &engine = fixture.start();
            window = std::make_unique<MainWindow>(fixture.context());
            service = std::make_unique<SingleInstance::Service>(SingleInstance::Handlers{[this] { window->show(); },
                                                                                         [this, &engine] {
                                                                                             ++fixNowCalls;
                                                                                             detach(engine.fixNow());
                                                                                         }});
        }
        ~Running()
        {
            QDBusConnection bus = QDBusConnection::sessionBus();
            bus.unregisterObject(SingleInstance::objectPath);
            bus.interface()->unregisterService(SingleInstance::serviceName);
        }
    };

    // Starts the program again and waits for it to end, serving calls meanwhile.
    static int startAgain(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(qEnvironmentVariable("CALMPORT_EXECUTABLE"), arguments);
        if (!process.waitForStarted())
            return -1;
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, calmport::test::eventBoundMs))
            return -2;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(QDBusConnection::sessionBus().isConnected()); }

    void theNameHasOneOwner()
    {
        Running running;
        QCOMPARE(SingleInstance::claim(QDBusConnection::sessionBus(), running.service.get()), SingleInstance::Claim::owned);
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
        SingleInstance::Service second({});
        QCOMPARE(SingleInstance::claim(other, &second), SingleInstance::Claim::taken);
        QDBusConnection::disconnectFromBus(QStringLiteral("other"));
    }

    void aSecondStartShowsTheRunningWindowAndEnds()
    {
        Running running;
        QCOMPARE(SingleInstance::claim(QDBusConnection::sessionBus(), running.service.get()), SingleInstance::Claim::owned);
        QVERIFY(!running.window->view());
        QCOMPARE(startAgain({}), 0);
        QVERIFY(running.window->view() && running.window->view()->isVisible());
        QCOMPARE(running.fixNowCalls, 0);
    }

    void fixNowAsksTheRunningInstance()
    {
        Running running;
        QCOMPARE(SingleInstance::claim(QDBusConnection::sessionBus(), running.service.get()), SingleInstance::Claim::owned);
        QCOMPARE(startAgain({QStringLiteral("--fix-now")}), 0);
        QCOMPARE(running.fixNowCalls, 1);
        // Nothing detected: Fix now re-selects the output, once.
        QTRY_COMPARE_WITH_TIMEOUT(running.fixture.base.reselect->state().fixCalls, 1, calmport::test::eventBoundMs);
        QVERIFY(!running.window->view());
    }

    void unknownActionsAreRefused()
    {
        Running running;
        QCOMPARE(SingleInstance::claim(QDBusConnection::sessionBus(), running.service.get()), SingleInstance::Claim::owned);
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller"));
        QDBusMessage call = QDBusMessage::createMethodCall(SingleInstance::serviceName, SingleInstance::objectPath, SingleInstance::interfaceName,
                                                           QStringLiteral("ActivateAction"));
        call << QStringLiteral("quit") << QVariantList() << QVariantMap();
        QDBusPendingCall pending = other.asyncCall(call, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(pending.isFinished(), calmport::test::eventBoundMs);
        QVERIFY(pending.isError());
        QCOMPARE(pending.error().type(), QDBusError::InvalidArgs);
        QCOMPARE(running.fixNowCalls, 0);
        QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
    }
};

QTEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
