/*
 * Runs an engine over a fake Bluetooth stack and a manual clock to check what a connection or
 * battery change leads to. A test sets rule state and settings, starts the engine, then changes
 * the fake device. Such a change reaches the engine through the event loop, so the tests wait
 * until engine.devices() shows it before they move the clock or read the notifier.
 */
#include "engine_fixture.h"

#include "support/fake_bluetooth.h"
#include "support/fake_sound_server.h"
#include "support/test_support.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_system.h"
#include "core/settings_keys.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;

namespace {
const QString headset = QStringLiteral("AA:BB:CC:DD:EE:01");

// Member order matters: each system holds a reference to the fake declared just before it, and the
// clock they share lives in the base, which is built first.
struct BluetoothFixture : EngineFixture
{
    FakeBluetooth bluetooth{clock};
    BluetoothSystem system{bluetooth, clock};
    FakeSoundServer server;
    AudioSystem audio{server};

    BluetoothFixture() { bluetooth.add({headset, QStringLiteral("Headset"), false}); }
    ~BluetoothFixture() { stop(); }

    Engine &startWithBluetooth()
    {
        auto d = deps();
        d.bluetooth = &system;
        d.audio = &audio;
        engine = std::make_unique<Engine>(std::move(d));
        return *engine;
    }

    QStringList notices() const
    {
        QStringList bodies;
        // The notifier stays null until the engine first makes one, so a null pointer counts as no
        // notices.
        for (const auto &notice : notifier ? notifier->notices : QList<QPair<QString, QString>>{})
            bodies.append(notice.first + u' ' + notice.second);
        return bodies;
    }
};
} // namespace

class EngineBluetoothTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A headset may connect without anything happening on the sound server: the connection
    // itself is evaluated once it has settled. A battery change is not.
    void connectionChangeIsEvaluated()
    {
        BluetoothFixture f;
        f.mic->state().detected = true;
        Engine &engine = f.startWithBluetooth();
        f.bluetooth.setBattery(headset, 70);
        QTRY_COMPARE(engine.devices().value(0).battery, 70);
        // Twice the settle delay is more than one evaluation needs, so zero posts here means the
        // battery change scheduled none.
        f.clock.advance(2 * Engine::settleDelay);
        QCOMPARE(f.notifier ? f.notifier->posts.size() : 0, 0);

        f.bluetooth.setConnected(headset, true);
        QTRY_VERIFY(engine.devices().value(0).connected);
        // Stopping 1 ms short and then adding that millisecond pins the evaluation to the exact
        // end of the delay.
        f.clock.advance(Engine::settleDelay - 1ms);
        QCOMPARE(f.notifier ? f.notifier->posts.size() : 0, 0);
        f.clock.advance(1ms);
        QTRY_COMPARE(f.notifier ? f.notifier->posts.size() : 0, 1);
        QCOMPARE(f.notifier->posts.value(0).first, QStringLiteral("mic-codec"));
    }

    void lowBattery_data()
    {
        QTest::addColumn<bool>("switchedOn");
        QTest::newRow("notices on (the default)") << true;
        QTest::newRow("notices off") << false;
    }

    // Once per discharge, only while connected; charging above the mark arms it again.
    void lowBattery()
    {
        QFETCH(bool, switchedOn);
        BluetoothFixture f;
        // The "on" row leaves the store untouched, so it tests the default and not a stored true.
        if (!switchedOn)
            f.settings.setBool(SettingsKeys::lowBatteryNotice, false);
        Engine &engine = f.startWithBluetooth();
        const QString notice = QStringLiteral("battery:") + headset + QStringLiteral(" Headset battery low (%1%)");
        // Each row lists every notice so far, not just the new one. 10 gives a notice and 8 adds
        // none; 16 arms it again, so 15 adds the second.
        const struct
        {
            bool connected;
            std::optional<int> level;
            QStringList notices;
        } steps[] = {
            {false, 10, {}},                                                    // not in use
            {true, 10, {notice.arg(10)}},                                       // connects low
            {true, 8, {notice.arg(10)}},                                        // same discharge
            {false, 8, {notice.arg(10)}},
            {true, 8, {notice.arg(10)}},                                        // back, not charged
            {true, 16, {notice.arg(10)}},                                       // charged: armed
            {true, 15, {notice.arg(10), notice.arg(15)}},
            {true, std::nullopt, {notice.arg(10), notice.arg(15)}},             // no level any more
        };
        for (const auto &step : steps) {
            f.bluetooth.setConnected(headset, step.connected);
            f.bluetooth.setBattery(headset, step.level);
            QTRY_COMPARE(engine.devices().value(0).battery, step.level);
            QCOMPARE(engine.devices().value(0).connected, step.connected);
            QCOMPARE(f.notices(), switchedOn ? step.notices : QStringList());
        }
        // A battery notice never comes with a Fix action.
        QCOMPARE(f.notifier ? f.notifier->posts.size() : 0, 0);
    }
};

// The tests need an event loop but no GUI, and the .moc include below is needed because the
// Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(EngineBluetoothTest)
#include "test_engine_bluetooth.moc"
