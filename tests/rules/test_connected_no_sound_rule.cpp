/*
 * Drives the rule on a fake sound server, a fake Bluetooth system and a manual clock, so a wait
 * ends because the test moves time on, not because real time passes. Each test starts in a new
 * world whose default output is the speakers. The detection and fix tests add a headset, with or
 * without its card and sink, then ask detect() or run the fix. Hooks on the fake Bluetooth system
 * decide whether the card appears while a fix is under way. The checks then read the outcome, the
 * recorded Bluetooth calls and the default sink.
 */
#include "audio_rule_world.h"
#include "rule_run.h"

#include "support/fake_bluetooth.h"
#include "support/fake_sound_server.h"
#include "support/manual_clock.h"
#include "support/recording_services.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/busy_device.h"
#include "rules/connected_no_sound_rule.h"
#include "support/event_bound.h"

#include <QTest>

namespace calmport::test {
namespace {
// The card and sink names below spell this same address with underscores for colons; change all
// three together.
const QString address = QStringLiteral("AA:BB:CC:00:00:07");
const QString card = QStringLiteral("bluez_card.AA_BB_CC_00_00_07");
const QString sink = QStringLiteral("bluez_output.AA_BB_CC_00_00_07.1");
const QString speakers = QStringLiteral("alsa_output.pci-0000_00_1f.3.analog-stereo");
const QString a2dpSink = BluetoothSystem::a2dpSinkUuid.toString();
const QString handsFree = QStringLiteral("0000111e-0000-1000-8000-00805f9b34fb");
const QString keyboardHid = QStringLiteral("00001124-0000-1000-8000-00805f9b34fb");
// What brings the headset's card back.
enum Brings { Nothing, ProfileRequest, Reconnection };
} // namespace

class ConnectedNoSoundRuleTest final : public QObject
{
    Q_OBJECT

private:
    using World = AudioRuleWorld<ConnectedNoSoundRule>;
    // Replaced before each test and destroyed after it, so what a rule remembers (an earlier
    // output, a running grace period) cannot reach the next test.
    std::unique_ptr<World> world;
    FakeSoundServer &server() { return world->server; }

    void addSpeakers()
    {
        server().add(FakeSoundServer::make(DeviceKind::Sink, speakers, QStringLiteral("Speakers"), AudioDevice::Transport::BuiltIn));
        server().setDefaultSinkName(speakers);
    }

    // The headset's card and sink, as the server makes them once the stream is up.
    void addHeadsetSound()
    {
        server().addCard(Card{card, address, QStringLiteral("a2dp-sink"), {{QStringLiteral("a2dp-sink"), {}, 20, true, ProfileKind::A2dp}}});
        SoundDevice device = FakeSoundServer::make(DeviceKind::Sink, sink, QStringLiteral("Headset"), AudioDevice::Transport::Bluetooth, address);
        // make() is not given a card, so the sink is tied here to the card added just above.
        device.card = card;
        server().add(device);
    }

    // The headset as the rule first sees it, or seen connecting just now (`justConnected`).
    void addHeadset(QStringList uuids, bool connected = true, bool justConnected = false)
    {
        // With justConnected the device is added as disconnected and then switched to connected
        // below, so the rule sees the change happen. Added as connected straight away, it gets no
        // grace period: the first detect() row expects a detection without moving the clock.
        PairedDevice device{address, QStringLiteral("Headset"), connected && !justConnected};
        device.uuids = std::move(uuids);
        world->bluetooth.add(device);
        if (justConnected)
            world->bluetooth.setConnected(address, connected);
    }

    // A fix that never ends comes back as a failed outcome with its own text, so the caller's
    // comparison fails and shows the reason.
    FixOutcome runFix()
    {
        RuleRun run;
        if (!run.run(world->rule, world->clock))
            return FixOutcome::failed(QStringLiteral("fix did not finish"));
        return run.outcome;
    }

private Q_SLOTS:
    void init()
    {
        world = std::make_unique<World>();
        addSpeakers();
    }
    void cleanup() { world.reset(); }

    void isAnAutomaticRule()
    {
        QCOMPARE(world->rule.id(), QStringLiteral("connected-no-sound"));
        QCOMPARE(world->rule.title(), QStringLiteral("Bluetooth audio connected without sound"));
        QVERIFY(!world->rule.isManual());
    }

    // A detection needs a connected device with an audio role, no card, no connection by the user
    // under way, and the grace period over. Each row that expects false breaks just one of these.
    void detect_data()
    {
        QTest::addColumn<QStringList>("uuids");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("card");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("justConnected"); // in its first seconds, the server still at it
        QTest::addColumn<bool>("detected");
        QTest::newRow("A2DP headset connected, no card") << QStringList{a2dpSink} << true << false << false << false << true;
        // Upper case here, lower case in the constant: the rule has to recognise the service in
        // either spelling.
        QTest::newRow("hands-free only, no card") << QStringList{handsFree.toUpper()} << true << false << false << false << true;
        QTest::newRow("card present") << QStringList{a2dpSink, handsFree} << true << true << false << false << false;
        QTest::newRow("not connected") << QStringList{a2dpSink} << false << false << false << false << false;
        QTest::newRow("no audio role (a keyboard)") << QStringList{keyboardHid} << true << false << false << false << false;
        QTest::newRow("being connected by the user") << QStringList{a2dpSink} << true << false << true << false << false;
        QTest::newRow("connected moments ago, no card yet") << QStringList{a2dpSink} << true << false << false << true << false;
    }

