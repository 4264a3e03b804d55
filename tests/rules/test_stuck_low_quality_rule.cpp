/*
 * Builds small sound and Bluetooth worlds from fakes and checks when StuckLowQualityRule finds
 * headphones stuck in the call profile, what its fix does about it, and when it leaves them alone.
 * A test sets up paired devices, cards, sinks and microphones through the helpers, then calls
 * detect() or runs the fix, and compares the outcome with the writes the fake server recorded and
 * the calls the fake BlueZ counted. Time moves on a manual clock, so limits are tested to the
 * exact second. Server changes are announced through the event loop, so many tests turn it once
 * with qWait(0) before they ask the rule again.
 */
#include "audio_rule_world.h"
#include "rule_run.h"

#include "support/fake_bluetooth.h"
#include "support/fake_sound_server.h"
#include "support/manual_clock.h"
#include "support/recording_services.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_system.h"
#include "rules/stuck_low_quality_rule.h"

#include <QTest>

using namespace std::chrono_literals;

namespace calmport::test {
namespace {
// The same address stands with underscores in the names of the headset's microphone, sinks and
// card. Tests that pair under another address do so to break this match.
const QString address = QStringLiteral("AA:BB:CC:00:00:04");
const QString headsetMic = QStringLiteral("bluez_input.AA_BB_CC_00_00_04.0");
const QString builtInMic = QStringLiteral("alsa_input.pci-0000_00_1f.3.analog-stereo");
// Must equal the name addHeadsetCard() gives the sink when renames is false: detect() looks that
// sink up by this constant.
const QString handsFreeSinkName = QStringLiteral("bluez_output.AA_BB_CC_00_00_04.1");
// What records from the headset's microphone.
enum Recording { NoRecording, FollowsDefault, ChoseHeadset };
// What brings a lost A2DP stream back.
enum Brings { Nothing, ProfileRequest, Reconnection };
} // namespace

// Qt Test runs the private slots that return void and take no parameters, and feeds each from the
// slot of the same name ending in _data, once per row.
class StuckLowQualityRuleTest final : public QObject
{
    Q_OBJECT

private:
    // Made afresh for every test.
    using World = AudioRuleWorld<StuckLowQualityRule>;
    // Callbacks set on the fakes capture the test object and reach the fakes through this pointer,
    // so they hold good only while the world exists.
    std::unique_ptr<World> world;
    FakeSoundServer &server() { return world->server; }

    // The headphones as the default output, with no card; a rate of 0 cannot be read.
    void addSink(AudioDevice::Transport transport, quint32 rate)
    {
        // No card name is set on this device, so the rule cannot learn a profile for it. The
        // address is what ties it to a paired device.
        SoundDevice device = FakeSoundServer::make(DeviceKind::Sink, handsFreeSinkName, QStringLiteral("Headphones"), transport, address);
        device.rate = rate;
        // The tests change a device by adding it again under the same name. The reconnection tests
        // use this to turn the 16000 Hz sink into a 48000 Hz one.
        server().add(device);
        server().setDefaultSinkName(handsFreeSinkName);
    }

    // The paired headset as BlueZ lists it, with or without its A2DP sink.
    void pairHeadset(const QString &at, const QString &name, bool listsA2dp = true)
    {
        const QString handsfree = QStringLiteral("0000111e-0000-1000-8000-00805f9b34fb");
        PairedDevice device{at, name, true, {}};
        // Without the A2DP entry the headset looks hands-free only, and the rule then has no
        // reason to ask BlueZ for a stream or to reconnect.
        device.uuids = listsA2dp ? QStringList{BluetoothSystem::a2dpSinkUuid.toString(), handsfree} : QStringList{handsfree};
        world->bluetooth.add(device);
    }

    // The headset's microphone in the call profile, and the built-in one as the default input.
    void addMicrophones()
    {
        SoundDevice headset = FakeSoundServer::make(DeviceKind::Source, headsetMic, QStringLiteral("Headphones"), AudioDevice::Transport::Bluetooth, address);
        // Only the name is taken from headsetCard(), and it is the same for either argument, so
        // this also fits tests whose card does not offer A2DP.
        headset.card = headsetCard(true).name;
        server().add(headset);
        server().add(FakeSoundServer::make(DeviceKind::Source, builtInMic, QStringLiteral("Built-in Microphone"), AudioDevice::Transport::BuiltIn));
        // With the built-in microphone as default, a recording on the headset's microphone is one
        // that chose it. Tests of a stream that follows the default change this afterwards.
        server().setDefaultSourceName(builtInMic);
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls this before every data row too, so a failed fix or a noted choice
        // remembered in one row cannot reach the next.
        world = std::make_unique<World>();
    }
    // Runs after a failed test as well, so the world is gone before the next init() builds
    // another.
    void cleanup() { world.reset(); }

