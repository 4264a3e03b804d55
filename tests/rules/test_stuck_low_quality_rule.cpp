#include "rule_run.h"

#include "support/fake_bluetooth.h"
#include "support/fake_hal.h"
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
} // namespace

class StuckLowQualityRuleTest final : public QObject
{
    Q_OBJECT

private:
    // Made afresh for every test.
    struct World
    {
        FakeHal hal;
        AudioSystem audio{hal};
        ManualClock clock;
        FakeBluetooth bluetooth{clock};
        BluetoothSystem system{bluetooth, clock};
        StuckLowQualityRule rule{audio, system};
    };
    std::unique_ptr<World> world;
    FakeHal &hal() { return world->hal; }

    AudioObjectID addOutput(std::uint32_t transport, std::optional<double> rate)
    {
        FakeHal::Device device;
        device.name = QStringLiteral("Headphones");
        device.uid = QStringLiteral("bluez_output.") + address + QStringLiteral(".1");
        device.transport = transport;
        device.outputStreams = 1;
        device.rate = rate;
        const AudioObjectID id = hal().add(device);
        hal().setDefaultOutputId(id);
        return id;
    }

    void addInput(Input input)
    {
        if (input == NoInput)
            return;
        FakeHal::Device device;
        device.name = input == BuiltInMic ? QStringLiteral("Built-in Microphone") : QStringLiteral("Headphones");
        device.uid = input == BuiltInMic ? QStringLiteral("alsa_input.pci-0000_00_1f.3") : QStringLiteral("bluez_input.") + address;
        device.transport = input == BuiltInMic ? HalTransport::builtIn : HalTransport::bluetooth;
        device.inputStreams = 1;
        device.running = input == BluetoothMicInUse ? 1u : 0u;
        hal().setDefaultInputId(hal().add(device));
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
        QTest::addColumn<std::uint32_t>("transport"); // of the default output; 0: no output
        QTest::addColumn<double>("rate");             // negative: cannot be read
        QTest::addColumn<int>("input");
        QTest::addColumn<bool>("detected");

        QTest::newRow("low rate, built-in mic") << HalTransport::bluetooth << 16000.0 << int(BuiltInMic) << true;
        QTest::newRow("exactly 24000 Hz") << HalTransport::bluetooth << 24000.0 << int(BuiltInMic) << true;
        QTest::newRow("just above 24000 Hz") << HalTransport::bluetooth << 24000.5 << int(BuiltInMic) << false;
        QTest::newRow("high rate") << HalTransport::bluetooth << 48000.0 << int(BuiltInMic) << false;
        QTest::newRow("LE audio at a low rate") << HalTransport::bluetoothLE << 16000.0 << int(BuiltInMic) << true;
        QTest::newRow("own mic in use: a call") << HalTransport::bluetooth << 16000.0 << int(BluetoothMicInUse) << false;
        QTest::newRow("own mic idle") << HalTransport::bluetooth << 16000.0 << int(BluetoothMicIdle) << true;
        QTest::newRow("no input at all") << HalTransport::bluetooth << 16000.0 << int(NoInput) << true;
        QTest::newRow("USB output at a low rate") << HalTransport::usb << 16000.0 << int(BuiltInMic) << false;
        QTest::newRow("built-in output at a low rate") << HalTransport::builtIn << 16000.0 << int(BuiltInMic) << false;
        QTest::newRow("rate cannot be read") << HalTransport::bluetooth << -1.0 << int(BuiltInMic) << false;
        QTest::newRow("no output") << std::uint32_t(0) << 16000.0 << int(BuiltInMic) << false;
    }

    void detect()
    {
        QFETCH(std::uint32_t, transport);
        QFETCH(double, rate);
        QFETCH(int, input);
        QFETCH(bool, detected);
        if (transport != 0)
            addOutput(transport, rate < 0 ? std::nullopt : std::optional(rate));
        addInput(Input(input));
        QCOMPARE(world->rule.detect(), detected);
    }

    void fix_data()
    {
        QTest::addColumn<bool>("output");
        QTest::addColumn<QString>("pairedName"); // empty: nothing paired
        QTest::addColumn<QString>("pairedAddress");
        QTest::addColumn<bool>("refuses");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<QString>("text");

        QTest::newRow("no output") << false << QString() << QString() << false << false << QStringLiteral("no output device");
        QTest::newRow("nothing paired matches") << true << QStringLiteral("Speaker") << QStringLiteral("AA:BB:CC:00:00:07") << false << false
                                                << QStringLiteral("Bluetooth device for Headphones not found");
        QTest::newRow("matched by the address in the uid") << true << QStringLiteral("WH-1000") << address << false << true
                                                           << QStringLiteral("Headphones reconnected");
        QTest::newRow("matched by name") << true << QStringLiteral("Headphones") << QStringLiteral("AA:BB:CC:00:00:07") << false << true
                                         << QStringLiteral("Headphones reconnected");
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
            addOutput(HalTransport::bluetooth, 16000.0);
        if (!pairedName.isEmpty()) {
            world->bluetooth.add({pairedAddress, pairedName, true});
            world->bluetooth.refuse(pairedAddress, refuses);
        }

        RuleRun run;
        QVERIFY(run.run(world->rule, world->clock));
        QCOMPARE(run.outcome, fixed ? FixOutcome::fixed(text) : FixOutcome::failed(text));
    }

    void fixPausesOnTheClockAndResumesHere()
    {
        addOutput(HalTransport::bluetooth, 16000.0);
        world->bluetooth.add({address, QStringLiteral("WH-1000"), true});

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