    void detect()
    {
        QFETCH(QStringList, uuids);
        QFETCH(bool, connected);
        QFETCH(bool, card);
        QFETCH(bool, busy);
        QFETCH(bool, justConnected);
        addHeadset(uuids, connected, justConnected);
        // One millisecond short of the grace period, the latest moment at which a missing card
        // must still be excused.
        if (justConnected)
            world->clock.advance(ConnectedNoSoundRule::connectGrace - std::chrono::milliseconds(1));
        if (card)
            addHeadsetSound();
        world->busy.set(busy ? std::optional<QString>(address) : std::nullopt);
        QTEST(world->rule.detect(), "detected");
    }

    // The expected calls show the order of the fix: the A2DP profile is requested first where the
    // device lists it, and one reconnection follows if no card came. A hands-free-only device
    // skips the request, so its list is empty and it goes straight to the reconnection.
    void fix_data()
    {
        QTest::addColumn<QStringList>("uuids");
        QTest::addColumn<int>("brings");
        QTest::addColumn<QStringList>("profileRequests");
        QTest::addColumn<int>("reconnects");
        QTest::addColumn<QString>("message");
        // All three successes give this same message, so only the request and reconnection columns
        // tell which step brought the card.
        const QString back = QStringLiteral("OK - Headset: sound is back");
        QTest::newRow("the A2DP request brings the card") << QStringList{a2dpSink, handsFree} << int(ProfileRequest) << QStringList{a2dpSink} << 0 << back;
        QTest::newRow("only the reconnection brings it") << QStringList{a2dpSink, handsFree} << int(Reconnection) << QStringList{a2dpSink} << 1 << back;
        QTest::newRow("hands-free only: reconnected") << QStringList{handsFree} << int(Reconnection) << QStringList{} << 1 << back;
        QTest::newRow("nothing brings it") << QStringList{a2dpSink, handsFree} << int(Nothing) << QStringList{a2dpSink} << 1
                                          << QStringLiteral("Failed - no sound device for Headset");
    }

    void fix()
    {
        QFETCH(QStringList, uuids);
        QFETCH(int, brings);
        addHeadset(uuids);
        QVERIFY(world->rule.detect());
        if (brings == ProfileRequest) {
            // The card is added before the hook answers, so it is already there when the fix goes
            // on after its request.
            world->bluetooth.onConnectProfile = [this](const QString &) {
                addHeadsetSound();
                return BluezError::None;
            };
        } else if (brings == Reconnection) {
            // Set after addHeadset(), so only a connection made by the fix can bring the card.
            world->bluetooth.onConnected = [this] { addHeadsetSound(); };
        }
        QTEST(runFix().message(), "message");
        QTEST(world->bluetooth.profileRequests(), "profileRequests");
        // Profile requests are not counted here: the first row expects one request and 0
        // reconnections.
        QTEST(world->bluetooth.openCalls(address), "reconnects");
        // A failed fix leaves the problem detected; a successful one clears it.
        QCOMPARE(world->rule.detect(), brings == Nothing);
        // The user's output was the speakers: it stays there.
        QCOMPARE(server().defaultSink(), speakers);
    }

    // BlueZ has the stream up or coming (AlreadyConnected, InProgress): the fix waits for the
    // card, bounded by the clock, and never reconnects.
    void streamUnderWayIsWaitedFor_data()
    {
        QTest::addColumn<BluezError>("answer");
        QTest::addColumn<bool>("cardComes");
        QTest::newRow("in progress, the card comes") << BluezError::InProgress << true;
        QTest::newRow("already connected, the card comes") << BluezError::AlreadyConnected << true;
        QTest::newRow("in progress, no card") << BluezError::InProgress << false;
    }

    void streamUnderWayIsWaitedFor()
    {
        QFETCH(BluezError, answer);
        QFETCH(bool, cardComes);
        addHeadset({a2dpSink, handsFree});
        world->bluetooth.onConnectProfile = [answer](const QString &) { return answer; };
        RuleRun run;
        // Started by hand instead of through runFix(), because the test has to act while the fix
        // is suspended. The task writes into run, which is declared first and so outlives it.
        ScopedTask task = RuleRun::fix(world->rule, run);
        QVERIFY(!task.isReady());
        // Half the timeout leaves the fix still waiting, so a card added now comes in time.
        // Without one, finish() moves the clock on until the wait runs out.
        world->clock.advance(ConnectedNoSoundRule::sinkTimeout / 2);
        if (cardComes)
            addHeadsetSound();
        QVERIFY(finish(task, world->clock));
        QCOMPARE(run.outcome.message(), cardComes ? QStringLiteral("OK - Headset: sound is back") : QStringLiteral("Failed - no sound device for Headset"));
        QCOMPARE(world->bluetooth.closeCalls(address), 0);
        // Holds for the row without a card too, where the fix fails instead of falling back to the
        // reconnection that fix_data() expects after an unanswered need for a card.
        QCOMPARE(world->bluetooth.openCalls(address), 0);
    }

