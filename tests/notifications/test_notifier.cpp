// The notifier against a mocked notification server on a private session bus.
#include "notifications/notifier.h"

#include "support/dbus_mock_process.h"
#include "support/event_bound.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

using namespace calmport;
using namespace calmport::test;

namespace {

// Drives a Notifier over the session bus and checks both directions: what its Notify calls carry,
// read back from the mock's call log, and which signals make it run the fix callback. A test sets
// the server's capabilities, posts through a Fixture, waits for postFinished to learn the id, then
// has the mock emit signals. The mock is shared by the tests, so its log and capabilities are
// reset before each one. To show that a signal did nothing, a test sends a genuine Fix after it
// and checks that only this one was recorded.
const QString server = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// Talks to the mock's control interface, not to the notification interface it imitates. The call
// blocks for up to 5 seconds, and a failure comes back as an error message, so callers that care
// check the reply's type.
QDBusMessage mockCall(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(server, path, QStringLiteral("org.freedesktop.DBus.Mock"), method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
}

// Puts each argument in a D-Bus variant, so that values of different types, such as a uint id and
// the string "FIX", travel in one array. The signature given beside them, "us" here, says what
// they are on the wire.
QVariantList variants(const QVariantList &arguments)
{
    QVariantList wrapped;
    for (const QVariant &argument : arguments)
        wrapped.append(QVariant::fromValue(QDBusVariant(argument)));
    return wrapped;
}

// The arguments of every Notify call the server received, oldest first.
QList<QVariantList> notifyCalls()
{
    return mockMethodCalls(QDBusConnection::sessionBus(), server, path, QStringLiteral("Notify"));
}

// The callback captures this and appends to fixes. Members are destroyed in reverse order, so
// fixes must stay declared before notifier to outlive the callback that uses it.
struct Fixture
{
    QStringList fixes;
    Notifier notifier{[this](const QString &ruleID) { fixes.append(ruleID); }};

    // Posts and answers the server's id of the notification, 0 when dropped.
    uint post(const QString &ruleID, const QString &body = QStringLiteral("Body"))
    {
        // The spy must be connected before the post so that it cannot miss the signal. It lives
        // for this call alone, so its first entry belongs to this post when no earlier one is
        // pending.
        QSignalSpy finished(&notifier, &Notifier::postFinished);
        notifier.post(ruleID, body);
        if (!finished.wait(5000))
            return 0;
        return finished.first().at(1).toUInt();
    }
};

} // namespace

// Each private slot runs as a test, once per data row where a _data function supplies rows. Every
// test builds its own Fixture, so recorded fixes do not carry over.
class NotifierTest : public QObject
{
    Q_OBJECT

    // The server reports the Fix button of `id` and the test waits until it has been handled:
    // the server's signals arrive in the order it sent them.
    static bool serverReportsFix(Fixture &f, uint id, const QString &ruleID)
    {
        // The count is taken before emitting, so an earlier fix of the same rule cannot satisfy
        // the wait. The size test also comes first in the condition because constLast must not be
        // called on an empty list.
        const qsizetype before = f.fixes.size();
        serverEmits(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {id, QStringLiteral("FIX")});
        return QTest::qWaitFor([&] { return f.fixes.size() > before && f.fixes.constLast() == ruleID; }, calmport::test::eventBoundMs);
    }

