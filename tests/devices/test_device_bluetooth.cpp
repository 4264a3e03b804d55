#include "engine/engine_fixture.h"

#include "support/fake_bluetooth.h"
#include "support/fake_sound_server.h"
#include "support/test_support.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/headsets.h"
#include "bluetooth/headset_modes.h"
#include "core/settings_keys.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;

namespace {
const QString headset = QStringLiteral("AA:BB:CC:DD:EE:01");

struct BluetoothFixture : EngineFixture
{
    FakeBluetooth bluetooth{clock};
    BluetoothSystem system{bluetooth, clock};
    FakeSoundServer server;
    AudioSystem audio{server};
    Headsets headsets{audio, system, clock, settings};

    BluetoothFixture() { bluetooth.add({headset, QStringLiteral("Headset"), false}); }
    ~BluetoothFixture() { stop(); }

    DeviceManager &startWithBluetooth()
    {
        auto d = deps({.audio = &audio, .bluetooth = &system});
        engine = std::make_unique<Engine>(std::move(d));
        return startDevices(deviceDeps({.audio = &audio, .bluetooth = &system, .headsets = &headsets}));
    }

    // The headset connected with a card in high quality, its sink not the default output.
    QString connectHeadsetCard()
    {
        const QString card = QStringLiteral("bluez_card.AA_BB_CC_DD_EE_01");
        server.addCard({card, headset, QStringLiteral("a2dp-sink"),
                        {{QStringLiteral("a2dp-sink"), QStringLiteral("High Fidelity Playback (A2DP Sink, codec SBC)"), 18, true, ProfileKind::A2dp},
                         {QStringLiteral("headset-head-unit"), QStringLiteral("Headset Head Unit (HSP/HFP, codec mSBC)"), 3, true, ProfileKind::HeadsetHandsFree}}});
        SoundDevice sink = FakeSoundServer::make(DeviceKind::Sink, QStringLiteral("bluez_output.1"), QStringLiteral("Headset"), AudioDevice::Transport::Bluetooth, headset);
        sink.card = card;
        server.add(sink);
        server.add(FakeSoundServer::make(DeviceKind::Sink, QStringLiteral("speakers"), QStringLiteral("Speakers"), AudioDevice::Transport::BuiltIn));
        server.setDefaultSinkName(QStringLiteral("speakers"));
        bluetooth.setConnected(headset, true);
        return card;
    }

    QStringList notices() const
    {
        QStringList bodies;
        for (const auto &notice : notifier ? notifier->notices : QList<QPair<QString, QString>>{})
            bodies.append(notice.first + u' ' + notice.second);
        return bodies;
    }
};
} // namespace

class DeviceBluetoothTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A headset may connect without anything happening on the sound server: the connection
    // itself is evaluated once it has settled. A battery change is not.
    void connectionChangeIsEvaluated()
    {
        BluetoothFixture f;
        f.mic->state().detected = true;
        DeviceManager &manager = f.startWithBluetooth();
        f.bluetooth.setBattery(headset, 70);
        QTRY_COMPARE_WITH_TIMEOUT(manager.devices().value(0).battery, 70, calmport::test::eventBoundMs);
        f.clock.advance(2 * Engine::settleDelay);
        QCOMPARE(f.notifier ? f.notifier->posts.size() : 0, 0);

        f.bluetooth.setConnected(headset, true);
        QTRY_VERIFY_WITH_TIMEOUT(manager.devices().value(0).connected, calmport::test::eventBoundMs);
        f.clock.advance(Engine::settleDelay - 1ms);
        QCOMPARE(f.notifier ? f.notifier->posts.size() : 0, 0);
        f.clock.advance(1ms);
        QTRY_COMPARE_WITH_TIMEOUT(f.notifier ? f.notifier->posts.size() : 0, 1, calmport::test::eventBoundMs);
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
        if (!switchedOn)
            f.settings.setBool(SettingsKeys::lowBatteryNotice, false);
        DeviceManager &manager = f.startWithBluetooth();
        const QString notice = QStringLiteral("battery:") + headset + QStringLiteral(" Headset battery low (%1%)");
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
            QTRY_COMPARE_WITH_TIMEOUT(manager.devices().value(0).battery, step.level, calmport::test::eventBoundMs);
            QCOMPARE(manager.devices().value(0).connected, step.connected);
            QCOMPARE(f.notices(), switchedOn ? step.notices : QStringList());
        }
        // A battery notice never comes with a Fix action.
        QCOMPARE(f.notifier ? f.notifier->posts.size() : 0, 0);
    }

    void lowBatteryLevel_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("level");
        QTest::newRow("absent") << QVariant() << 15;
        QTest::newRow("5%") << QVariant(qint64(5)) << 5;
        QTest::newRow("30%") << QVariant(qint64(30)) << 30;
        QTest::newRow("not one of the choices") << QVariant(qint64(17)) << 15;
        QTest::newRow("not a number") << QVariant(QStringLiteral("20")) << 15;
    }

    // The notice comes at the user's level; a level raised above a device's battery tells at once.
    void lowBatteryLevel()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, level);
        BluetoothFixture f;
        if (stored.isValid())
            f.settings.setObject(SettingsKeys::lowBatteryLevel, stored);
        DeviceManager &manager = f.startWithBluetooth();
        QCOMPARE(manager.lowBatteryLevel(), level);
        const QString notice = QStringLiteral("battery:") + headset + QStringLiteral(" Headset battery low (%1%)");
        f.bluetooth.setConnected(headset, true);
        f.bluetooth.setBattery(headset, level + 1);
        QTRY_COMPARE_WITH_TIMEOUT(manager.devices().value(0).battery, level + 1, calmport::test::eventBoundMs);
        QCOMPARE(f.notices(), QStringList());
        f.bluetooth.setBattery(headset, level);
        QTRY_COMPARE_WITH_TIMEOUT(f.notices(), QStringList{notice.arg(level)}, calmport::test::eventBoundMs);

        // Charged, then at 25% with the level at 5; the level goes to 30: announced now, once.
        // 31 is no choice.
        f.bluetooth.setBattery(headset, 40);
        QTRY_COMPARE_WITH_TIMEOUT(manager.devices().value(0).battery, 40, calmport::test::eventBoundMs);
        manager.setLowBatteryLevel(5);
        f.bluetooth.setBattery(headset, 25);
        QTRY_COMPARE_WITH_TIMEOUT(manager.devices().value(0).battery, 25, calmport::test::eventBoundMs);
        QCOMPARE(f.notices(), QStringList{notice.arg(level)});
        manager.setLowBatteryLevel(31);
        QCOMPARE(manager.lowBatteryLevel(), 5);
        manager.setLowBatteryLevel(30);
        QCOMPARE(manager.lowBatteryLevel(), 30);
        const QStringList both{notice.arg(level), notice.arg(25)};
        QCOMPARE(f.notices(), both);
        manager.setLowBatteryLevel(30);
        QCOMPARE(f.notices(), both);
    }

    // Choosing a profile tells the headsets and switches the card; a refusal leaves the
    // profile the card stays in as the pick, a profile the card does not offer is not asked
    // for. "Play on this device" sets the default output.
    void headsetControls()
    {
        BluetoothFixture f;
        DeviceManager &manager = f.startWithBluetooth();
        const QString card = f.connectHeadsetCard();
        QTRY_COMPARE_WITH_TIMEOUT(manager.devices().value(0).card, card, calmport::test::eventBoundMs);
        const DeviceRow peer = manager.devices().value(0);
        QCOMPARE(peer.sink, QStringLiteral("bluez_output.1"));
        QVERIFY(!peer.isDefaultSink);
        // What the headsets keep: the stored mode and profile, and whether a call profile stands.
        const HeadsetId id = HeadsetId::fromAddress(headset);
        const auto chosen = [&] {
            return QStringList{QString::number(int(f.headsets.mode(id))), f.headsets.chosenProfile(id),
                               f.headsets.handsFreeChosen(*f.headsets.sink(id)) ? QStringLiteral("call chosen") : QString()};
        };
        const QString callMode = QString::number(int(HeadsetMode::CallMode));
        const QString none = QString::number(int(HeadsetMode::Default));

        {
            ScopedTask step1 = manager.chooseHeadsetProfile(card, QStringLiteral("nothing-like-it"));
            QVERIFY(finish(step1));
        }
        QCOMPARE(chosen(), (QStringList{none, QString(), QString()}));
        // Refused: the mode stays as it was, and the card's profile is what was picked.
        f.server.refuseProfiles = true;
        {
            ScopedTask step2 = manager.chooseHeadsetProfile(card, QStringLiteral("headset-head-unit"));
            QVERIFY(finish(step2));
        }
        QCOMPARE(chosen(), (QStringList{none, QString(), QString()}));
        f.server.refuseProfiles = false;
        {
            ScopedTask step3 = manager.chooseHeadsetProfile(card, QStringLiteral("headset-head-unit"));
            QVERIFY(finish(step3));
        }
        QCOMPARE(chosen(), (QStringList{callMode, QStringLiteral("headset-head-unit"), QStringLiteral("call chosen")}));
        {
            ScopedTask step4 = manager.chooseHeadsetProfile(card, QStringLiteral("a2dp-sink"));
            QVERIFY(finish(step4));
        }
        QCOMPARE(chosen(), (QStringList{QString::number(int(HeadsetMode::HighQuality)), QStringLiteral("a2dp-sink"), QString()}));
        QCOMPARE(f.server.writes, (QStringList{QStringLiteral("profile ") + card + QStringLiteral(" headset-head-unit"),
                                               QStringLiteral("profile ") + card + QStringLiteral(" headset-head-unit"),
                                               QStringLiteral("profile ") + card + QStringLiteral(" a2dp-sink")}));

        f.server.writes.clear();
        {
            ScopedTask step5 = manager.playOn(peer);
            QVERIFY(finish(step5));
        }
        QCOMPARE(f.server.writes, QStringList{QStringLiteral("default-sink bluez_output.1")});
        QTRY_VERIFY_WITH_TIMEOUT(manager.devices().value(0).isDefaultSink, calmport::test::eventBoundMs);
    }

    // Each pick is stored for the headset and shown in its line while the card is in that
    // mode; "Keep in high quality" takes the card out of a call profile nothing records in, and
    // a high-quality pick keeps it; switched off, nothing is stored.
    void picksAreStoredForTheHeadset()
    {
        BluetoothFixture f;
        DeviceManager &manager = f.startWithBluetooth();
        const QString card = f.connectHeadsetCard();
        QTRY_COMPARE_WITH_TIMEOUT(manager.devices().value(0).card, card, calmport::test::eventBoundMs);
        const auto pick = [&](const QString &profile) {
            ScopedTask picking = manager.chooseHeadsetProfile(card, profile);
            return finish(picking);
        };
        const auto keep = [&](bool on) {
            ScopedTask keeping = manager.keepInHighQuality(manager.devices().value(0), on);
            return finish(keeping);
        };
        const struct
        {
            std::function<bool()> step;
            HeadsetMode stored;
            QString profile;
            bool shownAsChosen;
        } steps[] = {
            {[&] { return pick(QStringLiteral("headset-head-unit")); }, HeadsetMode::CallMode, QStringLiteral("headset-head-unit"), true},
            {[&] { return keep(true); }, HeadsetMode::KeepHighQuality, QStringLiteral("a2dp-sink"), true},
            {[&] { return pick(QStringLiteral("a2dp-sink")); }, HeadsetMode::KeepHighQuality, QStringLiteral("a2dp-sink"), true},
            {[&] { return keep(false); }, HeadsetMode::Default, QStringLiteral("a2dp-sink"), false},
            {[&] { return pick(QStringLiteral("a2dp-sink")); }, HeadsetMode::HighQuality, QStringLiteral("a2dp-sink"), false},
        };
        for (const auto &step : steps) {
            QVERIFY(step.step());
            QCOMPARE(f.headsets.mode(HeadsetId::fromAddress(headset)), step.stored);
            QCOMPARE(f.server.card(card)->activeProfile, step.profile);
            QTRY_COMPARE_WITH_TIMEOUT(manager.devices().value(0).chosenMode, step.stored, calmport::test::eventBoundMs);
            QTRY_VERIFY2_WITH_TIMEOUT(manager.devices().value(0).mode.endsWith(QStringLiteral(" · as you chose")) == step.shownAsChosen, qPrintable(manager.devices().value(0).mode), calmport::test::eventBoundMs);
        }
        // Read from the settings: a device manager made later knows them.
        QCOMPARE(HeadsetModes(f.settings).mode(headset.toLower()), HeadsetMode::HighQuality);
    }

    // A headset whose owner chose its call mode comes back in it, in the profile picked, when
    // the server brings it in another; once per connection, so a later switch elsewhere stands.
    void aChosenCallModeComesBackWithTheHeadset()
    {
        BluetoothFixture f;
        HeadsetModes(f.settings).choose(headset, HeadsetMode::CallMode, QStringLiteral("headset-head-unit"));
        DeviceManager &manager = f.startWithBluetooth();
        const QString card = f.connectHeadsetCard();
        const QString write = QStringLiteral("profile ") + card + QStringLiteral(" headset-head-unit");
        QTRY_COMPARE_WITH_TIMEOUT(f.server.writes, QStringList{write}, calmport::test::eventBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(manager.devices().value(0).mode.startsWith(QStringLiteral("Call mode")), calmport::test::eventBoundMs);
        {
            ScopedTask picking = manager.chooseHeadsetProfile(card, QStringLiteral("a2dp-sink"));
            QVERIFY(finish(picking));
        }
        {
            ScopedTask picking = manager.chooseHeadsetProfile(card, QStringLiteral("headset-head-unit"));
            QVERIFY(finish(picking));
        }
        Card elsewhere = *f.server.card(card); // switched in another mixer
        elsewhere.activeProfile = QStringLiteral("a2dp-sink");
        f.server.addCard(elsewhere);
        QTRY_COMPARE_WITH_TIMEOUT(f.server.card(card)->activeProfile, QStringLiteral("a2dp-sink"), calmport::test::eventBoundMs);
        QTest::qWait(0);
        QCOMPARE(f.server.writes.count(write), 2); // the first and the pick
    }

    // Kept in high quality, the headset's microphone is blocked as every Bluetooth one is with
    // the global block: the microphone fix runs as soon as it is the default input. Another
    // headset's microphone stays.
    void keptInHighQualityBlocksThatMicrophoneAlone()
    {
        BluetoothFixture f;
        DeviceManager &manager = f.startWithBluetooth();
        f.connectHeadsetCard();
        using T = AudioDevice::Transport;
        f.server.add(FakeSoundServer::make(DeviceKind::Source, QStringLiteral("bluez_input.1"), QStringLiteral("Headset"), T::Bluetooth, headset));
        f.server.add(FakeSoundServer::make(DeviceKind::Source, QStringLiteral("bluez_input.2"), QStringLiteral("Other"), T::Bluetooth, QStringLiteral("AA:BB:CC:DD:EE:02")));
        f.server.add(FakeSoundServer::make(DeviceKind::Source, QStringLiteral("mic"), QStringLiteral("Built-in Microphone"), T::BuiltIn));
        f.server.setDefaultSourceName(QStringLiteral("bluez_input.1"));
        QTRY_COMPARE_WITH_TIMEOUT(manager.devices().value(0).card, QStringLiteral("bluez_card.AA_BB_CC_DD_EE_01"), calmport::test::eventBoundMs);
        QCOMPARE(f.mic->state().fixCalls, 0);
        f.server.setDefaultSourceName(QStringLiteral("bluez_input.2"));
        {
            ScopedTask keeping = manager.keepInHighQuality(manager.devices().value(0), true);
            QVERIFY(finish(keeping));
        }
        QCOMPARE(f.mic->state().fixCalls, 0);
        f.server.setDefaultSourceName(QStringLiteral("bluez_input.1"));
        QTRY_VERIFY_WITH_TIMEOUT(f.mic->state().fixCalls > 0, calmport::test::eventBoundMs); // this double's fix leaves the input as it is
        QVERIFY(!manager.blockBluetoothMic());
    }

    // A reconnect closes and opens the connection, waits for the sound device, and leaves one
    // history line; the device is busy meanwhile.
    void reconnectLine_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("line");
        QTest::newRow("back") << false << QStringLiteral("OK - Headset reconnected");
        QTest::newRow("refused") << true << QStringLiteral("Failed - could not reconnect Headset");
    }

    void reconnectLine()
    {
        QFETCH(bool, refused);
        BluetoothFixture f;
        DeviceManager &manager = f.startWithBluetooth();
        f.bluetooth.setConnected(headset, true);
        QTRY_VERIFY_WITH_TIMEOUT(manager.devices().value(0).connected, calmport::test::eventBoundMs);
        f.bluetooth.refuse(headset, refused);
        ScopedTask reconnecting = manager.reconnectDevice(manager.devices().value(0));
        QCOMPARE(manager.busyDevice(), std::optional<QString>(headset));
        QVERIFY(f.passTimeUntil([&] { return reconnecting.isReady(); }));
        QCOMPARE(manager.busyDevice(), std::nullopt);
        QTEST(f.history->log().value(0).text, "line");
        QCOMPARE(f.bluetooth.closeCalls(headset), 1);
        QCOMPARE(f.bluetooth.openCalls(headset), 1);
        QCOMPARE(f.usage.events.last(), (UsageEvent{QStringLiteral("connect"), QStringLiteral("reconnect"), !refused}));
    }
};

QTEST_GUILESS_MAIN(DeviceBluetoothTest)
#include "test_device_bluetooth.moc"
