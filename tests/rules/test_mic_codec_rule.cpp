#include "support/headsets_world.h"
#include "support/recording_services.h"
#include "support/test_support.h"

#include "bluetooth/headset_modes.h"
#include "rules/mic_codec_rule.h"
#include "rules/stuck_low_quality_rule.h"

#include <QTest>
#include <QTimer>

using namespace calmport;
using namespace calmport::test;
using namespace Qt::StringLiterals;

namespace {

// A headset, a second Bluetooth device, a USB dock and, if wanted, the built-in microphone
// and speakers; defaults are chosen by key ("" for none).
struct Rig : HeadsetsWorld
{
    // Shared key: the Card, the card field of both headset devices and the expected profile write
    // in fixFreesTheHeadset_data() have to carry this same text, or the rule cannot get from the
    // device to its card.
    const QString card = u"bluez_card.AA_BB_CC_00_00_01"_s;

    HeadsetModes modes{settings};
    FakeSession session;
    MicCodecRule rule{audio, headsets, clock};

    explicit Rig(bool withBuiltInMic)
    {
        using T = AudioDevice::Transport;
        for (const DeviceKind kind : {DeviceKind::Sink, DeviceKind::Source})
            server.add(FakeSoundServer::make(kind, u"headset"_s, u"Headset"_s, T::Bluetooth, u"AA:BB:CC:00:00:01"_s));
        server.add(FakeSoundServer::make(DeviceKind::Sink, u"buds"_s, u"Buds"_s, T::BluetoothLE, u"AA:BB:CC:00:00:02"_s));
        for (const DeviceKind kind : {DeviceKind::Sink, DeviceKind::Source})
            server.add(FakeSoundServer::make(kind, u"usb"_s, u"USB Dock"_s, T::Usb));
        server.add(FakeSoundServer::make(DeviceKind::Sink, u"speakers"_s, u"Built-in Speakers"_s, T::BuiltIn));
        if (withBuiltInMic)
            server.add(FakeSoundServer::make(DeviceKind::Source, u"mic"_s, u"Built-in Microphone"_s, T::BuiltIn));
    }
    // The headset's sink and microphone belong to its card, in the call profile; a switch to
    // A2DP takes the microphone away and brings the sink to 48000 Hz.
    void headsetInHandsFree()
    {
        server.addCard(Card{card, u"AA:BB:CC:00:00:01"_s, u"headset-head-unit"_s,
                            {{u"a2dp-sink"_s, {}, 20, true, ProfileKind::A2dp}, {u"headset-head-unit"_s, {}, 10, true, ProfileKind::HeadsetHandsFree}}});
        for (const DeviceKind kind : {DeviceKind::Sink, DeviceKind::Source}) {
            SoundDevice device = *server.device(kind, u"headset"_s);
            device.card = card;
            device.rate = 8000;
            server.add(device);
        }
        server.onProfileSwitched = [this](const QString &, const QString &) {
            server.remove(DeviceKind::Source, u"headset"_s);
            SoundDevice sink = *server.device(DeviceKind::Sink, u"headset"_s);
            sink.rate = 48000;
            server.add(sink);
        };
    }
    // WirePlumber 0.5: the card plays in high quality and the headset's source is a loopback
    // of no card, kept while nothing records from it.
    void headsetInA2dp()
    {
        server.addCard(Card{card, u"AA:BB:CC:00:00:01"_s, u"a2dp-sink"_s,
                            {{u"a2dp-sink"_s, {}, 20, true, ProfileKind::A2dp}, {u"headset-head-unit"_s, {}, 10, true, ProfileKind::HeadsetHandsFree}}});
    }
    // A headset whose card offers the call profile only (no A2DP on it now).
    void headsetWithHandsFreeOnly()
    {
        headsetInHandsFree();
        server.addCard(Card{card, u"AA:BB:CC:00:00:01"_s, u"headset-head-unit"_s, {{u"headset-head-unit"_s, {}, 10, true, ProfileKind::HeadsetHandsFree}}});
    }
    void pairHeadset(bool listsA2dp)
    {
        QStringList uuids{u"0000111e-0000-1000-8000-00805f9b34fb"_s}; // hands-free
        if (listsA2dp)
            uuids.append(BluetoothSystem::a2dpSinkUuid.toString());
        bluetooth.add({u"AA:BB:CC:00:00:01"_s, u"Headset"_s, true, std::nullopt, uuids});
    }
    // The headset both ways, in the call profile, or in high quality with a recording on its
    // microphone (running or corked).
    void headsetInUse(bool handsFree, bool running)
    {
        if (handsFree) {
            headsetInHandsFree();
        } else {
            headsetInA2dp();
            server.addStream(7, u"headset"_s, running);
        }
        setDefaults(u"headset"_s, u"headset"_s);
    }
    void setDefaults(const QString &input, const QString &output)
    {
        server.setDefaultSourceName(input);
        server.setDefaultSinkName(output);
    }
    FixOutcome fix()
    {
        ScopedTask task = rule.fix();
        if (!finish(task, clock))
            return FixOutcome::failed(u"fix did not finish"_s);
        return QCoro::waitFor(*task);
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
        QCOMPARE(rig.rule.id(), u"mic-codec"_s);
        QCOMPARE(rig.rule.title(), u"Bluetooth mic is lowering sound quality"_s);
        QVERIFY(!rig.rule.isManual());
    }