    void isAnAutomaticRule()
    {
        QCOMPARE(world->rule.id(), QStringLiteral("stuck-low-quality"));
        QCOMPARE(world->rule.title(), QStringLiteral("Headphones stuck in low quality"));
        QVERIFY(!world->rule.isManual());
    }

    void detect_data()
    {
        QTest::addColumn<QString>("active"); // the card's active profile; empty: no card
        QTest::addColumn<bool>("a2dpOnCard");
        QTest::addColumn<bool>("bluezListsA2dp");
        QTest::addColumn<quint32>("rate");
        QTest::addColumn<int>("recording");
        QTest::addColumn<bool>("detected");

        const QString call = QStringLiteral("headset-head-unit");
        const QString a2dp = QStringLiteral("a2dp-sink");
        // The basic stuck case. The rows below change one or two things from it, so a failing row
        // points to the condition that broke.
        QTest::newRow("call profile, nothing records") << call << true << true << 8000u << int(NoRecording) << true;
        // A rate limit such as 24 kHz would miss this row: 32000 Hz is above it, yet the headset
        // is still in the call profile.
        QTest::newRow("call profile above 24 kHz (LC3-SWB)") << call << true << true << 32000u << int(NoRecording) << true;
        QTest::newRow("high-quality profile") << a2dp << true << true << 48000u << int(NoRecording) << false;
        // The reverse of the 32000 Hz row: 16000 Hz is low, but the active profile is A2DP, so
        // nothing is stuck. With a known card the profile decides, not the rate.
        QTest::newRow("high-quality profile at a low rate") << a2dp << true << true << 16000u << int(NoRecording) << false;
        // Recording from the headset's microphone needs the call profile, so both ways of reaching
        // that microphone, by default or by choice, must stop detection.
        QTest::newRow("a call that follows the default") << call << true << true << 8000u << int(FollowsDefault) << false;
        QTest::newRow("a call that chose the headset's mic") << call << true << true << 8000u << int(ChoseHeadset) << false;
        // The card has no A2DP entry left to switch to, but BlueZ can still be asked to bring the
        // stream back, so the state counts as one that can be repaired.
        QTest::newRow("A2DP gone from the card, BlueZ lists it") << call << false << true << 8000u << int(NoRecording) << true;
        // Neither the card nor BlueZ knows A2DP here. The call profile is the best this headset
        // has, so it must not be reported.
        QTest::newRow("no A2DP at all (HFP only)") << call << false << false << 8000u << int(NoRecording) << false;
        // The rate of 8000 Hz alone is no proof: without a card there is no active profile to
        // read.
        QTest::newRow("no card: the profile is unknown") << QString() << false << true << 8000u << int(NoRecording) << false;
    }

    void detect()
    {
        QFETCH(QString, active);
        QFETCH(bool, a2dpOnCard);
        QFETCH(bool, bluezListsA2dp);
        QFETCH(quint32, rate);
        QFETCH(int, recording);
        pairHeadset(address, QStringLiteral("WH-1000"), bluezListsA2dp);
        if (active.isEmpty()) {
            addSink(AudioDevice::Transport::Bluetooth, rate);
        } else {
            // Sets up card, sink and default output in the call profile. The card is then replaced
            // below by one with the row's active profile.
            addHeadsetCard(a2dpOnCard, false, true);
            Card card = headsetCard(a2dpOnCard);
            card.activeProfile = active;
            // headsetCard(false) still lists the A2DP profiles, marked as not available. These
            // rows need them gone from the list altogether.
            if (!a2dpOnCard)
                card.profiles.removeIf([](const CardProfile &profile) { return profile.kind == ProfileKind::A2dp; });
            server().addCard(card);
            // The copy keeps its link to the card and changes only the rate. The lookup finds the
            // sink because addHeadsetCard() was called with renames false, which gives it this
            // very name.
            SoundDevice sink = *server().device(DeviceKind::Sink, handsFreeSinkName);
            sink.rate = rate;
            server().add(sink);
        }
        addMicrophones();
        // Must come after addMicrophones(), which makes the built-in microphone the default.
        if (recording == FollowsDefault)
            server().setDefaultSourceName(headsetMic);
        // The last argument says whether the stream follows the default input. The stream is on
        // the headset's microphone in both recording cases.
        if (recording != NoRecording)
            server().addStream(3, headsetMic, recording == FollowsDefault);
        QTEST(world->rule.detect(), "detected");
    }

