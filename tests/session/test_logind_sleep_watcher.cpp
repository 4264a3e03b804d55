/*
 * Checks against a mocked logind that the watcher holds a delay lock while awake, releases it
 * after willSleep has been delivered and takes it again on waking. The mock emits PrepareForSleep,
 * true before sleep and false after it, and its list of inhibitors is compared with what the
 * watcher itself reports. A second test brings logind up after the watcher and then sends the
 * signal from a foreign bus client.
 */
#include "support/dbus_mock_process.h"

#include "session/logind_sleep_watcher.h"
#include "support/event_bound.h"

#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace calmport;
using namespace calmport::test;

namespace {
const QString loginPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

class LogindSleepWatcherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void holdsDelayLockWhileAwakeAndAnnouncesSleepAndWake()
    {
        DBusMockProcess logind(QDBusConnection::SystemBus, QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
        QVERIFY(logind.start());
        LogindSleepWatcher watcher;
        const QStringList held{QStringLiteral("sleep/Calmport/delay")};
        QTRY_COMPARE_WITH_TIMEOUT(logindInhibitors(logind), held, calmport::test::eventBoundMs);
        // logind lists the lock once asked; ours once its answer has come back.
        QTRY_VERIFY_WITH_TIMEOUT(watcher.holdsInhibitor(), calmport::test::eventBoundMs);

        QSignalSpy sleeps(&watcher, &SleepWatcher::willSleep);
        QSignalSpy wakes(&watcher, &SleepWatcher::didWake);
        QStringList heldDuringSnapshot;
        // Runs inside the emission of willSleep, so it records whether the lock is still held
        // while listeners work. Looking after the wait would be too late, as the release may have
        // happened by then.
        connect(&watcher, &SleepWatcher::willSleep, this, [&] { heldDuringSnapshot << (watcher.holdsInhibitor() ? QStringLiteral("held") : QStringLiteral("free")); });

        QVERIFY(logind.emitSignal(loginPath, managerInterface, QStringLiteral("PrepareForSleep"), QStringLiteral("b"), {true}));
        QVERIFY(sleeps.wait(calmport::test::eventBoundMs));
        QCOMPARE(heldDuringSnapshot, QStringList{QStringLiteral("held")}); // the snapshot comes before the release
        QTRY_COMPARE_WITH_TIMEOUT(logindInhibitors(logind), QStringList{}, calmport::test::eventBoundMs);
        QCOMPARE(wakes.size(), 0);

        QVERIFY(logind.emitSignal(loginPath, managerInterface, QStringLiteral("PrepareForSleep"), QStringLiteral("b"), {false}));
        QVERIFY(wakes.wait(calmport::test::eventBoundMs));
        // The comparison is with the whole list, so a missing lock fails here and so does a second
        // one left over from before the sleep.
        QTRY_COMPARE_WITH_TIMEOUT(logindInhibitors(logind), held, calmport::test::eventBoundMs);
        QCOMPARE(sleeps.size(), 1);
    }

    void logindStartingLaterIsPickedUp()
    {
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("logind is not running")));
        LogindSleepWatcher watcher;
        QVERIFY(!watcher.holdsInhibitor());

        DBusMockProcess logind(QDBusConnection::SystemBus, QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
        QVERIFY(logind.start());
        // The watcher is the one built before logind existed, so it has to notice the service
        // appearing without being asked.
        QTRY_VERIFY_WITH_TIMEOUT(watcher.holdsInhibitor(), calmport::test::eventBoundMs);
        QSignalSpy sleeps(&watcher, &SleepWatcher::willSleep);
        // A genuine signal goes first: it shows that the watcher listens to this logind, which
        // gives the silence after the forged one a meaning.
        QVERIFY(logind.emitSignal(loginPath, managerInterface, QStringLiteral("PrepareForSleep"), QStringLiteral("b"), {true}));
        QVERIFY(sleeps.wait(calmport::test::eventBoundMs));

        // Another client cannot fake a sleep announcement.
        QDBusMessage forged = QDBusMessage::createSignal(loginPath, managerInterface, QStringLiteral("PrepareForSleep"));
        // False announces a wake, so didWake is the signal that would give an accepted forgery
        // away.
        forged << false;
        QSignalSpy wakes(&watcher, &SleepWatcher::didWake);
        QVERIFY(QDBusConnection::systemBus().send(forged));
        QVERIFY(!wakes.wait(300));
    }
};

QTEST_GUILESS_MAIN(LogindSleepWatcherTest)
#include "test_logind_sleep_watcher.moc"