    static void serverEmits(const QString &name, const QString &signature, const QVariantList &arguments)
    {
        const QDBusMessage reply = mockCall(QStringLiteral("EmitSignal"), {interface, name, signature, variants(arguments)});
        // A failed check here marks the test as failed but returns only from this helper; the
        // caller goes on to its next line.
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    static void setCapabilities(const QString &capabilities)
    {
        // The mock runs this text as the method's Python body: "body actions" becomes ['body',
        // 'actions']. The names go in unescaped between single quotes, so they must not contain
        // one.
        const QString code = QStringLiteral("ret = '%1'.split()").arg(capabilities);
        const QDBusMessage reply = mockCall(QStringLiteral("AddMethod"), {interface, QStringLiteral("GetCapabilities"), QString(), QStringLiteral("as"), code});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

private Q_SLOTS:
    // Runs before every test and every data row. Clearing the log lets tests count calls from
    // zero, and setting the capabilities undoes what an earlier row chose.
    void init()
    {
        mockCall(QStringLiteral("ClearCalls"));
        setCapabilities(QStringLiteral("body actions persistence"));
    }

    void notifyCarriesTitleBodyAndFixAction()
    {
        Fixture f;
        QVERIFY(f.post(QStringLiteral("stuck-low-quality"), QStringLiteral("Headphones stuck in low quality")));
        const QList<QVariantList> calls = notifyCalls();
        QCOMPARE(calls.size(), 1);
        const QVariantList &arguments = calls.first();
        QCOMPARE(arguments.at(0).toString(), QStringLiteral("Calmport")); // app_name
        QCOMPARE(arguments.at(1).toUInt(), 0u);                          // replaces_id
        QCOMPARE(arguments.at(3).toString(), QStringLiteral("Calmport")); // summary
        QCOMPARE(arguments.at(4).toString(), QStringLiteral("Headphones stuck in low quality"));
        // Actions are a flat list of pairs, a key and then its label. "FIX" is the key the server
        // sends back in ActionInvoked; "Fix" is the text on the button.
        QCOMPARE(arguments.at(5).toStringList(), (QStringList{QStringLiteral("FIX"), QStringLiteral("Fix")}));
    }

    // A device's name is the remote device's to choose: a server that reads markup gets it escaped.
    void bodyIsPlainText_data()
    {
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QString>("sent");
        // This must stay the same text as the one the test passes to notice(). Escaping changes
        // its angle brackets, ampersand and quotes, so the two rows expect different strings; a
        // plain server would show the entities literally.
        const QString body = QStringLiteral("<b>Buds</b> & <img src=\"x\"> battery low (9%)");
        QTest::newRow("server reads markup") << QStringLiteral("body body-markup actions") << body.toHtmlEscaped();
        QTest::newRow("plain server") << QStringLiteral("body actions") << body;
    }

    void bodyIsPlainText()
    {
        QFETCH(QString, capabilities);
        QFETCH(QString, sent);
        setCapabilities(capabilities);
        Fixture f;
        QSignalSpy finished(&f.notifier, &Notifier::postFinished);
        // Calls notice() directly because Fixture::post goes through post(), which is for rules
        // with a fix.
        f.notifier.notice(QStringLiteral("battery:00:11:22:33:44:55"), QStringLiteral("<b>Buds</b> & <img src=\"x\"> battery low (9%)"));
        QVERIFY(finished.wait(5000));
        const QList<QVariantList> calls = notifyCalls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().at(4).toString(), sent);
    }

    void secondPostForTheSameRuleReplacesTheFirst()
    {
        Fixture f;
        // Back to back, before the server has answered the first.
        QSignalSpy finished(&f.notifier, &Notifier::postFinished);
        // The first id is unknown when the second post is made, yet the second call must name it
        // in replaces_id. That is possible only if the call waits for the first answer.
        f.notifier.post(QStringLiteral("mic-codec"), QStringLiteral("First"));
        f.notifier.post(QStringLiteral("mic-codec"), QStringLiteral("Second"));
        f.notifier.post(QStringLiteral("stuck-low-quality"), QStringLiteral("Other rule"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, calmport::test::eventBoundMs);
        const uint first = finished.at(0).at(1).toUInt();
        QVERIFY(first);
        // The checks by index rely on posts finishing in the order they were made: the two for
        // mic-codec, then the other rule.
        QCOMPARE(finished.at(1).at(1).toUInt(), first);

        const QList<QVariantList> calls = notifyCalls();
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls.at(0).at(1).toUInt(), 0u);
        QCOMPARE(calls.at(1).at(1).toUInt(), first);
        QCOMPARE(calls.at(1).at(4).toString(), QStringLiteral("Second"));
        // A replaces_id of 0 asks for a new notification, so a different rule must not take over
        // the one on screen.
        QCOMPARE(calls.at(2).at(1).toUInt(), 0u);
    }

    void fixButtonFixesThatRuleOnce()
    {
        Fixture f;
        const uint mic = f.post(QStringLiteral("mic-codec"));
        const uint stuck = f.post(QStringLiteral("stuck-low-quality"));
        QVERIFY(mic && stuck && mic != stuck);
        QVERIFY(serverReportsFix(f, mic, QStringLiteral("mic-codec")));
        QVERIFY(serverReportsFix(f, stuck, QStringLiteral("stuck-low-quality")));
        // Comparing the whole list also catches a fix that ran twice or for the wrong rule.
        QCOMPARE(f.fixes, (QStringList{QStringLiteral("mic-codec"), QStringLiteral("stuck-low-quality")}));
    }

    void othersFixNothing_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("click on the body") << QStringLiteral("default");
        QTest::newRow("dismissal") << QStringLiteral("dismiss");
        QTest::newRow("unknown id") << QStringLiteral("unknown");
        QTest::newRow("another bus client") << QStringLiteral("intruder");
    }