    void otherOutputsAreNeverStuck_data()
    {
        // An int column can carry -1 for "no output", which no transport value stands for here.
        QTest::addColumn<int>("transport"); // AudioDevice::Transport of the default output; -1: no output
        QTest::newRow("USB") << int(AudioDevice::Transport::Usb);
        QTest::newRow("built-in") << int(AudioDevice::Transport::BuiltIn);
        QTest::newRow("no output") << -1;
    }

    void otherOutputsAreNeverStuck()
    {
        QFETCH(int, transport);
        pairHeadset(address, QStringLiteral("WH-1000"));
        addHeadsetCard(true, false, true);
        // Proves that the headset is detected as stuck first, so the later negative result can
        // come only from the change of default output.
        QVERIFY(world->rule.detect());
        if (transport >= 0) {
            SoundDevice other = FakeSoundServer::make(DeviceKind::Sink, QStringLiteral("other"), QStringLiteral("Other"), AudioDevice::Transport(transport));
            // As low as the headset's call rate, so a rule that looked at the rate alone would
            // wrongly report this output.
            other.rate = 8000;
            server().add(other);
        }
        // The headset's sink stays on the server in its call profile. It just stops being the
        // default, and that is enough to end detection.
        server().setDefaultSinkName(transport >= 0 ? QStringLiteral("other") : QString());
        QVERIFY(!world->rule.detect());
    }

    // The server may bring high quality back by itself after a call (WirePlumber 0.5 does in
    // about 2 s): the rule gives it 3 s from the end of the last call on the headset.
    void detectsOnlyAfterTheServerHadItsTime()
    {
        pairHeadset(address, QStringLiteral("WH-1000"));
        addHeadsetCard(true, false, true);
        addMicrophones();
        // Two recordings on the same microphone, so that the end of the first is not yet the end
        // of the call.
        server().addStream(3, headsetMic, false);
        server().addStream(4, headsetMic, false);
        QTest::qWait(0); // the server's announcement
        QVERIFY(!world->rule.detect());
        server().removeStream(3);
        QTest::qWait(0);
        // Longer than the 3 s of grace. If the time were counted from the end of stream 3, the
        // rule would detect here, although stream 4 still records.
        world->clock.advance(5s);
        QVERIFY2(!world->rule.detect(), "a call still goes on");
        server().removeStream(4);
        QTest::qWait(0); // the server's announcement
        // 2900 ms is just short of the 3 s, and the next 100 ms reach it exactly: detection starts
        // at 3 s, not after it. The announcement was let through before the clock moved, so the
        // end of the call is counted from the right moment.
        world->clock.advance(2900ms);
        QVERIFY(!world->rule.detect());
        world->clock.advance(100ms);
        QVERIFY(world->rule.detect());
    }

    // The headset as a card in its call profile at 8000 Hz, its sink the default output. A switch
    // to A2DP brings a 48000 Hz sink, renamed per profile as PulseAudio does or under the same
    // name as on PipeWire.
    static Card headsetCard(bool a2dpOffered)
    {
        // The two A2DP profiles rank 10 and 20, with the lower one listed first, so taking the
        // first entry instead of the highest rank shows up as a wrong write. With a2dpOffered
        // false both stay listed but cannot be used.
        return Card{QStringLiteral("bluez_card.AA_BB_CC_00_00_04"), address, QStringLiteral("headset-head-unit"),
                    {{QStringLiteral("a2dp-sink-sbc"), {}, 10, a2dpOffered, ProfileKind::A2dp},
                     {QStringLiteral("a2dp-sink"), {}, 20, a2dpOffered, ProfileKind::A2dp},
                     {QStringLiteral("headset-head-unit"), {}, 5, true, ProfileKind::HeadsetHandsFree},
                     {QStringLiteral("off"), {}, 0, true, ProfileKind::Off}}};
    }

