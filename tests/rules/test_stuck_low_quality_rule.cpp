#include "rule_run.h"

#include "support/fake_bluetooth.h"
#include "support/fake_sound_server.h"
#include "support/manual_clock.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_system.h"
#include "rules/stuck_low_quality_rule.h"

#include <QTest>

using namespace std::chrono_literals;

namespace calmport::test {
namespace {
const QString address = QStringLiteral("AA:BB:CC:00:00:04");
enum Input { NoInput, BuiltInMic, BluetoothMicIdle, BluetoothMicInUse };
// What brings a lost A2DP stream back.
enum Brings { Nothing, ProfileRequest, Reconnection };
} // namespace

class StuckLowQualityRuleTest final : public QObject
{
    Q_OBJECT

private:
    // Made afresh for every test.
    struct World
    {
        FakeSoundServer server;
        AudioSystem audio{server};
        ManualClock clock;
        FakeBluetooth bluetooth{clock};
        BluetoothSystem system{bluetooth, clock};
        StuckLowQualityRule rule{audio, system};
    };
    std::unique_ptr<World> world;
    FakeSoundServer &server() { return world->server; }

    // The headphones as the default output; a rate of 0 cannot be read.
    void addOutput(AudioDevice::Transport transport, quint32 rate)
    {
        const QString name = QStringLiteral("bluez_output.AA_BB_CC_00_00_04.1");
        SoundDevice device = FakeSoundServer::make(DeviceKind::Sink, name, QStringLiteral("Headphones"), transport, address);
        device.rate = rate;
        server().add(device);
        server().setDefaultSinkName(name);
    }

    void addInput(Input input)
    {
        if (input == NoInput)
            return;
        const bool builtIn = input == BuiltInMic;
        const QString name = builtIn ? QStringLiteral("alsa_input.pci-0000_00_1f.3.analog-stereo") : QStringLiteral("bluez_input.AA_BB_CC_00_00_04.0");
        SoundDevice device = FakeSoundServer::make(DeviceKind::Source, name, builtIn ? QStringLiteral("Built-in Microphone") : QStringLiteral("Headphones"),
                                                   builtIn ? AudioDevice::Transport::BuiltIn : AudioDevice::Transport::Bluetooth, builtIn ? QString() : address);
        device.running = input == BluetoothMicInUse;
        server().add(device);
        server().setDefaultSourceName(name);
    }

private Q_SLOTS:
    void init()
    {
        world = std::make_unique<World>();
    }
    void cleanup() { world.reset(); }

    void isAnAutomaticRule()
    {
        QCOMPARE(world->rule.id(), QStringLiteral("stuck-low-quality"));
        QCOMPARE(world->rule.title(), QStringLiteral("Headphones stuck in low quality"));
        QVERIFY(!world->rule.isManual());
        QCOMPARE(world->rule.kind(), RuleKind::StuckLowQuality);
    }

    void detect_data()
    {
        QTest::addColumn<int>("transport"); // AudioDevice::Transport of the default output; -1: no output
        QTest::addColumn<quint32>("rate");  // 0: cannot be read
        QTest::addColumn<int>("input");
        QTest::addColumn<bool>("detected");

        QTest::newRow("low rate, built-in mic") << int(AudioDevice::Transport::Bluetooth) << 16000u << int(BuiltInMic) << true;
        QTest::newRow("exactly 24000 Hz") << int(AudioDevice::Transport::Bluetooth) << 24000u << int(BuiltInMic) << true;
        QTest::newRow("just above 24000 Hz") << int(AudioDevice::Transport::Bluetooth) << 24001u << int(BuiltInMic) << false;
        QTest::newRow("high rate") << int(AudioDevice::Transport::Bluetooth) << 48000u << int(BuiltInMic) << false;
        QTest::newRow("LE audio at a low rate") << int(AudioDevice::Transport::BluetoothLE) << 16000u << int(BuiltInMic) << true;
        QTest::newRow("own mic in use: a call") << int(AudioDevice::Transport::Bluetooth) << 16000u << int(BluetoothMicInUse) << false;
        QTest::newRow("own mic idle") << int(AudioDevice::Transport::Bluetooth) << 16000u << int(BluetoothMicIdle) << true;
        QTest::newRow("no input at all") << int(AudioDevice::Transport::Bluetooth) << 16000u << int(NoInput) << true;
        QTest::newRow("USB output at a low rate") << int(AudioDevice::Transport::Usb) << 16000u << int(BuiltInMic) << false;
        QTest::newRow("built-in output at a low rate") << int(AudioDevice::Transport::BuiltIn) << 16000u << int(BuiltInMic) << false;
        QTest::newRow("rate cannot be read") << int(AudioDevice::Transport::Bluetooth) << 0u << int(BuiltInMic) << false;
        QTest::newRow("no output") << -1 << 16000u << int(BuiltInMic) << false;
    }

