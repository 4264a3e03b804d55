#include "support/fake_sound_server.h"
#include "support/test_support.h"

#include "audio/audio_system.h"
#include "rules/mic_codec_rule.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;

namespace {

// A headset, a second Bluetooth device, a USB dock and, if wanted, the built-in microphone
// and speakers; defaults are chosen by key ("" for none).
struct Rig
{
    FakeSoundServer server;
    AudioSystem audio{server};
    MicCodecRule rule{audio};

    explicit Rig(bool withBuiltInMic)
    {
        using T = AudioDevice::Transport;
        for (const DeviceKind kind : {DeviceKind::Sink, DeviceKind::Source})
            server.add(FakeSoundServer::make(kind, u"headset"_qs, u"Headset"_qs, T::Bluetooth, u"AA:BB:CC:00:00:01"_qs));
        server.add(FakeSoundServer::make(DeviceKind::Sink, u"buds"_qs, u"Buds"_qs, T::BluetoothLE, u"AA:BB:CC:00:00:02"_qs));
        for (const DeviceKind kind : {DeviceKind::Sink, DeviceKind::Source})
            server.add(FakeSoundServer::make(kind, u"usb"_qs, u"USB Dock"_qs, T::Usb));
        server.add(FakeSoundServer::make(DeviceKind::Sink, u"speakers"_qs, u"Built-in Speakers"_qs, T::BuiltIn));
        if (withBuiltInMic)
            server.add(FakeSoundServer::make(DeviceKind::Source, u"mic"_qs, u"Built-in Microphone"_qs, T::BuiltIn));
    }
    void setDefaults(const QString &input, const QString &output)
    {
        server.setDefaultSourceName(input);
        server.setDefaultSinkName(output);
    }
    FixOutcome fix()
    {
        auto task = rule.fix();
        if (!finish(task))
            return FixOutcome::failed(u"fix did not finish"_qs);
        return QCoro::waitFor(task);
    }
};

} // namespace

class MicCodecRuleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void identity()
    {
        Rig rig(true);
        QCOMPARE(rig.rule.id(), u"mic-codec"_qs);
        QCOMPARE(rig.rule.title(), u"Bluetooth mic is lowering sound quality"_qs);
        QVERIFY(!rig.rule.isManual());
        QCOMPARE(rig.rule.kind(), RuleKind::MicCodec);
    }

    void detect_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("builtInMic");
        QTest::addColumn<bool>("detected");

        QTest::newRow("headset both ways, built-in mic present") << "headset" << "headset" << true << true;
        QTest::newRow("Bluetooth mic, built-in speakers") << "headset" << "speakers" << true << false;
        QTest::newRow("headset both ways, no built-in mic") << "headset" << "headset" << false << false;
        QTest::newRow("input and output on two Bluetooth devices") << "headset" << "buds" << true << true;
        QTest::newRow("no default input") << "" << "headset" << true << false;
        QTest::newRow("no default output") << "headset" << "" << true << false;
        QTest::newRow("built-in mic, Bluetooth output") << "mic" << "headset" << true << false;
        QTest::newRow("USB input, Bluetooth output") << "usb" << "buds" << true << false;
    }

    void detect()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(bool, builtInMic);
        Rig rig(builtInMic);
        rig.setDefaults(input, output);
        QTEST(rig.rule.detect(), "detected");
    }

    void fix_data()
    {
        QTest::addColumn<bool>("builtInMic");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("inputAfter");

        QTest::newRow("headset input goes to the built-in mic") << true << false << "headset" << "OK - input switched to Built-in Microphone" << "mic";
        QTest::newRow("already built in: set again, reported") << true << false << "mic" << "OK - input switched to Built-in Microphone" << "mic";
        QTest::newRow("no built-in mic") << false << false << "headset" << "Failed - no built-in microphone" << "headset";
        QTest::newRow("change refused") << true << true << "headset" << "Failed - could not switch input" << "headset";
    }

    void fix()
    {
        QFETCH(bool, builtInMic);
        QFETCH(QString, input);
        Rig rig(builtInMic);
        rig.setDefaults(input, u"headset"_qs);
        QFETCH(bool, refused);
        rig.server.refuseDefaults = refused;

        QTEST(rig.fix().message(), "message");
        QTEST(rig.server.defaultSource(), "inputAfter");
        QCOMPARE(rig.server.defaultSink(), u"headset"_qs);
    }
};

QTEST_GUILESS_MAIN(MicCodecRuleTest)
#include "test_mic_codec_rule.moc"