    // The flags shape what a fix meets: whether A2DP can be used on the card, whether the sink
    // gets a new name after a switch, and whether that sink comes up at 48000 Hz or stays at 8000
    // Hz. Calling it again puts the card back in the call profile.
    void addHeadsetCard(bool a2dpOffered, bool renames, bool a2dpSinkRuns)
    {
        const QString card = headsetCard(a2dpOffered).name;
        server().addCard(headsetCard(a2dpOffered));
        const QString handsFreeSink = renames ? QStringLiteral("bluez_sink.AA_BB_CC_00_00_04.handsfree_head_unit") : QStringLiteral("bluez_output.AA_BB_CC_00_00_04.1");
        SoundDevice sink = FakeSoundServer::make(DeviceKind::Sink, handsFreeSink, QStringLiteral("Headphones"), AudioDevice::Transport::Bluetooth, address);
        sink.rate = 8000;
        sink.card = card;
        server().add(sink);
        server().setDefaultSinkName(handsFreeSink);
        // Runs later, when the fix switches a profile, so the sink and the flags are captured by
        // value: the locals of this function are gone by then.
        server().onProfileSwitched = [this, sink, renames, a2dpSinkRuns](const QString &, const QString &) {
            SoundDevice a2dp = sink;
            // The default output is not moved here. In the renaming rows the rule itself has to
            // make the new sink the default, or defaultSink() would not give the A2DP name.
            if (renames) {
                server().remove(DeviceKind::Sink, sink.name);
                a2dp.name = QStringLiteral("bluez_sink.AA_BB_CC_00_00_04.a2dp_sink");
            }
            // Otherwise the sink comes back at its old 8000 Hz: a switch that was accepted but
            // brought no better sound.
            if (a2dpSinkRuns)
                a2dp.rate = 48000;
            server().add(a2dp);
        };
    }

    // Stands among the slots but is not run as a test, because it returns a value. A fix that does
    // not end gives a text of its own, which no expected outcome matches, so a hang is told apart
    // from an ordinary failure.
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
        // Both the name and the address differ from the sink's, so there is no device to
        // reconnect.
        QTest::newRow("nothing paired matches") << true << QStringLiteral("Speaker") << QStringLiteral("AA:BB:CC:00:00:07") << false << false
                                                << QStringLiteral("Bluetooth device for Headphones not found");
        // The paired name WH-1000 differs from the output's name Headphones, so the address alone
        // must make the match. The message still uses the output's name.
        QTest::newRow("matched by the address, still low") << true << QStringLiteral("WH-1000") << address << false << false
                                                                      << QStringLiteral("could not switch Headphones to high quality");
        // The address is another device's here, so the match must fall back on the name.
        QTest::newRow("matched by name, still low") << true << QStringLiteral("Headphones") << QStringLiteral("AA:BB:CC:00:00:07") << false << false
                                                    << QStringLiteral("could not switch Headphones to high quality");
        // The failure to connect is reported as such and not as a failed switch, unlike the rows
        // where the reconnect works but the sound stays low.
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
            addSink(AudioDevice::Transport::Bluetooth, 16000);
        if (!pairedName.isEmpty()) {
            pairHeadset(pairedAddress, pairedName);
            // Set before the fix starts, since the reconnection happens inside it.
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
        // The old sink is removed by the switch, so the output afterwards must be the new name,
        // not the one the test began with.
        QTest::newRow("switch, renamed sink made the default") << true << true << true << false << int(Nothing) << QStringLiteral("OK - Headphones switched to high quality")
                                                               << a2dpName << 0;
        // The server refuses the switch, so the rule goes on to BlueZ: one request for the stream,
        // then one reconnect. Neither helps, and the fix fails.
        QTest::newRow("switch refused, reconnect leaves it low") << true << false << true << true << int(Nothing)
                                                                 << QStringLiteral("Failed - could not switch Headphones to high quality") << sameName << 1;
        // The server accepts the switch, but the sink still runs at 8000 Hz. Success is judged by
        // the sink that comes up, not by the accepted request.
        QTest::newRow("switched, but the sink stays low") << true << false << false << false << int(Nothing)
                                                          << QStringLiteral("Failed - could not switch Headphones to high quality") << sameName << 1;
        QTest::newRow("A2DP not offered, reconnect leaves it low") << false << false << true << false << int(Nothing)
                                                                   << QStringLiteral("Failed - could not switch Headphones to high quality") << sameName << 1;
        // The request to BlueZ alone makes the card offer A2DP again, so a switch follows and the
        // headset is not disconnected: zero reconnects.
        QTest::newRow("A2DP not offered, BlueZ brings it back") << false << true << true << false << int(ProfileRequest)
                                                                << QStringLiteral("OK - Headphones switched to high quality") << a2dpName << 0;
        // The card returns with A2DP on offer but still in the call profile, so the fix must
        // switch it after the reconnect. The message then names the reconnect, not the switch.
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
        pairHeadset(address, QStringLiteral("WH-1000"));
        // The server offers A2DP again once the stream is back.
        const auto offerA2dp = [this] { server().addCard(headsetCard(true)); };
        // The card is replaced by one that offers A2DP but is still in headset-head-unit. High
        // quality comes only when the rule then switches the profile.
        if (brings == ProfileRequest) {
            world->bluetooth.onConnectProfile = [offerA2dp](const QString &) {
                offerA2dp();
                return BluezError::None;
            };
        } else if (brings == Reconnection) {
            world->bluetooth.onConnected = offerA2dp;
        }

        QTEST(runFix().message(), "message");
        QTEST(server().defaultSink(), "outputAfter");
        // Counts connections opened during the fix, so it also catches a reconnect made when a
        // plain switch had already worked.
        QCOMPARE(world->bluetooth.openCalls(address), reconnects);
        // BlueZ is asked for the stream whenever the first switch did not bring high quality.
        const bool switchWorks = a2dpOffered && !refusesProfiles && a2dpSinkRuns;
        // Example: A2DP offered, nothing refused, but the sink stays low gives true && true &&
        // false, so exactly one request for the A2DP stream is expected.
        QCOMPARE(world->bluetooth.profileRequests(), switchWorks ? QStringList() : QStringList{BluetoothSystem::a2dpSinkUuid.toString()});
        // Refused switches are recorded too, so this also holds for the row that refuses profiles.
        // When A2DP is neither offered nor brought back, no profile write at all may appear: the
        // rule must not ask for a profile the card marks as unavailable.
        if (a2dpOffered || brings != Nothing)
            QCOMPARE(server().writes.value(0), QStringLiteral("profile bluez_card.AA_BB_CC_00_00_04 a2dp-sink")); // the card's first choice
        else
            QVERIFY(!server().writes.join(u' ').contains(QStringLiteral("profile")));
    }

