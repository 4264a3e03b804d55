// The hot key over a mocked global shortcuts portal on a private session bus.
#include "shortcut/hotkey.h"
#include "shortcut/hotkey_backends.h"

#include "support/dbus_mock_process.h"
#include "support/engine_doubles.h"
#include "support/event_bound.h"
#include "support/manual_clock.h"
#include "support/test_rule.h"

#include "engine/engine_services.h"
#include "engine/engine.h"
#include "core/history_log.h"
#include "core/settings.h"
#include "core/settings_keys.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTest>

using namespace calmport;
using namespace calmport::test;

namespace {

const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// The portal's spelling of the default Ctrl+Alt+Super+U: Super is written LOGO and the letter is
// in lower case.
const QString defaultTrigger = QStringLiteral("CTRL+ALT+LOGO+u");
// Differs from the triggers under test, so lastBinding() can tell the marker's binding from theirs
// in the one shared call log.
const QString markerTrigger = QStringLiteral("CTRL+SHIFT+F5");
// The mocked portal is a Python process: on a busy machine its answers take seconds.
constexpr int portalAnswerMs = calmport::test::eventBoundMs;

// Calls the mock's control interface on the object at this path. It blocks without running the
// event loop, so signals for the hot keys are handled later, when a test waits. A failure comes
// back as an error reply, which the caller has to check.
QDBusMessage mockCall(const QString &path, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(portal, path, QStringLiteral("org.freedesktop.DBus.Mock"), method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, portalAnswerMs);
}

QList<QVariantList> calls(const QString &path, const QString &method)
{
    return mockMethodCalls(QDBusConnection::sessionBus(), portal, path, method);
}

// What one BindShortcuts call asked for.
struct Binding
{
    QString session;
    QString id;
    QVariantMap properties;
    QString trigger() const { return properties.value(QStringLiteral("preferred_trigger")).toString(); }
};

// Rebuilds the bindings from the mock's call log, oldest first, reading the session path from the
// first argument and the shortcuts from the second. Each call gives one entry: with several
// shortcuts in it the last one's id and properties remain, with none both stay empty.
QList<Binding> bindings()
{
    QList<Binding> result;
    for (const QVariantList &arguments : calls(portalPath, QStringLiteral("BindShortcuts"))) {
        Binding binding{arguments.value(0).value<QDBusObjectPath>().path(), {}, {}};
        // Has to be const: on a non-const QDBusArgument, beginStructure() picks the overload that
        // writes instead of the one that reads.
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
    return result;
}

// The last binding asked for with this trigger, or none.
std::optional<Binding> lastBinding(const QString &trigger)
{
    const QList<Binding> all = bindings();
    // Searched from the newest back, so a combination bound again in a later session gives that
    // session and not the earlier one.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (it->trigger() == trigger)
            return *it;
    }
    return std::nullopt;
}

// Counts the sessions of all hot keys, the marker's included, so tests compare it with a count
// taken earlier or add to one.
qsizetype sessionsCreated()
{
    return calls(portalPath, QStringLiteral("CreateSession")).size();
}

// Close is called on the session's own object, so the log is read at the session's path and not at
// the portal's.
qsizetype closeCalls(const QString &session)
{
    return calls(session, QStringLiteral("Close")).size();
}

// Sets the response the mock gives to later BindShortcuts requests: 0 accepts, and the tests use 1
// and 2 for refusals. The check returns from this helper alone; the test is marked as failed but
// goes on.
void answerBindWith(uint response)
{
    const QDBusMessage reply = mockCall(portalPath, QStringLiteral("AnswerBindWith"), {response});
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

// Chooses whether the mock sends a request's answer before or after the reply to the call that
// made it.
void answerBeforeReturning(bool early)
{
    const QDBusMessage reply = mockCall(portalPath, QStringLiteral("AnswerBeforeReturning"), {early});
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

// Makes the portal announce a press. The mock sends the signal whatever the session or id, also
// for a session that was closed or never existed, so ignoring it is left to the hot key.
void activate(const QString &session, const QString &id = QStringLiteral("fix-now"))
{
    // These follow the signature osta{sv}: the session's path, the shortcut's id, a timestamp of 1
    // and empty options.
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
    // The action captures this, so a Marker must not be moved once it is built.
    Hotkey hotkey{Shortcut{96, Shortcut::control | Shortcut::shift, QStringLiteral("F5")}, [this] { ++seen; }, makePortalHotkeyBackend()};
    QString session;

    bool start()
    {
        // set(true) merely begins the exchange with the portal; the session is known once bound()
        // has seen the binding in the mock's log.
        return hotkey.set(true) && bound();
    }
    // Waits until the portal has bound the marker's combination, and takes its session.
    bool bound()
    {
        if (!QTest::qWaitFor([] { return lastBinding(markerTrigger).has_value(); }, portalAnswerMs))
            return false;
        session = lastBinding(markerTrigger)->session;
        return true;
    }
    // Presses the marker and waits until that press is counted. The bus keeps the order of signals
    // from one sender, so a press announced earlier by the portal has reached its hot key by then.
    // This lets a test claim that nothing ran without waiting for a fixed time.
    bool sync()
    {
        const int before = seen;
        // Uses the session last stored by bound(); with an outdated one the press would be ignored
        // and the wait would time out.
        activate(session);
        return QTest::qWaitFor([&] { return seen == before + 1; }, portalAnswerMs);
    }
};

// An engine whose hot key goes through the session's service (the portal, WAYLAND_DISPLAY
// being set), with a rule that Fix now runs.
struct EngineOverPortal
{
    ManualClock clock;
    EngineDoubles doubles{clock};
    Settings settings;
    HistoryLog history{settings, clock};
    RecordingNotifier notifier;
    FakeLoginItem loginItem;
    QuietUpdater updater;
    RecordingUsageEvents usage;
    // Shared with the engine as its one rule and as the fix for when nothing is wrong, so the test
    // can read how often Fix now ran it.
    std::shared_ptr<TestRule> reselect =
        std::make_shared<TestRule>(QStringLiteral("reselect-output"), QStringLiteral("Fix crackling or missing sound"), true);
    std::unique_ptr<Engine> engine;
    std::unique_ptr<EngineServices> services;

    // Builds the engine first, as the services refer to it. The returned reference belongs to the
    // services and ends with this object.
    FixHotkey &start()
    {
        engine = std::make_unique<Engine>(EngineDeps{.settings = settings,
                                                     .clock = clock,
                                                     .audio = doubles.audio,
                                                     .bluetooth = doubles.bluetooth,
                                                     .interlock = doubles.interlock,
                                                     .session = doubles.session,
                                                     .history = history,
                                                     .notifier = notifier,
                                                     .usage = usage,
                                                     .rules = {reselect},
                                                     .fixWhenNothing = reselect});
        services = std::make_unique<EngineServices>(*engine, EngineServicesDeps{settings, clock, Hotkey::factory(), loginItem, updater, usage, history});
        return services->hotkey;
    }
    ~EngineOverPortal()
    {
        // The clock is drained while the engine and the services still exist. The services go
        // next, since they were built on the engine.
        clock.drain();
        services.reset();
        engine.reset();
    }
};

} // namespace

class HotkeyPortalTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<DBusMockProcess> service;
    int actions = 0;
    std::unique_ptr<Hotkey> hotkey;
    std::unique_ptr<Marker> marker;

    // Switches the hot key on and answers the session the portal bound it in.
    QString enable()
    {
        // The marker's binding is already in the log, so a new entry is recognised by the count
        // growing and is then the last one. An empty string tells the caller that switching on
        // failed or timed out.
        const qsizetype before = bindings().size();
        if (!hotkey->set(true) || !QTest::qWaitFor([&] { return bindings().size() > before; }, portalAnswerMs))
            return {};
        return bindings().constLast().session;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to be set before a test asks Hotkey::factory() for a backend, as this is what leads
        // it to the portal.
        qputenv("WAYLAND_DISPLAY", "wayland-calmport-test");
        service = std::make_unique<DBusMockProcess>(QDBusConnection::SessionBus,
                                                    qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QStringLiteral("/tests/shortcut/global_shortcuts_portal.py"),
                                                    portal);
        QVERIFY(service->start(30000));
    }

    void init()
    {
        // Without this the log would still hold the previous test's marker, and the new marker
        // could take that old session for its own.
        mockCall(portalPath, QStringLiteral("ClearCalls"));
        // The mock outlives each test, so a refusal or early answer chosen by the one before is
        // undone here, before the marker needs an accepted binding.
        answerBindWith(0);
        answerBeforeReturning(false);
        actions = 0;
        marker = std::make_unique<Marker>();
        QVERIFY(marker->start());
        // Built but not switched on, so each test decides when the portal is first asked.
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
        QCOMPARE(binding.trigger(), defaultTrigger);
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
            // A well-formed path that differs from the real session by one letter and was never
            // handed out by the portal.
            activate(session + QStringLiteral("x"));
        } else if (what == QLatin1String("id")) {
            activate(session, QStringLiteral("other"));
        } else {
            // A connection of its own has its own name on the bus. The signal sent from it matches
            // the real one in path, interface and arguments, so the sender is all that gives it
            // away.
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

    // A busy client may read a request's answer before the reply to its call; the first
    // reply is what names the portal.
    void answerBeforeTheReply()
    {
        // The marker was bound in init() with the usual order, so just the hot key under test
        // meets the early answers, both for its session and for its bindings.
        answerBeforeReturning(true);
        const QString session = enable();
        QVERIFY(!session.isEmpty());
        QVERIFY(hotkey->use(ctrlAltK));
        QTRY_VERIFY_WITH_TIMEOUT(lastBinding(QStringLiteral("CTRL+ALT+k")), portalAnswerMs);
        activate(session);
        QVERIFY(marker->sync());
        QCOMPARE(actions, 1);
    }

    void switchingOffClosesTheSession()
    {
        const QString session = enable();
        QVERIFY(!session.isEmpty());
        QVERIFY(!hotkey->set(false));
        QTRY_COMPARE_WITH_TIMEOUT(closeCalls(session), 1, portalAnswerMs);
        // The mock announces the press although the session is closed, which shows that the hot
        // key no longer listens to it.
        activate(session);
        QVERIFY(marker->sync());
        QCOMPARE(actions, 0);
    }

    void newCombinationIsBoundOnTheSameSession()
    {
        const QString session = enable();
        QVERIFY(!session.isEmpty());
        const qsizetype created = sessionsCreated();
        QVERIFY(hotkey->use(ctrlAltK));
        QTRY_VERIFY_WITH_TIMEOUT(lastBinding(QStringLiteral("CTRL+ALT+k")), portalAnswerMs);
        QCOMPARE(lastBinding(QStringLiteral("CTRL+ALT+k"))->session, session);
        QCOMPARE(sessionsCreated(), created);
        QCOMPARE(closeCalls(session), 0);
        activate(session);
        QVERIFY(marker->sync());
        QCOMPARE(actions, 1);
    }

    // A new combination while the session is still being made: that one session gets it,
    // none is left behind.
    void newCombinationWhileTheSessionIsMade()
    {
        const qsizetype created = sessionsCreated();
        // The event loop does not run between these two calls, so the portal's answer about the
        // session cannot have been handled when the new combination arrives.
        QVERIFY(hotkey->set(true));
        QVERIFY(hotkey->use(ctrlAltK));
        QTRY_VERIFY_WITH_TIMEOUT(lastBinding(QStringLiteral("CTRL+ALT+k")), portalAnswerMs);
        // The marker's session is counted in created, so with 1 before there must be 2 now; a 3
        // would mean that the change of combination made a session of its own.
        QCOMPARE(sessionsCreated(), created + 1);
        const QString session = lastBinding(QStringLiteral("CTRL+ALT+k"))->session;
        activate(session);
        QVERIFY(marker->sync());
        QCOMPARE(actions, 1);
    }

    // Recording: each click lets go of presses and Escape or a new combination takes them
    // back, all on the session there is.
    void recordingKeepsTheSession()
    {
        // The engine brings its own hot key for the same default combination, so the one from
        // init() is taken away first.
        hotkey.reset();
        EngineOverPortal f;
        FixHotkey &fixHotkey = f.start();
        // Nobody switches this hot key on: starting the services does, as the setting is on by
        // default. The binding follows later, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(lastBinding(defaultTrigger), portalAnswerMs);
        const QString session = lastBinding(defaultTrigger)->session;
        const qsizetype created = sessionsCreated();
        fixHotkey.pause(true);
        fixHotkey.pause(false);
        fixHotkey.pause(true);
        fixHotkey.pause(false);
        fixHotkey.setShortcut(ctrlAltK);
        QTRY_VERIFY_WITH_TIMEOUT(lastBinding(QStringLiteral("CTRL+ALT+k")), portalAnswerMs);
        QCOMPARE(lastBinding(QStringLiteral("CTRL+ALT+k"))->session, session);
        QCOMPARE(sessionsCreated(), created);
        // Switching off closes the session, but a pause must not: after two rounds of pausing and
        // a new combination there is still no Close.
        QCOMPARE(closeCalls(session), 0);
        QVERIFY(fixHotkey.isEnabled());
        activate(session);
        QVERIFY(marker->sync());
        // The marker shows that the press was handled, not that the fix it started has run, so the
        // count is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(f.reselect->state().fixCalls, 1, portalAnswerMs);
    }

    // The portal's answer is what the switch shows: refused or cancelled springs back off,
    // and the setting keeps the wish.
    void refusedBindSwitchesOff_data()
    {
        QTest::addColumn<uint>("response");
        QTest::newRow("refused by the user") << 1u;
        QTest::newRow("cancelled") << 2u;
    }

    void refusedBindSwitchesOff()
    {
        QFETCH(uint, response);
        hotkey.reset();
        // Has to come before start(), which already asks for the binding. The marker was bound in
        // init() and is not affected.
        answerBindWith(response);
        EngineOverPortal f;
        FixHotkey &fixHotkey = f.start();
        // The switch counts as on while the portal's answer is pending, so it goes off some time
        // after start() has returned.
        QTRY_VERIFY_WITH_TIMEOUT(!fixHotkey.isEnabled(), portalAnswerMs);
        QVERIFY(f.settings.boolValue(SettingsKeys::hotkey));
        // Allowed the next time the user switches it on.
        answerBindWith(0);
        // The refused attempt is in the log with the same trigger, so the new request is
        // recognised by the growing count and not by lastBinding().
        const qsizetype before = bindings().size();
        fixHotkey.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(bindings().size() > before, portalAnswerMs);
        // True here may still mean that the answer is pending; the activation that follows proves
        // that the hot key works.
        QVERIFY(fixHotkey.isEnabled());
        activate(bindings().constLast().session);
        QVERIFY(marker->sync());
        QTRY_COMPARE_WITH_TIMEOUT(f.reselect->state().fixCalls, 1, portalAnswerMs);
    }

    // Last: the portal that the other tests use is replaced.
    void restartedPortalBindsAgainByItself()
    {
        QVERIFY(!enable().isEmpty());
        // Stopping the mock ends both sessions. The marker still stores its old one until bound()
        // is called again, so that has to come before sync().
        service->stop();
        QVERIFY(service->start(30000));
        // A new portal: its call log starts empty, and both hot keys bind there again.
        QVERIFY(marker->bound());
        QTRY_VERIFY_WITH_TIMEOUT(lastBinding(defaultTrigger), portalAnswerMs);
        activate(lastBinding(defaultTrigger)->session);
        QVERIFY(marker->sync());
        QCOMPARE(actions, 1);
    }
};

QTEST_GUILESS_MAIN(HotkeyPortalTest)
#include "test_hotkey_portal.moc"