    void detect()
    {
        QFETCH(int, transport);
        QFETCH(quint32, rate);
        QFETCH(int, input);
        QFETCH(bool, detected);
        if (transport >= 0)
            addOutput(AudioDevice::Transport(transport), rate);
        addInput(Input(input));
        QCOMPARE(world->rule.detect(), detected);
    }

    // The headset as a card in its call profile at 8000 Hz, its sink the default output. A switch
    // to A2DP brings a 48000 Hz sink, renamed per profile as PulseAudio does or under the same
    // name as on PipeWire.
    static Card headsetCard(bool a2dpOffered)
    {
        return Card{QStringLiteral("bluez_card.AA_BB_CC_00_00_04"), address, QStringLiteral("headset-head-unit"),
                    {{QStringLiteral("a2dp-sink-sbc"), {}, 10, a2dpOffered, ProfileKind::HighQuality},
                     {QStringLiteral("a2dp-sink"), {}, 20, a2dpOffered, ProfileKind::HighQuality},
                     {QStringLiteral("headset-head-unit"), {}, 5, true, ProfileKind::Call},
                     {QStringLiteral("off"), {}, 0, true, ProfileKind::Off}}};
    }

    void addHeadsetCard(bool a2dpOffered, bool renames, bool a2dpSinkRuns)
    {
        const QString card = headsetCard(a2dpOffered).name;
        server().addCard(headsetCard(a2dpOffered));
        const QString callSink = renames ? QStringLiteral("bluez_sink.AA_BB_CC_00_00_04.handsfree_head_unit") : QStringLiteral("bluez_output.AA_BB_CC_00_00_04.1");
        SoundDevice sink = FakeSoundServer::make(DeviceKind::Sink, callSink, QStringLiteral("Headphones"), AudioDevice::Transport::Bluetooth, address);
        sink.rate = 8000;
        sink.card = card;
        server().add(sink);
        server().setDefaultSinkName(callSink);
        server().onProfileSwitched = [this, sink, renames, a2dpSinkRuns](const QString &, const QString &) {
            SoundDevice a2dp = sink;
            if (renames) {
                server().remove(DeviceKind::Sink, sink.name);
                a2dp.name = QStringLiteral("bluez_sink.AA_BB_CC_00_00_04.a2dp_sink");
            }
            if (a2dpSinkRuns)
                a2dp.rate = 48000;
            server().add(a2dp);
        };
    }

    FixOutcome runFix()
    {
        RuleRun run;
        return run.run(world->rule, world->clock) ? run.outcome : FixOutcome::failed(QStringLiteral("fix did not finish"));
    }

    void fix_data()
    {
        QTest::addColumn<bool>("output");
        QTest::addColumn<QString>("pairedName"); // empty: nothing paired
        QTest::addColumn<QString>("pairedAddress");
        QTest::addColumn<bool>("refuses");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<QString>("text");

        // No card: nothing to switch, and a reconnect changes nothing the server shows.
        QTest::newRow("no output") << false << QString() << QString() << false << false << QStringLiteral("no output device");
        QTest::newRow("nothing paired matches") << true << QStringLiteral("Speaker") << QStringLiteral("AA:BB:CC:00:00:07") << false << false
                                                << QStringLiteral("Bluetooth device for Headphones not found");
        QTest::newRow("matched by the address in the uid, still low") << true << QStringLiteral("WH-1000") << address << false << false
                                                                      << QStringLiteral("could not switch Headphones to high quality");
        QTest::newRow("matched by name, still low") << true << QStringLiteral("Headphones") << QStringLiteral("AA:BB:CC:00:00:07") << false << false
                                                    << QStringLiteral("could not switch Headphones to high quality");
        QTest::newRow("refuses to connect again") << true << QStringLiteral("WH-1000") << address << true << false
                                                  << QStringLiteral("could not reconnect Headphones");
    }

    void fix()
    {
        QFETCH(bool, output);
        QFETCH(QString, pairedName);
        QFETCH(QString, pairedAddress);
        QFETCH(bool, refuses);
        QFETCH(bool, fixed);
        QFETCH(QString, text);
        if (output)
            addOutput(AudioDevice::Transport::Bluetooth, 16000);
        if (!pairedName.isEmpty()) {
            world->bluetooth.add({pairedAddress, pairedName, true});
            world->bluetooth.refuse(pairedAddress, refuses);
        }

        QCOMPARE(runFix(), fixed ? FixOutcome::fixed(text) : FixOutcome::failed(text));
    }