    void detect_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("builtInMic");
        QTest::addColumn<bool>("handsFreeProfile"); // else high quality, the headset's source a loopback
        QTest::addColumn<bool>("recording");   // something records from the headset's source
        QTest::addColumn<bool>("detected");

        QTest::newRow("headset both ways in the call profile") << "headset" << "headset" << true << true << false << true;
        QTest::newRow("loopback source, high quality, nothing records") << "headset" << "headset" << true << false << false << false;
        QTest::newRow("loopback source, high quality, a recording") << "headset" << "headset" << true << false << true << true;
        QTest::newRow("Bluetooth mic, built-in speakers") << "headset" << "speakers" << true << true << false << false;
        QTest::newRow("headset both ways, no built-in mic") << "headset" << "headset" << false << true << false << false;
        QTest::newRow("input and output on two Bluetooth devices") << "headset" << "buds" << true << true << false << true;
        QTest::newRow("no default input") << "" << "headset" << true << true << false << false;
        QTest::newRow("no default output") << "headset" << "" << true << true << false << false;
        QTest::newRow("built-in mic, Bluetooth output") << "mic" << "headset" << true << true << false << false;
        QTest::newRow("USB input, Bluetooth output") << "usb" << "buds" << true << true << false << false;
    }

    void detect()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(bool, builtInMic);
        QFETCH(bool, handsFreeProfile);
        QFETCH(bool, recording);
        Rig rig(builtInMic);
        if (handsFreeProfile)
            rig.headsetInHandsFree();
        else
            rig.headsetInA2dp();
        if (recording)
            rig.server.addStream(7, u"headset"_s, true);
        rig.setDefaults(input, output);
        QTEST(rig.rule.detect(), "detected");
    }

    // What the log says with the detection: the device, and why it costs the sound.
    void detailNamesTheDeviceAndWhy_data()
    {
        QTest::addColumn<bool>("handsFreeProfile");
        QTest::addColumn<QString>("detail");
        QTest::newRow("call profile") << true
                                      << u"Headset (headset) is the default input and holds its card bluez_card.AA_BB_CC_00_00_01 in the call profile "
                                         "headset-head-unit, while Built-in Microphone could take over"_s;
        QTest::newRow("recorded from") << false << u"Headset (headset) is the default input and is being recorded from, while Built-in Microphone could take over"_s;
    }

    void detailNamesTheDeviceAndWhy()
    {
        QFETCH(bool, handsFreeProfile);
        Rig rig(true);
        rig.headsetInUse(handsFreeProfile, true);
        QVERIFY(rig.rule.detect());
        QTEST(rig.rule.detail(), "detail");
    }

    void fix_data()
    {
        // In the two failing rows inputAfter equals input: a fix() that cannot switch has to leave
        // the old default in place.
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
        // No card is registered here, so this covers the default input and the message alone; the
        // profile and the recordings belong to fixFreesTheHeadset().
        QFETCH(bool, builtInMic);
        QFETCH(QString, input);
        Rig rig(builtInMic);
        rig.setDefaults(input, u"headset"_s);
        QFETCH(bool, refused);
        rig.server.refuseDefaults = refused;

        QTEST(rig.fix().message(), "message");
        QTEST(rig.server.defaultSource(), "inputAfter");
        // Holds for all rows, failed ones included: changing the input must not touch the output.
        QCOMPARE(rig.server.defaultSink(), u"headset"_s);
    }

    void fixFreesTheHeadset_data()
    {
        QTest::addColumn<int>("follows"); // the recording stream: -1 none, 0 pinned to the headset, 1 follows the default, 2 not told
        QTest::addColumn<bool>("refuseMoves");
        QTest::addColumn<bool>("reportedLater"); // the server reports the move after its answer
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QString>("profileAfter");

        const QString toMic = u"default-source mic"_s;
        const QString toA2dp = u"profile bluez_card.AA_BB_CC_00_00_01 a2dp-sink"_s;
        QTest::newRow("no recording: the card goes back") << -1 << false << false << "headset" << QStringList{toMic, toA2dp} << "a2dp-sink";
        QTest::newRow("a recording that follows the default moves")
            << 1 << false << false << "headset" << QStringList{toMic, u"move 7 mic"_s, toA2dp} << "a2dp-sink";
        // PulseAudio moved every recording that followed the default: what is left chose the headset.
        QTest::newRow("a recording whose server does not tell stays") << 2 << false << false << "headset" << QStringList{toMic} << "headset-head-unit";
        QTest::newRow("a recording pinned to the headset keeps the call mode") << 0 << false << false << "headset" << QStringList{toMic} << "headset-head-unit";
        QTest::newRow("a refused move keeps the call mode") << 1 << true << false << "headset" << QStringList{toMic, u"move 7 mic"_s} << "headset-head-unit";
        QTest::newRow("output elsewhere stays there") << -1 << false << false << "speakers" << QStringList{toMic, toA2dp} << "a2dp-sink";
        // One fix, one trouble: the card is decided on once the server has told where the
        // recording went, not while it still counts on the headset.
        QTest::newRow("a move the server reports after its answer")
            << 1 << false << true << "headset" << QStringList{toMic, u"move 7 mic"_s, toA2dp} << "a2dp-sink";
    }

    void fixFreesTheHeadset()
    {
        QFETCH(int, follows);
        QFETCH(QString, output);
        Rig rig(true);
        rig.headsetInHandsFree();
        rig.setDefaults(u"headset"_s, output);
        if (follows >= 0)
            rig.server.addStream(7, u"headset"_s, follows == 2 ? std::nullopt : std::optional<bool>(follows == 1));
        QFETCH(bool, refuseMoves);
        rig.server.refuseMoves = refuseMoves;
        QFETCH(bool, reportedLater);
        rig.server.reportMovesLater = reportedLater;

        QCOMPARE(rig.fix().message(), u"OK - input switched to Built-in Microphone"_s);
        QTEST(rig.server.writes, "writes");
        QTEST(rig.server.card(rig.card)->activeProfile, "profileAfter");
        QCOMPARE(rig.server.defaultSink(), output); // PipeWire keeps the sink's name across profiles
        QCOMPARE(rig.server.defaultSource(), u"mic"_s);
    }

    // Where the session manager switches headsets for calls itself, it brings the card back
    // once the recording has moved: the fix leaves the card to it, and switches it only when
    // it stays in the call profile.
    void aSessionManagerThatSwitchesBringsTheCardBack_data()
    {
        QTest::addColumn<bool>("switchesBack");
        QTest::addColumn<QStringList>("writes");
        const QString toMic = u"default-source mic"_s;
        QTest::newRow("it switches back") << true << QStringList{toMic, u"move 7 mic"_s};
        QTest::newRow("it does not") << false << QStringList{toMic, u"move 7 mic"_s, u"profile bluez_card.AA_BB_CC_00_00_01 a2dp-sink"_s};
    }

    void aSessionManagerThatSwitchesBringsTheCardBack()
    {
        QFETCH(bool, switchesBack);
        Rig rig(true);
        rig.headsetInHandsFree();
        rig.setDefaults(u"headset"_s, u"headset"_s);
        rig.server.addStream(7, u"headset"_s, true);
        rig.server.switchesForCalls = true;
        QObject context;
        QObject::connect(&rig.server, &SoundServer::changed, &context, [&] {
            const auto card = rig.server.card(rig.card);
            if (switchesBack && !rig.headsets.hasCall(*rig.audio.device(DeviceKind::Sink, u"headset"_s)) && card->activeProfile != u"a2dp-sink"_s) {
                Card back = *card;
                back.activeProfile = u"a2dp-sink"_s;
                QTimer::singleShot(0, &context, [&rig, back] { rig.server.addCard(back); });
            }
        });
        QCOMPARE(rig.fix().message(), u"OK - input switched to Built-in Microphone"_s);
        QTEST(rig.server.writes, "writes");
        QCOMPARE(rig.server.card(rig.card)->activeProfile, u"a2dp-sink"_s);
    }

    // The fix never takes a microphone that cannot hear, and never unmutes one; the first
    // built-in one that hears is taken.
    void fixNeedsAMicrophoneThatHears_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("secondHears"); // a second built-in microphone that hears
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("writes");

        const QStringList none;
        QTest::newRow("hears") << false << true << false << "" << "OK - input switched to Built-in Microphone" << QStringList{u"default-source mic"_s};
        QTest::newRow("muted") << true << true << false << "the built-in microphone is muted" << "Failed - the built-in microphone is muted" << none;
        QTest::newRow("empty jack") << false << false << false << "the built-in microphone is unavailable" << "Failed - the built-in microphone is unavailable" << none;
        QTest::newRow("muted and unplugged") << true << false << false << "the built-in microphone is unavailable" << "Failed - the built-in microphone is unavailable" << none;
        QTest::newRow("muted, a second one hears") << true << true << true << "" << "OK - input switched to Line In" << QStringList{u"default-source line"_s};
    }

    void fixNeedsAMicrophoneThatHears()
    {
        QFETCH(bool, muted);
        QFETCH(bool, available);
        QFETCH(bool, secondHears);
        Rig rig(true);
        rig.headsetInHandsFree();
        rig.setDefaults(u"headset"_s, u"headset"_s);
        rig.server.setSourceState(u"mic"_s, muted, available);
        if (secondHears)
            rig.server.add(FakeSoundServer::make(DeviceKind::Source, u"line"_s, u"Line In"_s, AudioDevice::Transport::BuiltIn));
        QVERIFY(rig.rule.detect()); // the problem is there, fixable or not
        QTEST(rig.rule.whyNotFixable(), "why");
        rig.server.writes.clear();
        QTEST(rig.fix().message(), "message");
        QStringList writes = rig.server.writes.mid(0, 1);
        QTEST(writes, "writes");
        QCOMPARE(rig.server.device(DeviceKind::Source, u"mic"_s)->muted, muted); // never unmuted
    }

    // Muted the moment the server took the switch: no recording moves onto it, the input goes
    // back, the card keeps its call profile.
    void aMuteDuringTheFixStopsIt()
    {
        Rig rig(true);
        rig.headsetInHandsFree();
        rig.setDefaults(u"headset"_s, u"headset"_s);
        rig.server.addStream(7, u"headset"_s, true);
        rig.server.onDefaultSourceSet = [&](const QString &source) {
            if (source == u"mic"_s)
                rig.server.setSourceState(u"mic"_s, true);
        };
        rig.server.writes.clear();
        QCOMPARE(rig.fix().message(), u"Failed - the built-in microphone is muted"_s);
        QCOMPARE(rig.server.writes, (QStringList{u"default-source mic"_s, u"default-source headset"_s}));
        QCOMPARE(rig.server.defaultSource(), u"headset"_s);
        QVERIFY(rig.server.device(DeviceKind::Source, u"mic"_s)->muted);
        QCOMPARE(rig.server.card(rig.card)->activeProfile, u"headset-head-unit"_s);
    }

    // No high quality to lose on a hands-free-only headset: as the stuck rule decides it.
    void detectOnlyWhereHighQualityExists_data()
    {
        QTest::addColumn<bool>("a2dpOnCard");
        QTest::addColumn<int>("bluez"); // -1 not paired, 0 paired hands-free only, 1 paired with A2DP
        QTest::addColumn<bool>("detected");
        QTest::newRow("A2DP on the card") << true << -1 << true;
        QTest::newRow("hands-free only, by the card and BlueZ") << false << 0 << false;
        QTest::newRow("hands-free only by the card, BlueZ unknown") << false << -1 << false;
        QTest::newRow("A2DP held elsewhere: BlueZ lists it") << false << 1 << true;
    }

    void detectOnlyWhereHighQualityExists()
    {
        QFETCH(bool, a2dpOnCard);
        QFETCH(int, bluez);
        Rig rig(true);
        if (a2dpOnCard)
            rig.headsetInHandsFree();
        else
            rig.headsetWithHandsFreeOnly();
        if (bluez >= 0)
            rig.pairHeadset(bluez == 1);
        rig.setDefaults(u"headset"_s, u"headset"_s);
        rig.server.addStream(7, u"headset"_s, true); // a call
        QTEST(rig.rule.detect(), "detected");
    }

    // A settings page's level meter on the headset's microphone is no recording: nothing is
    // detected for it, it is not moved, and it keeps no call profile.
    void aLevelMeterIsNoRecording()
    {
        Rig rig(true);
        rig.headsetInA2dp();
        rig.setDefaults(u"headset"_s, u"headset"_s);
        rig.server.addStream(7, u"headset"_s, false, true);
        QVERIFY(!rig.rule.detect());
        QVERIFY(!rig.headsets.hasCall(*rig.audio.defaultSource()));

        Rig call(true);
        call.headsetInHandsFree();
        call.setDefaults(u"headset"_s, u"headset"_s);
        call.server.addStream(7, u"headset"_s, false, true);
        QCOMPARE(call.fix().message(), u"OK - input switched to Built-in Microphone"_s);
        QCOMPARE(call.server.writes, (QStringList{u"default-source mic"_s, u"profile bluez_card.AA_BB_CC_00_00_01 a2dp-sink"_s}));
    }

    // The default input put back on the headset soon after the fix is the user's choice:
    // automatic fixing leaves it alone while the headset stays; a fix asked for still works.
    void theUsersInputStands_data()
    {
        QTest::addColumn<int>("backAfterSeconds");
        QTest::addColumn<bool>("reconnected"); // the headset went away and came back since
        QTest::addColumn<QString>("choice");
        QTest::newRow("back within 2 minutes") << 30 << false << "Microphone chosen";
        QTest::newRow("back after 2 minutes") << 150 << false << "";
        QTest::newRow("back within 2 minutes, reconnected since") << 30 << true << "";
    }

    void theUsersInputStands()
    {
        QFETCH(int, backAfterSeconds);
        QFETCH(bool, reconnected);
        Rig rig(true);
        rig.setDefaults(u"headset"_s, u"headset"_s);
        rig.server.addStream(7, u"headset"_s, true);
        QVERIFY(rig.rule.detect());
        QCOMPARE(rig.rule.choice(), QString());
        QCOMPARE(rig.fix().message(), u"OK - input switched to Built-in Microphone"_s);

        rig.clock.advance(std::chrono::seconds(backAfterSeconds));
        rig.server.setDefaultSourceName(u"headset"_s);
        rig.server.addStream(7, u"headset"_s, true); // the follower goes along
        QCoreApplication::processEvents();
        if (reconnected) {
            const SoundDevice sink = *rig.server.device(DeviceKind::Sink, u"headset"_s);
            const SoundDevice source = *rig.server.device(DeviceKind::Source, u"headset"_s);
            rig.server.remove(DeviceKind::Sink, u"headset"_s);
            rig.server.remove(DeviceKind::Source, u"headset"_s);
            QCoreApplication::processEvents();
            rig.server.add(sink);
            rig.server.add(source);
            rig.server.setDefaultSourceName(u"headset"_s);
            rig.server.addStream(7, u"headset"_s, true);
            QCoreApplication::processEvents();
        }
        QVERIFY(rig.rule.detect());
        QTEST(rig.rule.choice(), "choice");
        // Asked for, it still fixes, and the choice is over.
        QCOMPARE(rig.fix().message(), u"OK - input switched to Built-in Microphone"_s);
        QCOMPARE(rig.server.defaultSource(), u"mic"_s);
        QCOMPARE(rig.rule.choice(), QString());
    }

    // The fix's switch out of the call profile counts as the stuck rule's: a call profile put
    // back soon after, with nothing recording, is the user's choice there too.
    void callProfileBackAfterTheFix_data()
    {
        QTest::addColumn<int>("backAfterSeconds");
        QTest::addColumn<QString>("choice");
        QTest::newRow("back within 2 minutes") << 60 << "Call mode chosen";
        QTest::newRow("back after 2 minutes") << 120 << "";
    }

    void callProfileBackAfterTheFix()
    {
        QFETCH(int, backAfterSeconds);
        Rig rig(true);
        rig.headsetInHandsFree();
        rig.setDefaults(u"headset"_s, u"headset"_s);
        const StuckLowQualityRule stuck(rig.audio, rig.system, rig.headsets, rig.session, rig.clock);
        QCoreApplication::processEvents(); // the headsets learn of it
        QCOMPARE(rig.fix().message(), u"OK - input switched to Built-in Microphone"_s);
        QCOMPARE(rig.server.card(rig.card)->activeProfile, u"a2dp-sink"_s);

        rig.clock.advance(std::chrono::seconds(backAfterSeconds));
        Card back = *rig.server.card(rig.card); // someone puts the call profile back
        back.activeProfile = u"headset-head-unit"_s;
        rig.server.addCard(back);
        QCoreApplication::processEvents();
        QVERIFY(stuck.detect());
        QTEST(stuck.choice(), "choice");
    }

    // A mode stored for the headset (by its address, however spelled): a chosen call mode is
    // no problem for either headset rule, in the call profile; anything else leaves them as
    // they are.
    void aStoredModeDecidesWhatIsAProblem_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("handsFreeProfile");
        QTest::addColumn<bool>("detected");
        const auto mode = [](HeadsetMode m) { return int(m); };
        QTest::newRow("nothing stored") << mode(HeadsetMode::Default) << u"AA:BB:CC:00:00:01"_s << true << true;
        QTest::newRow("call mode") << mode(HeadsetMode::CallMode) << u"AA:BB:CC:00:00:01"_s << true << false;
        QTest::newRow("call mode, spelled in lower case") << mode(HeadsetMode::CallMode) << u" aa:bb:cc:00:00:01"_s << true << false;
        QTest::newRow("call mode of another headset") << mode(HeadsetMode::CallMode) << u"AA:BB:CC:00:00:02"_s << true << true;
        QTest::newRow("high quality picked") << mode(HeadsetMode::HighQuality) << u"AA:BB:CC:00:00:01"_s << true << true;
        QTest::newRow("kept in high quality") << mode(HeadsetMode::KeepHighQuality) << u"AA:BB:CC:00:00:01"_s << true << true;
        // A recording on the loopback costs the call profile: the call mode is not what it is in.
        QTest::newRow("call mode stored, in high quality, a recording") << mode(HeadsetMode::CallMode) << u"AA:BB:CC:00:00:01"_s << false << true;
    }

    void aStoredModeDecidesWhatIsAProblem()
    {
        QFETCH(int, mode);
        QFETCH(QString, address);
        QFETCH(bool, handsFreeProfile);
        QFETCH(bool, detected);
        Rig rig(true);
        rig.pairHeadset(true);
        rig.headsetInUse(handsFreeProfile, false);
        rig.modes.choose(address, HeadsetMode(mode), u"headset-head-unit"_s);
        const StuckLowQualityRule stuck(rig.audio, rig.system, rig.headsets, rig.session, rig.clock);
        QCoreApplication::processEvents();
        QCOMPARE(rig.rule.detect(), detected);
        if (handsFreeProfile)
            QCOMPARE(stuck.detect(), detected);
        // Asked again: the same answer, the log line said once.
        QCOMPARE(rig.rule.detect(), detected);
    }

    // A call profile the user picked is theirs here too: the fix would take it away.
    void aChosenCallProfileStands()
    {
        Rig rig(true);
        rig.headsetInHandsFree();
        rig.setDefaults(u"headset"_s, u"headset"_s);
        QCoreApplication::processEvents();
        QVERIFY(rig.rule.detect());
        QCOMPARE(rig.rule.choice(), QString());
        rig.headsets.noteUserChoice(rig.card);
        QCOMPARE(rig.rule.choice(), u"Call mode chosen"_s);
        // Asked for, the fix runs, and the choice is over.
        QCOMPARE(rig.fix().message(), u"OK - input switched to Built-in Microphone"_s);
        QCOMPARE(rig.server.card(rig.card)->activeProfile, u"a2dp-sink"_s);
        QVERIFY(!rig.headsets.handsFreeChosen(*rig.audio.defaultSink())); // the headset's sink
    }
};

// A core application gives the coroutines an event loop without needing a display. The moc output
// is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(MicCodecRuleTest)
#include "test_mic_codec_rule.moc"