    void fixPausesOnTheClockAndResumesHere()
    {
        // Without a card there is no profile to switch, so the fix goes straight to the
        // reconnection and its pause.
        addSink(AudioDevice::Transport::Bluetooth, 16000);
        pairHeadset(address, QStringLiteral("WH-1000"));
        world->bluetooth.onConnected = [this] { addSink(AudioDevice::Transport::Bluetooth, 48000); }; // back in high quality

        // Declared before the task, so it is destroyed after it: the task stores its outcome here.
        RuleRun run;
        ScopedTask task = RuleRun::fix(world->rule, run);
        // Disconnected, and waiting out the pause without holding this or any other thread.
        QVERIFY(!task.isReady());
        // One sleep pending, one disconnect and no connect yet place the fix exactly between the
        // two halves of the reconnection.
        QCOMPARE(world->clock.pendingSleeps(), 1);
        QCOMPARE(world->bluetooth.closeCalls(address), 1);
        QCOMPARE(world->bluetooth.openCalls(address), 0);

        // Enough for the pause to end. Real time does not pass, so the test does not slow down.
        world->clock.advance(2s);
        QVERIFY(finish(task));
        QCOMPARE(run.outcome, FixOutcome::fixed(QStringLiteral("Headphones reconnected")));
        // After the pause the fix must go on in the thread that started it, where the rule and the
        // fakes live.
        QCOMPARE(run.resumedOn, QThread::currentThread());
        QCOMPARE(world->bluetooth.openCalls(address), 1);
        QVERIFY(world->bluetooth.isConnected(address));
    }
    // The program ends while the fix waits for the reconnection: the fix goes on with nothing
    // of the gone rule.
    void fixOutlivingItsRuleTouchesNothingOfIt()
    {
        addSink(AudioDevice::Transport::Bluetooth, 16000);
        pairHeadset(address, QStringLiteral("WH-1000"));
        // The reconnect would bring high quality, so a failed outcome below can come only from the
        // rule being gone.
        world->bluetooth.onConnected = [this] { addSink(AudioDevice::Transport::Bluetooth, 48000); };
        // A rule of its own on the world's services: it can be destroyed in the middle of a fix
        // while the sound server, BlueZ and the clock live on.
        auto rule = std::make_unique<StuckLowQualityRule>(world->audio, world->system, world->headsets, world->session, world->clock);

        RuleRun run;
        ScopedTask task = RuleRun::fix(*rule, run);
        QVERIFY(!task.isReady());
        QCOMPARE(world->clock.pendingSleeps(), 1);
        // The fix is suspended in its pause at this point. The clock then wakes it with its rule
        // already destroyed, and it must end by itself with a failure.
        rule.reset();
        world->clock.advance(2s);
        QVERIFY(finish(task));
        QCOMPARE(run.outcome.kind, FixOutcome::Kind::Failed);
        QVERIFY2(run.outcome.text.contains(QStringLiteral("ending")), qPrintable(run.outcome.text));
    }
    // A call on the headset: the fix changes nothing, whoever asks for it.
    void fixLeavesACallAlone()
    {
        pairHeadset(address, QStringLiteral("WH-1000"));
        addHeadsetCard(true, false, true);
        addMicrophones();
        server().addStream(3, headsetMic, false);

        // The fix is run without asking detect() first, so it has to check for a call itself. A2DP
        // is on offer, so without that check the switch would go through and cut the call's
        // microphone.
        QCOMPARE(runFix(), FixOutcome::failed(QStringLiteral("Headphones is in a call")));
        // Set-up calls on the fake server do not count as writes, so an empty list means that the
        // fix changed neither profile nor default output.
        QCOMPARE(server().writes, QStringList());
        QCOMPARE(world->bluetooth.closeCalls(address), 0);
        QCOMPARE(world->bluetooth.profileRequests(), QStringList());
    }