    void othersFixNothing()
    {
        QFETCH(QString, what);
        Fixture f;
        const uint mic = f.post(QStringLiteral("mic-codec"));
        // The marker is a second notification whose Fix is reported last. Once it has been
        // handled, the signal under test has been too, so no fixed delay is needed to show that
        // nothing happened.
        const uint marker = f.post(QStringLiteral("stuck-low-quality"));
        QVERIFY(mic && marker);
        if (what == QLatin1String("default")) {
            serverEmits(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {mic, QStringLiteral("default")});
        } else if (what == QLatin1String("dismiss")) {
            // Reason 2 means that the user dismissed the notification.
            serverEmits(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {mic, 2u});
        } else if (what == QLatin1String("unknown")) {
            // The sum plus 100 is larger than either id: with 1 and 2 it gives 103, which matches
            // neither notification.
            serverEmits(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {mic + marker + 100, QStringLiteral("FIX")});
        } else {
            // The same signal, sent by a client that is not the server.
            QDBusConnection intruder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("intruder"));
            // Path, interface, member and arguments match a genuine signal; only the sender
            // differs, so the notifier has to tell them apart by that.
            QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("ActionInvoked"));
            signal << mic << QStringLiteral("FIX");
            QVERIFY(intruder.send(signal));
            // A round trip on the same connection: the bus has routed the signal before this returns.
            const QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                                     QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
            QCOMPARE(intruder.call(ping, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
            QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
        }
        QVERIFY(serverReportsFix(f, marker, QStringLiteral("stuck-low-quality")));
        QCOMPARE(f.fixes, QStringList{QStringLiteral("stuck-low-quality")});
    }

    // A server without action buttons still shows the announcement, only without Fix.
    void announcementOnEveryServer_data()
    {
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("with actions") << QStringLiteral("body actions persistence") << QStringList{QStringLiteral("FIX"), QStringLiteral("Fix")};
        QTest::newRow("without actions") << QStringLiteral("body persistence") << QStringList();
    }

    void announcementOnEveryServer()
    {
        QFETCH(QString, capabilities);
        QFETCH(QStringList, actions);
        setCapabilities(capabilities);
        Fixture f;
        // The pattern matches any non-empty warning, so a missing actions capability must not
        // cause one during this test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        const uint first = f.post(QStringLiteral("mic-codec"), QStringLiteral("Bluetooth mic is lowering sound quality"));
        QVERIFY(first);
        // Here the first post has already been answered, unlike in the back-to-back test;
        // repeating the same text must still reuse its id.
        QCOMPARE(f.post(QStringLiteral("mic-codec"), QStringLiteral("Bluetooth mic is lowering sound quality")), first);
        const QList<QVariantList> calls = notifyCalls();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0).at(3).toString(), QStringLiteral("Calmport"));
        QCOMPARE(calls.at(0).at(4).toString(), QStringLiteral("Bluetooth mic is lowering sound quality"));
        QCOMPARE(calls.at(0).at(5).toStringList(), actions);
        QCOMPARE(calls.at(1).at(1).toUInt(), first); // the second replaces the first
    }

    // A notice (a low battery) has nothing to fix: no button, and a Fix reported for it
    // anyway does nothing. A later one with the same key replaces it.
    void noticeHasNoFixAction()
    {
        Fixture f;
        QSignalSpy finished(&f.notifier, &Notifier::postFinished);
        // The key plays the part a rule's ID plays for post(): a second notice with it replaces
        // the first.
        const QString key = QStringLiteral("battery:AA:BB:CC:DD:EE:01");
        f.notifier.notice(key, QStringLiteral("Headset battery low (15%)"));
        QVERIFY(finished.wait(5000));
        const uint id = finished.first().at(1).toUInt();
        QVERIFY(id);
        f.notifier.notice(key, QStringLiteral("Headset battery low (9%)"));
        // The spy already holds one entry, and wait() returns only for a new one, so the second id
        // can be read at index 1 below.
        QVERIFY(finished.wait(5000));
        const QList<QVariantList> calls = notifyCalls();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0).at(4).toString(), QStringLiteral("Headset battery low (15%)"));
        QCOMPARE(calls.at(0).at(5).toStringList(), QStringList());
        QCOMPARE(calls.at(1).at(1).toUInt(), id);
        const uint stuck = f.post(QStringLiteral("stuck-low-quality"));
        // Reports the button for the notice although it was sent without actions; the rule posted
        // just before serves as the marker.
        serverEmits(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {finished.at(1).at(1).toUInt(), QStringLiteral("FIX")});
        // The server's signals arrive in order: once the rule's Fix is handled, the notice's was.
        QVERIFY(serverReportsFix(f, stuck, QStringLiteral("stuck-low-quality")));
        QCOMPARE(f.fixes, QStringList{QStringLiteral("stuck-low-quality")});
    }
};

// Runs the tests on a QCoreApplication: the D-Bus signals and waits need an event loop, but no
// display.
QTEST_GUILESS_MAIN(NotifierTest)
#include "test_notifier.moc"