    void fixOnTheCard_data()
    {
        QTest::addColumn<bool>("a2dpOffered");
        QTest::addColumn<bool>("renames");
        QTest::addColumn<bool>("a2dpSinkRuns"); // the new sink comes up at a high rate
        QTest::addColumn<bool>("refusesProfiles");
        QTest::addColumn<int>("brings");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("outputAfter");
        QTest::addColumn<int>("reconnects");

        const QString sameName = QStringLiteral("bluez_output.AA_BB_CC_00_00_04.1");
        const QString a2dpName = QStringLiteral("bluez_sink.AA_BB_CC_00_00_04.a2dp_sink");
        QTest::newRow("switch, same sink name") << true << false << true << false << int(Nothing) << QStringLiteral("OK - Headphones switched to high quality") << sameName << 0;
        QTest::newRow("switch, renamed sink made the default") << true << true << true << false << int(Nothing) << QStringLiteral("OK - Headphones switched to high quality")
                                                               << a2dpName << 0;
        QTest::newRow("switch refused, reconnect leaves it low") << true << false << true << true << int(Nothing)
                                                                 << QStringLiteral("Failed - could not switch Headphones to high quality") << sameName << 1;
        QTest::newRow("switched, but the sink stays low") << true << false << false << false << int(Nothing)
                                                          << QStringLiteral("Failed - could not switch Headphones to high quality") << sameName << 1;
        QTest::newRow("A2DP not offered, reconnect leaves it low") << false << false << true << false << int(Nothing)
                                                                   << QStringLiteral("Failed - could not switch Headphones to high quality") << sameName << 1;
        QTest::newRow("A2DP not offered, BlueZ brings it back") << false << true << true << false << int(ProfileRequest)
                                                                << QStringLiteral("OK - Headphones switched to high quality") << a2dpName << 0;
        QTest::newRow("A2DP back after a reconnect, in the call profile") << false << false << true << false << int(Reconnection)
                                                                          << QStringLiteral("OK - Headphones reconnected") << sameName << 1;
    }

    void fixOnTheCard()
    {
        QFETCH(bool, a2dpOffered);
        QFETCH(bool, renames);
        QFETCH(bool, a2dpSinkRuns);
        QFETCH(bool, refusesProfiles);
        QFETCH(int, brings);
        QFETCH(int, reconnects);
        addHeadsetCard(a2dpOffered, renames, a2dpSinkRuns);
        server().refuseProfiles = refusesProfiles;
        world->bluetooth.add({address, QStringLiteral("WH-1000"), true});
        // The server offers A2DP again once the stream is back.
        const auto offerA2dp = [this] { server().addCard(headsetCard(true)); };
        if (brings == ProfileRequest) {
            world->bluetooth.onConnectProfile = [offerA2dp](const QString &) {
                offerA2dp();
                return 0;
            };
        } else if (brings == Reconnection) {
            world->bluetooth.onConnected = offerA2dp;
        }

        QTEST(runFix().message(), "message");
        QTEST(server().defaultSink(), "outputAfter");
        QCOMPARE(world->bluetooth.openCalls(address), reconnects);
        // BlueZ is asked for the stream whenever the first switch did not bring high quality.
        const bool switchWorks = a2dpOffered && !refusesProfiles && a2dpSinkRuns;
        QCOMPARE(world->bluetooth.profileRequests(), switchWorks ? QStringList() : QStringList{BluetoothSystem::a2dpSinkUuid.toString()});
        if (a2dpOffered || brings != Nothing)
            QCOMPARE(server().writes.value(0), QStringLiteral("profile bluez_card.AA_BB_CC_00_00_04 a2dp-sink")); // the card's first choice
        else
            QVERIFY(!server().writes.join(u' ').contains(QStringLiteral("profile")));
    }

    void fixPausesOnTheClockAndResumesHere()
    {
        addOutput(AudioDevice::Transport::Bluetooth, 16000);
        world->bluetooth.add({address, QStringLiteral("WH-1000"), true});
        world->bluetooth.onConnected = [this] { addOutput(AudioDevice::Transport::Bluetooth, 48000); }; // back in high quality

        RuleRun run;
        auto task = RuleRun::fix(world->rule, run);
        // Disconnected, and waiting out the pause without holding this or any other thread.
        QVERIFY(!task.isReady());
        QCOMPARE(world->clock.pendingSleeps(), 1);
        QCOMPARE(world->bluetooth.closeCalls(address), 1);
        QCOMPARE(world->bluetooth.openCalls(address), 0);

        world->clock.advance(2s);
        QVERIFY(finish(task));
        QCOMPARE(run.outcome, FixOutcome::fixed(QStringLiteral("Headphones reconnected")));
        QCOMPARE(run.resumedOn, QThread::currentThread());
        QCOMPARE(world->bluetooth.openCalls(address), 1);
        QVERIFY(world->bluetooth.isConnected(address));
    }
};

} // namespace calmport::test

QTEST_GUILESS_MAIN(calmport::test::StuckLowQualityRuleTest)
#include "test_stuck_low_quality_rule.moc"