    void reconnectsOnlyWhenBluezListsA2dp_data()
    {
        QTest::addColumn<bool>("listsA2dp");
        QTest::addColumn<int>("reconnects");
        QTest::newRow("A2DP listed") << true << 1;
        QTest::newRow("HFP only") << false << 0;
    }

    void reconnectsOnlyWhenBluezListsA2dp()
    {
        QFETCH(bool, listsA2dp);
        pairHeadset(address, QStringLiteral("WH-1000"), listsA2dp);
        // The card does not offer A2DP, so only BlueZ is left. Nothing brings the stream back in
        // either row, so both fail with the same text and only the number of disconnects tells
        // them apart.
        addHeadsetCard(false, false, true);
        QCOMPARE(runFix(), FixOutcome::failed(QStringLiteral("could not switch Headphones to high quality")));
        QTEST(world->bluetooth.closeCalls(address), "reconnects");
    }

    // In another login session a switch on the card is still ours to make; BlueZ's streams and
    // connections are not, so a headset only they could help is not detected.
    void anotherSessionAsksBluezForNothing_data()
    {
        QTest::addColumn<bool>("a2dpOffered");
        QTest::addColumn<bool>("detected");
        QTest::addColumn<QString>("message");
        QTest::newRow("A2DP on the card: switched") << true << true << QStringLiteral("OK - Headphones switched to high quality");
        // The same state in an active session would be detected, because BlueZ lists A2DP. Here
        // that way is closed, so there is nothing the rule could do.
        QTest::newRow("only BlueZ could help") << false << false << QStringLiteral("Failed - could not switch Headphones to high quality");
    }

    void anotherSessionAsksBluezForNothing()
    {
        QFETCH(bool, a2dpOffered);
        // Taken by reference: a copy would leave the session that the rule reads active.
        FakeSession &session = world->session;
        session.active = false;
        pairHeadset(address, QStringLiteral("WH-1000"));
        addHeadsetCard(a2dpOffered, false, true);
        QTEST(world->rule.detect(), "detected");
        // The fix is run even where nothing is detected, so it must keep to the session limit on
        // its own and not rely on detect().
        QTEST(runFix().message(), "message");
        QCOMPARE(world->bluetooth.profileRequests(), QStringList());
        QCOMPARE(world->bluetooth.closeCalls(address), 0);
    }