    // In another login session no card is no fault: nothing is detected, nothing reconnected.
    // Back in front, the server is given the headset's first seconds again.
    void onlyTheActiveSessionJudges()
    {
        FakeSession &session = world->session;
        addHeadset({a2dpSink, handsFree});
        QVERIFY(world->rule.detect());
        session.setActive(false);
        // Has to be registered before the call that logs; the test also fails if the message never
        // comes.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("Headset left alone: another login session is active")));
        QVERIFY(!world->rule.detect());
        QVERIFY(!world->rule.detect()); // said once
        // The fix looks for a silent device itself and finds none in the background, so it ends
        // before any Bluetooth call.
        QCOMPARE(runFix(), FixOutcome::failed(QStringLiteral("no connected Bluetooth device without sound")));
        QCOMPARE(world->bluetooth.profileRequests(), QStringList());
        QCOMPARE(world->bluetooth.closeCalls(address), 0);

        session.setActive(true);
        // The headset was connected all along, yet the grace period starts anew when the session
        // becomes active.
        QVERIFY(!world->rule.detect());
        // The full period is enough, while detect() shows that one millisecond less after a
        // connection is not.
        world->clock.advance(ConnectedNoSoundRule::connectGrace);
        QVERIFY(world->rule.detect());
    }

    // Gone to the background while waiting for the card: the reconnect is the active session's.
    void sessionLeftDuringTheWaitReconnectsNothing()
    {
        FakeSession &session = world->session;
        addHeadset({a2dpSink, handsFree});
        // The session goes inactive inside the request, which succeeds but brings no card. The fix
        // has therefore passed its first checks and must look at the session again before it
        // reconnects.
        world->bluetooth.onConnectProfile = [&session](const QString &) {
            session.setActive(false);
            return BluezError::None;
        };
        QCOMPARE(runFix(), FixOutcome::failed(QStringLiteral("Headset is left to the active login session")));
        QCOMPARE(world->bluetooth.closeCalls(address), 0);
    }

    // The headset was the output when its sound went: it is the output again once back.
    void headsetThatWasTheOutputIsAgain()
    {
        addHeadset({a2dpSink});
        addHeadsetSound();
        server().setDefaultSinkName(sink);
        // Setting the name on the server is not enough: the rule reads the audio system, which has
        // to have taken the headset as default before its sink is removed.
        QVERIFY(QTest::qWaitFor([&] { return world->audio.defaultSink() && world->audio.defaultSink()->name == sink; }, calmport::test::eventBoundMs));
        QCoreApplication::processEvents();
        server().remove(DeviceKind::Sink, sink);
        server().removeCard(card);
        // The default moves only after the sink is gone, with no events handled in between, so
        // this is a loss of sound and not a choice by the user.
        server().setDefaultSinkName(speakers);
        QCoreApplication::processEvents();
        QVERIFY(world->rule.detect());
        world->bluetooth.onConnectProfile = [this](const QString &) {
            addHeadsetSound();
            return BluezError::None;
        };
        QCOMPARE(runFix().message(), QStringLiteral("OK - Headset: sound is back"));
        // addHeadsetSound() does not touch the default sink, so the fix must have set it back.
        QCOMPARE(server().defaultSink(), sink);
    }

    // The user moved the output to the speakers while the headset still played: no longer theirs.
    void outputTheUserMovedStaysMoved()
    {
        addHeadset({a2dpSink});
        addHeadsetSound();
        server().setDefaultSinkName(sink);
        QCoreApplication::processEvents();
        server().setDefaultSinkName(speakers);
        // Delivers the move while the headset's sink still exists. Without this step the move and
        // the removal would arrive together and could pass for the sound going away, as in the
        // test above.
        QCoreApplication::processEvents();
        server().remove(DeviceKind::Sink, sink);
        server().removeCard(card);
        QCoreApplication::processEvents();
        world->bluetooth.onConnectProfile = [this](const QString &) {
            addHeadsetSound();
            return BluezError::None;
        };
        QCOMPARE(runFix().message(), QStringLiteral("OK - Headset: sound is back"));
        QCOMPARE(server().defaultSink(), speakers);
    }
};

} // namespace calmport::test

// Runs without a GUI but with a core application, whose event loop the waits and processEvents()
// calls need.
QTEST_GUILESS_MAIN(calmport::test::ConnectedNoSoundRuleTest)
#include "test_connected_no_sound_rule.moc"
