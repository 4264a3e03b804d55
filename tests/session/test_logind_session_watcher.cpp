/*
 * Runs a LogindSessionWatcher against a mocked logind on the system bus and checks that isActive()
 * and activeChanged follow the session's Active property. One test body runs twice: with the
 * session id given, and with an empty id, where the mock is first told which session to answer for
 * a process. The other test has no logind on the bus, and there the watcher stays active with an
 * empty path.
 */
#include "support/dbus_mock_process.h"

#include "session/logind_session_watcher.h"
#include "support/event_bound.h"

#include <QSignalSpy>
#include <QTest>

using namespace calmport;
using namespace calmport::test;

// The login session's Active property on a logind mock, found by its id or by this process.
class LogindSessionWatcherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followsTheSessionsActiveProperty_data()
    {
        QTest::addColumn<bool>("byProcess"); // no $XDG_SESSION_ID: asked by the process id
        QTest::newRow("by session id") << false;
        QTest::newRow("by process") << true;
    }

    void followsTheSessionsActiveProperty()
    {
        QFETCH(bool, byProcess);
        DBusMockProcess logind(QDBusConnection::SystemBus, QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
        QVERIFY(logind.start());
        // The session starts inactive so that logind's first answer differs from the watcher's
        // assumed true and gives a change to wait for.
        const QString path = addLogindSession(logind, QStringLiteral("c7"), false);
        QCOMPARE(path, QStringLiteral("/org/freedesktop/login1/session/c7"));
        if (byProcess)
            QVERIFY(answerSessionByPid(logind, QStringLiteral("c7")));

        // Has to be set before the watcher can log; Qt Test also fails the test if the message
        // never comes.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("session/c7 is not the active one")));
        LogindSessionWatcher watcher(QDBusConnection::systemBus(), byProcess ? QString() : QStringLiteral("c7"));
        QVERIFY(watcher.isActive()); // until logind has answered
        QSignalSpy changes(&watcher, &SessionWatcher::activeChanged);
        QVERIFY(changes.wait(calmport::test::eventBoundMs));
        QVERIFY(!watcher.isActive());
        QCOMPARE(watcher.sessionPath(), path);

        QVERIFY(setLogindSessionActive(logind, QStringLiteral("c7"), true));
        QVERIFY(changes.wait(calmport::test::eventBoundMs));
        QVERIFY(watcher.isActive());
        QVERIFY(setLogindSessionActive(logind, QStringLiteral("c7"), false));
        QVERIFY(changes.wait(calmport::test::eventBoundMs));
        QVERIFY(!watcher.isActive());
        // The three are true to false at logind's first answer, then false to true, then true to
        // false.
        QCOMPARE(changes.size(), 3);
    }

    // Without logind nothing tells another user is in front.
    void withoutLogindTheSessionIsActive()
    {
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("logind is not running")));
        LogindSessionWatcher watcher(QDBusConnection::systemBus(), QStringLiteral("c7"));
        QVERIFY(watcher.isActive());
        QCOMPARE(watcher.sessionPath(), QString());
    }
};

QTEST_GUILESS_MAIN(LogindSessionWatcherTest)
#include "test_logind_session_watcher.moc"