    // BlueZ still bringing the stream up (InProgress) is waited for, never cut by a reconnect.
    void streamComingIsNotCut()
    {
        pairHeadset(address, QStringLiteral("WH-1000"));
        addHeadsetCard(false, false, true);
        // The stream stays in progress for the whole test, so the fix gives up after its wait. The
        // failure is expected; what matters is one request and no disconnect.
        world->bluetooth.onConnectProfile = [](const QString &) { return BluezError::InProgress; };
        QCOMPARE(runFix(), FixOutcome::failed(QStringLiteral("could not switch Headphones to high quality")));
        QCOMPARE(world->bluetooth.profileRequests(), QStringList{BluetoothSystem::a2dpSinkUuid.toString()});
        QCOMPARE(world->bluetooth.closeCalls(address), 0);
    }

    // After a failed fix automatic fixing leaves the headset alone until its card changes.
    void failedFixIsNotRepeated_data()
    {
        QTest::addColumn<int>("change"); // 0 nothing, 1 the card's profiles, 2 the card goes and comes back
        QTest::newRow("nothing changed") << 0;
        QTest::newRow("A2DP offered again") << 1;
        QTest::newRow("connected again") << 2;
    }

    void failedFixIsNotRepeated()
    {
        QFETCH(int, change);
        pairHeadset(address, QStringLiteral("WH-1000"));
        // Makes the reconnection fail, so the first fix is sure to end without success.
        world->bluetooth.refuse(address);
        addHeadsetCard(false, false, true);
        QVERIFY(world->rule.detect());
        QVERIFY(world->rule.fixesAutomatically());
        QVERIFY(!runFix().isFixed());
        // The headset is still reported as stuck after the failure. Only automatic fixing stops,
        // so a fix can still be asked for by hand.
        QVERIFY(world->rule.detect());
        QVERIFY(!world->rule.fixesAutomatically());
        // The active profile stays the call profile; only the A2DP entries become available. That
        // is change enough to make another attempt worthwhile.
        if (change == 1)
            server().addCard(headsetCard(true));
        if (change == 2) {
            server().goAway();
            // Lets the rule see the card gone before it returns. The card that comes back is the
            // same as before, so its absence is the only change there is to notice.
            QTest::qWait(0); // the server's announcement
            addHeadsetCard(false, false, true);
        }
        QTest::qWait(0);
        QCOMPARE(world->rule.fixesAutomatically(), change != 0);
    }

    // Back in the call profile soon after a fix, with nothing recording: someone chose it. It
    // stays chosen while the card is there; a fix asked for still runs and ends the choice.
    void usersChoiceStands_data()
    {
        QTest::addColumn<int>("secondsLater"); // after the fix; -1: picked in Calmport, no fix
        QTest::addColumn<bool>("recording");   // a call app records from the headset's microphone
        QTest::addColumn<bool>("chosen");
        QTest::newRow("back a minute later") << 60 << false << true;
        // With the next row this fixes the limit: 119 s after the fix counts as a choice, 120 s no
        // longer does.
        QTest::newRow("back just under 2 minutes later") << 119 << false << true;
        QTest::newRow("back 2 minutes later") << 120 << false << false;
        // Only 10 s after the fix, well inside the two minutes, but the recording explains the
        // return, so it is no choice.
        QTest::newRow("back for a call") << 10 << true << false;
        QTest::newRow("picked in Calmport") << -1 << false << true;
    }

