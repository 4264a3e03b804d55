// The hot key over a mocked global shortcuts portal on a private session bus.
#include "shortcut/hotkey.h"
#include "shortcut/hotkey_backends.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTest>

using namespace calmport;

namespace {

const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

QDBusMessage mockCall(const QString &path, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(portal, path, QStringLiteral("org.freedesktop.DBus.Mock"), method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
}

// What one BindShortcuts call asked for.
struct Binding
{
    QString session;
    QString id;
    QVariantMap properties;
};

QList<Binding> bindings()
{
    const QDBusMessage reply = mockCall(portalPath, QStringLiteral("GetMethodCalls"), {QStringLiteral("BindShortcuts")});
    QList<Binding> result;
    const QDBusArgument calls = reply.arguments().value(0).value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
        qulonglong time = 0;
        QList<QVariant> arguments;
        calls.beginStructure();
        calls >> time;
        calls.beginArray();
        while (!calls.atEnd()) {
            QDBusVariant value;
            calls >> value;
            arguments.append(value.variant());
        }
        calls.endArray();
        calls.endStructure();
        Binding binding{arguments.value(0).value<QDBusObjectPath>().path(), {}, {}};
        const QDBusArgument shortcuts = arguments.value(1).value<QDBusArgument>();
        shortcuts.beginArray();
        while (!shortcuts.atEnd()) {
            shortcuts.beginStructure();
            shortcuts >> binding.id >> binding.properties;
            shortcuts.endStructure();
        }
        shortcuts.endArray();
        result.append(binding);
    }
    calls.endArray();
    return result;
}

int closeCalls(const QString &session)
{
    const QDBusMessage reply = mockCall(session, QStringLiteral("GetMethodCalls"), {QStringLiteral("Close")});
    return reply.arguments().value(0).value<QDBusArgument>().atEnd() ? 0 : 1;
}

void activate(const QString &session, const QString &id = QStringLiteral("fix-now"))
{
    const QVariantList arguments{QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusObjectPath(session)))),
                                 QVariant::fromValue(QDBusVariant(id)), QVariant::fromValue(QDBusVariant(qulonglong(1))),
                                 QVariant::fromValue(QDBusVariant(QVariantMap()))};
    const QDBusMessage reply = mockCall(portalPath, QStringLiteral("EmitSignal"),
                                        {shortcutsInterface, QStringLiteral("Activated"), QStringLiteral("osta{sv}"), arguments});
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

const Shortcut ctrlAltK{40, Shortcut::control | Shortcut::option, QStringLiteral("K")};

// A hot key with its own session: its press marks that earlier signals have been handled.
struct Marker
{
    int seen = 0;
    Hotkey hotkey{Shortcut{96, Shortcut::control | Shortcut::shift, QStringLiteral("F5")}, [this] { ++seen; }, makePortalHotkeyBackend()};
    QString session;

    bool start(qsizetype bindingsBefore)
    {
        if (!hotkey.set(true) || !QTest::qWaitFor([&] { return bindings().size() > bindingsBefore; }))
            return false;
        session = bindings().constLast().session;
        return true;
    }
    bool sync()
    {
        const int before = seen;
        activate(session);
        return QTest::qWaitFor([&] { return seen == before + 1; });
    }
};

} // namespace

class HotkeyPortalTest : public QObject
{
    Q_OBJECT

    int actions = 0;
    std::unique_ptr<Hotkey> hotkey;
    std::unique_ptr<Marker> marker;

    // Switches the hot key on and answers the session the portal made for it.
    QString enable()
    {
        const qsizetype before = bindings().size();
        if (!hotkey->set(true) || !QTest::qWaitFor([&] { return bindings().size() > before; }))
            return {};
        return bindings().constLast().session;
    }

private Q_SLOTS:
    void init()
    {
        mockCall(portalPath, QStringLiteral("ClearCalls"));
        actions = 0;
        marker = std::make_unique<Marker>();
        QVERIFY(marker->start(0));
        hotkey = std::make_unique<Hotkey>(Shortcut::defaultShortcut(), [this] { ++actions; }, makePortalHotkeyBackend());
    }

    void cleanup()
    {
        hotkey.reset();
        marker.reset();
    }

    void bindsTheCombinationAndRunsTheActionOnActivation()
    {
        const QString session = enable();
        QVERIFY(!session.isEmpty());
        const Binding binding = bindings().constLast();
        QCOMPARE(binding.id, QStringLiteral("fix-now"));
        QCOMPARE(binding.properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("CTRL+ALT+LOGO+u"));
        QCOMPARE(binding.properties.value(QStringLiteral("description")).toString(), QStringLiteral("Fix now"));
        activate(session);
        QVERIFY(marker->sync());
        QCOMPARE(actions, 1);
    }

    void othersRunNothing_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("another session") << QStringLiteral("session");
        QTest::newRow("another shortcut") << QStringLiteral("id");
        QTest::newRow("another bus client") << QStringLiteral("intruder");
    }

    void othersRunNothing()
    {
        QFETCH(QString, what);
        const QString session = enable();
        QVERIFY(!session.isEmpty());
        if (what == QLatin1String("session")) {
            activate(session + QStringLiteral("x"));
        } else if (what == QLatin1String("id")) {
            activate(session, QStringLiteral("other"));
        } else {
            QDBusConnection intruder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("intruder"));
            QDBusMessage signal = QDBusMessage::createSignal(portalPath, shortcutsInterface, QStringLiteral("Activated"));
            signal << QVariant::fromValue(QDBusObjectPath(session)) << QStringLiteral("fix-now") << qulonglong(1) << QVariantMap();
            QVERIFY(intruder.send(signal));
            // A round trip on the same connection: the bus has routed the signal before this returns.
            const QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                                     QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
            QCOMPARE(intruder.call(ping, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
            QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
        }
        QVERIFY(marker->sync());
        QCOMPARE(actions, 0);
    }

    void switchingOffClosesTheSession()
    {
        const QString session = enable();
        QVERIFY(!session.isEmpty());
        QVERIFY(!hotkey->set(false));
        QTRY_COMPARE(closeCalls(session), 1);
        activate(session);
        QVERIFY(marker->sync());
        QCOMPARE(actions, 0);
    }

    void newCombinationGetsANewSession()
    {
        const QString old = enable();
        QVERIFY(!old.isEmpty());
        const qsizetype before = bindings().size();
        QVERIFY(hotkey->use(ctrlAltK));
        QTRY_COMPARE(bindings().size(), before + 1);
        const Binding binding = bindings().constLast();
        QVERIFY(binding.session != old);
        QCOMPARE(binding.properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("CTRL+ALT+k"));
        QCOMPARE(closeCalls(old), 1);
        activate(old);
        activate(binding.session);
        QVERIFY(marker->sync());
        QCOMPARE(actions, 1);
    }
};

QTEST_GUILESS_MAIN(HotkeyPortalTest)
#include "test_hotkey_portal.moc"
