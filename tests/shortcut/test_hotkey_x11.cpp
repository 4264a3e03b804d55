// The hot key against a real X server: xdotool presses the keys, a second X client plays
// the other application that already holds a combination.
#include "shortcut/hotkey.h"

#include "support/engine_doubles.h"
#include "support/manual_clock.h"
#include "support/test_rule.h"

#include "core/history_log.h"
#include "engine/engine_services.h"
#include "engine/engine.h"
#include "core/settings.h"
#include "core/settings_keys.h"
#include "support/event_bound.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <utility>

using namespace calmport;
using namespace calmport::test;

namespace {

const Shortcut ctrlAltSuperU = Shortcut::defaultShortcut();
const Shortcut ctrlAltK{40, Shortcut::control | Shortcut::option, QStringLiteral("K")};
const Shortcut ctrlShiftF5{96, Shortcut::control | Shortcut::shift, QStringLiteral("F5")};

void xdotool(const QStringList &arguments)
{
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

void press(const QString &keys)
{
    xdotool({QStringLiteral("key"), keys});
}

// Moves the keys with these keysyms from one modifier to another (names as xmodmap has them).
void moveModifier(const QString &keysyms, const QString &from, const QString &to)
{
    QCOMPARE(QProcess::execute(QStringLiteral("xmodmap"), {QStringLiteral("-e"), QStringLiteral("remove %1 = %2").arg(from, keysyms),
                                                           QStringLiteral("-e"), QStringLiteral("add %1 = %2").arg(to, keysyms)}),
             0);
}

// Another X client, as another application would be.
class OtherClient
{
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~OtherClient() { xcb_disconnect(m_connection); }

    // Grabs the key with exactly these X modifiers; false when someone else holds it.
    bool grab(std::uint8_t keycode, std::uint16_t modifiers)
    {
        auto cookie = xcb_grab_key_checked(m_connection, 0, m_root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t *error = xcb_request_check(m_connection, cookie);
        std::free(error);
        return !error;
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root;
};

constexpr std::uint8_t keycodeU = 22 + 8;
constexpr std::uint8_t keycodeK = 37 + 8;
constexpr std::uint16_t ctrlAltSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Sees the key events before the hot key does and keeps the modifier state of the presses.
class PressWatcher final : public QAbstractNativeEventFilter
{
public:
    PressWatcher() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~PressWatcher() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if (eventType == "xcb_generic_event_t" && (event->response_type & ~0x80) == XCB_KEY_PRESS)
            states.append(reinterpret_cast<const xcb_key_press_event_t *>(event)->state);
        return false;
    }
    QList<std::uint16_t> states;
};

// A second hot key whose press marks that every earlier key event has been handled: the X
// server delivers events in order and the actions run in that order.
struct Marker
{
    int seen = 0;
    std::unique_ptr<HotkeyRegistration> hotkey = Hotkey::factory()(ctrlShiftF5, [this] { ++seen; }, {});

    bool sync()
    {
        const int before = seen;
        press(QStringLiteral("ctrl+shift+F5"));
        return QTest::qWaitFor([&] { return seen == before + 1; }, calmport::test::eventBoundMs);
    }
};

} // namespace

class HotkeyX11Test : public QObject
{
    Q_OBJECT

    int actions = 0;
    std::unique_ptr<HotkeyRegistration> hotkey;
    std::unique_ptr<Marker> marker;
    std::function<void()> restoreModifiers;

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void init()
    {
        actions = 0;
        hotkey = Hotkey::factory()(ctrlAltSuperU, [this] { ++actions; }, {});
        marker = std::make_unique<Marker>();
        QVERIFY(marker->hotkey->set(true));
    }

    void cleanup()
    {
        hotkey.reset();
        marker.reset();
        if (restoreModifiers)
            std::exchange(restoreModifiers, {})();
    }

    void eachPressRunsTheActionOnce_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<std::uint16_t>("lockBit");
        QTest::newRow("no lock") << QString() << std::uint16_t(0);
        QTest::newRow("Num Lock on") << QStringLiteral("Num_Lock") << std::uint16_t(XCB_MOD_MASK_2);
        QTest::newRow("Caps Lock on") << QStringLiteral("Caps_Lock") << std::uint16_t(XCB_MOD_MASK_LOCK);
    }

    void eachPressRunsTheActionOnce()
    {
        QFETCH(QString, lock);
        QFETCH(std::uint16_t, lockBit);
        QVERIFY(hotkey->set(true));
        if (!lock.isEmpty())
            press(lock);
        PressWatcher watcher;
        press(QStringLiteral("ctrl+alt+super+u"));
        press(QStringLiteral("ctrl+alt+super+u"));
        QVERIFY(marker->sync());
        if (!lock.isEmpty())
            press(lock); // back off for the next test
        QCOMPARE(actions, 2);
        QVERIFY(!watcher.states.isEmpty());
        QCOMPARE(watcher.states.first() & (XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK), lockBit);
    }

    void combinationHeldElsewhereIsRefusedWithoutAPartialGrab()
    {
        // The other client holds only the Num Lock variant; the other three must not stay grabbed.
        OtherClient other;
        QVERIFY(other.grab(keycodeU, ctrlAltSuper | XCB_MOD_MASK_2));
        QVERIFY(!hotkey->set(true));
        OtherClient third;
        QVERIFY(third.grab(keycodeU, ctrlAltSuper));
        QVERIFY(third.grab(keycodeU, ctrlAltSuper | XCB_MOD_MASK_LOCK));
    }

    void refusedNewCombinationLeavesNoneRegistered()
    {
        QVERIFY(hotkey->set(true));
        OtherClient other;
        QVERIFY(other.grab(keycodeK, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
        QVERIFY(!hotkey->use(ctrlAltK));
        press(QStringLiteral("ctrl+alt+super+u"));
        QVERIFY(marker->sync());
        QCOMPARE(actions, 0);
        // The old combination is free for anyone.
        OtherClient third;
        QVERIFY(third.grab(keycodeU, ctrlAltSuper));
    }

    void newCombinationReplacesTheOld()
    {
        QVERIFY(hotkey->set(true));
        QVERIFY(hotkey->use(ctrlAltK));
        press(QStringLiteral("ctrl+alt+super+u"));
        press(QStringLiteral("ctrl+alt+k"));
        QVERIFY(marker->sync());
        QCOMPARE(actions, 1);
    }

    void offAndOnAgainInstallsNoSecondHandler()
    {
        QVERIFY(hotkey->set(true));
        QVERIFY(!hotkey->set(false));
        press(QStringLiteral("ctrl+alt+super+u"));
        QVERIFY(marker->sync());
        QCOMPARE(actions, 0);
        QVERIFY(hotkey->set(true));
        press(QStringLiteral("ctrl+alt+super+u"));
        QVERIFY(marker->sync());
        QCOMPARE(actions, 1);
    }

    // Alt and Super are wherever the server's modifier map puts them.
    void grabFollowsTheModifierMap_data()
    {
        QTest::addColumn<QString>("keysyms");
        QTest::addColumn<QString>("from");
        QTest::newRow("Super on Mod3") << QStringLiteral("Super_L Super_R") << QStringLiteral("mod4");
        QTest::newRow("Alt on Mod3") << QStringLiteral("Alt_L Alt_R Meta_L") << QStringLiteral("mod1");
    }

    void grabFollowsTheModifierMap()
    {
        QFETCH(QString, keysyms);
        QFETCH(QString, from);
        moveModifier(keysyms, from, QStringLiteral("mod3"));
        restoreModifiers = [keysyms, from] { moveModifier(keysyms, QStringLiteral("mod3"), from); };
        QVERIFY(hotkey->set(true));
        PressWatcher watcher;
        press(QStringLiteral("ctrl+alt+super+u"));
        QVERIFY(marker->sync());
        QCOMPARE(actions, 1);
        QVERIFY(watcher.states.first() & XCB_MOD_MASK_3);
    }

    // Print, Pause, Menu and media keys have no position code of the settings format: they
    // are stored under a code of their own and grabbed all the same.
    void keyWithoutAPositionCodeIsGrabbed()
    {
        QVERIFY(hotkey->use(Shortcut{227, Shortcut::control | Shortcut::option, QStringLiteral("Key 227")}));
        press(QStringLiteral("ctrl+alt+Print"));
        QVERIFY(marker->sync());
        QCOMPARE(actions, 1);
    }

    void holdingTheKeysCountsAsOnePress()
    {
        QVERIFY(hotkey->set(true));
        // Xvfb repeats a held key after 660 ms, every 40 ms.
        xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+super+u"), QStringLiteral("sleep"), QStringLiteral("1"),
                 QStringLiteral("keyup"), QStringLiteral("u+super+alt+ctrl")});
        QVERIFY(marker->sync());
        QCOMPARE(actions, 1);
    }

    // The engine with the real hot key: a press runs fixNow, a taken combination shows off.
    void engineRunsFixNowOnEachPressUnlessPaused()
    {
        hotkey.reset();
        ManualClock clock;
        Settings settings;
        auto reselect = std::make_shared<TestRule>(QStringLiteral("reselect-output"), QStringLiteral("Fix crackling or missing sound"), true);
        HistoryLog history(settings, clock);
        EngineDoubles doubles(clock);
        RecordingNotifier notifier;
        RecordingUsageEvents usage;
        Engine engine(EngineDeps{.settings = settings,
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
        FakeLoginItem loginItem;
        QuietUpdater updater;
        EngineServices services(engine, EngineServicesDeps{settings, clock, Hotkey::factory(), loginItem, updater, usage, history});
        QVERIFY(services.hotkey.isEnabled());
        press(QStringLiteral("ctrl+alt+super+u"));
        QVERIFY(marker->sync());
        QTRY_COMPARE_WITH_TIMEOUT(reselect->state().fixCalls, 1, calmport::test::eventBoundMs);
        QCOMPARE(history.log().size(), 1);

        // While paused (a new combination is being recorded) the keys are free for others.
        services.hotkey.pause(true);
        {
            OtherClient other;
            QVERIFY(other.grab(keycodeU, ctrlAltSuper));
        }
        press(QStringLiteral("ctrl+alt+super+u"));
        QVERIFY(marker->sync());
        QCOMPARE(reselect->state().fixCalls, 1);

        services.hotkey.pause(false);
        QVERIFY(services.hotkey.isEnabled());
        press(QStringLiteral("ctrl+alt+super+u"));
        QVERIFY(marker->sync());
        QTRY_COMPARE_WITH_TIMEOUT(reselect->state().fixCalls, 2, calmport::test::eventBoundMs);
        clock.drain();
    }

    void switchWithTakenCombinationShowsOffButKeepsTheWish()
    {
        hotkey.reset();
        OtherClient other;
        QVERIFY(other.grab(keycodeU, ctrlAltSuper));
        Settings settings;
        FixHotkey fixHotkey(settings, Hotkey::factory(), {});
        QVERIFY(!fixHotkey.isEnabled());
        QCOMPARE(settings.object(SettingsKeys::hotkey), std::optional<QVariant>(true));
        fixHotkey.setEnabled(true);
        QVERIFY(!fixHotkey.isEnabled());
        QVERIFY(settings.boolValue(SettingsKeys::hotkey));
    }
};

QTEST_MAIN(HotkeyX11Test)
#include "test_hotkey_x11.moc"