    void usersChoiceStands()
    {
        QFETCH(int, secondsLater);
        QFETCH(bool, recording);
        QFETCH(bool, chosen);
        pairHeadset(address, QStringLiteral("WH-1000"));
        addHeadsetCard(true, false, true);
        addMicrophones();
        QTest::qWait(0);
        if (secondsLater >= 0) {
            QCOMPARE(runFix(), FixOutcome::fixed(QStringLiteral("Headphones switched to high quality")));
            QVERIFY(!world->rule.detect());
            world->clock.advance(std::chrono::seconds(secondsLater));
            // The recording starts before the card goes back to the call profile, so the rule
            // finds a reason for the switch when it sees it.
            if (recording)
                server().addStream(3, headsetMic, false);
            server().addCard(headsetCard(true)); // back in the call profile
            QTest::qWait(0);                     // the server's announcement
        } else {
            // Stands in for picking call mode in the program: no fix ran, so the two-minute limit
            // plays no part.
            world->headsets.noteUserChoice(headsetCard(true).name);
        }
        // While the call goes on nothing is detected. The call has to end and the grace time pass
        // before the common checks below can expect detection in this row as well.
        if (recording) {
            QVERIFY(!world->rule.detect());
            server().removeStream(3);
            QTest::qWait(0);
            world->clock.advance(StuckLowQualityRule::afterCall);
        }
        // A chosen call mode is still detected. The choice is told apart by choice(), which is
        // empty when nobody chose.
        QVERIFY(world->rule.detect());
        QCOMPARE(world->rule.choice(), chosen ? QStringLiteral("Call mode chosen") : QString());
        QVERIFY(world->rule.detail().contains(QStringLiteral("bluez_card.AA_BB_CC_00_00_04")));

        // Asked for, the fix runs; a return right after it is a new choice.
        QCOMPARE(runFix(), FixOutcome::fixed(QStringLiteral("Headphones switched to high quality")));
        QCOMPARE(world->rule.choice(), QString());
        // Back in the call profile at once after the fix, with nothing recording, so this counts
        // as a choice in every row, also in those where the first return did not.
        server().addCard(headsetCard(true));
        QTest::qWait(0);
        QCOMPARE(world->rule.choice(), QStringLiteral("Call mode chosen"));

        // A new connection: nothing chosen.
        server().goAway();
        QTest::qWait(0);
        // The card returns in the call profile soon after the fix, which on the old connection
        // would count as a choice. Once the card has been away, that memory must be gone.
        addHeadsetCard(true, false, true);
        addMicrophones();
        QTest::qWait(0);
        QVERIFY(world->rule.detect());
        QCOMPARE(world->rule.choice(), QString());
    }

    // A call mode picked in Calmport stands until high quality is picked there: a return to the
    // call profile after that is detected as stuck again, and no choice.
    void highQualityPickedEndsTheChoice()
    {
        pairHeadset(address, QStringLiteral("WH-1000"));
        addHeadsetCard(true, false, true);
        addMicrophones();
        QTest::qWait(0);
        const QString card = headsetCard(true).name;
        world->headsets.noteUserChoice(card);
        QCOMPARE(world->rule.choice(), QStringLiteral("Call mode chosen"));
        Card inA2dp = headsetCard(true);
        inA2dp.activeProfile = QStringLiteral("a2dp-sink");
        server().addCard(inA2dp);
        QTest::qWait(0);
        // Noted after the card is in A2DP. It ends the earlier choice but, unlike a fix, does not
        // make a quick return to the call profile count as a new one.
        world->headsets.noteA2dpChoice(card);
        server().addCard(headsetCard(true)); // back in the call profile by itself
        QTest::qWait(0);
        QVERIFY(world->rule.detect());
        QCOMPARE(world->rule.choice(), QString());
    }

    // The card goes back to the high-quality profile it had before the call profile.
    void returnsToTheUsersProfile_data()
    {
        QTest::addColumn<QString>("before"); // empty: never seen in high quality
        QTest::addColumn<QString>("switchedTo");
        // The remembered profile ranks 10 against 20 for a2dp-sink, so this row fails if the rule
        // simply takes the highest rank.
        QTest::newRow("the lower-ranked one the user had") << QStringLiteral("a2dp-sink-sbc") << QStringLiteral("a2dp-sink-sbc");
        QTest::newRow("the top-ranked one the user had") << QStringLiteral("a2dp-sink") << QStringLiteral("a2dp-sink");
        QTest::newRow("none known: the top-ranked one") << QString() << QStringLiteral("a2dp-sink");
    }

    void returnsToTheUsersProfile()
    {
        QFETCH(QString, before);
        pairHeadset(address, QStringLiteral("WH-1000"));
        // The card is shown in high quality first and replaced by the call profile below. In the
        // other order the headset would not be in the call profile when detect() is asked.
        if (!before.isEmpty()) {
            Card card = headsetCard(true);
            card.activeProfile = before;
            server().addCard(card);
        }
        addHeadsetCard(true, false, true);
        QVERIFY(world->rule.detect());
        QCOMPARE(runFix(), FixOutcome::fixed(QStringLiteral("Headphones switched to high quality")));
        QFETCH(QString, switchedTo);
        // The first write must already name the right profile; switching to another one first and
        // correcting it later would fail here.
        QCOMPARE(server().writes.value(0), QStringLiteral("profile bluez_card.AA_BB_CC_00_00_04 ") + switchedTo);
    }
};

} // namespace calmport::test

// Gives the tests an event loop without a GUI, which qWait(0) needs to deliver announcements. The
// class is declared in a .cpp file, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(calmport::test::StuckLowQualityRuleTest)
#include "test_stuck_low_quality_rule.moc"
