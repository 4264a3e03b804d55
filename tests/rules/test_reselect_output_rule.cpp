/*
 * Runs the rule's fix against a fake sound server and a hand-moved clock, then compares the
 * outcome message, the exact order of server writes and the trace kept in the settings. With the
 * headphones as default and built-in speakers present, the fix mutes the speakers, makes them the
 * default for a pause, switches back and unmutes. Otherwise it suspends and resumes the output in
 * use. Most tests go through Rig::run, which stops the fix in its pause so that the test can look
 * at or disturb the server. Tests that create or destroy the rule at a chosen moment build the
 * parts by hand.
 */
#include "support/engine_doubles.h"
#include "support/fake_sound_server.h"
#include "support/manual_clock.h"
#include "support/test_support.h"

#include "audio/audio_system.h"
#include "core/history_log.h"
#include "core/settings.h"
#include "engine/engine.h"
#include "rules/output_traces.h"
#include "rules/reselect_output_rule.h"

#include <QTest>

#include <memory>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Bluetooth headphones playing by default, and the built-in speakers.
void headphonesAndSpeakers(FakeSoundServer &server)
{
    using T = AudioDevice::Transport;
    server.add(FakeSoundServer::make(DeviceKind::Sink, u"headphones"_s, u"Headphones"_s, T::Bluetooth, u"AA:BB:CC:00:00:04"_s));
    server.add(FakeSoundServer::make(DeviceKind::Sink, u"speakers"_s, u"Built-in Speakers"_s, T::BuiltIn));
    // With the headphones as default and built-in speakers present, the fix takes the switching
    // path, so both tests that use this helper expect "mute speakers" followed by
    // "momentary-default-sink speakers".
    server.setDefaultSinkName(u"headphones"_s);
}

// Bluetooth headphones, a USB interface and, if wanted, the built-in speakers, with the
// given default output.
struct Rig
{
    // The order of these members matters: the audio system is built on the server, and the rule on
    // the audio system, clock and settings. Members are destroyed in reverse, so the rule goes
    // before what it was built on.
    FakeSoundServer server;
    AudioSystem audio{server};
    ManualClock clock;
    Settings settings;
    ReselectOutputRule rule{audio, clock, settings};

    // The members, rule included, are constructed before this body runs, so the devices and the
    // default arrive at a rule that already exists.
    Rig(const QString &output, bool withSpeakers)
    {
        using T = AudioDevice::Transport;
        server.add(FakeSoundServer::make(DeviceKind::Sink, u"headphones"_s, u"Headphones"_s, T::Bluetooth, u"AA:BB:CC:00:00:04"_s));
        server.add(FakeSoundServer::make(DeviceKind::Sink, u"usb"_s, u"USB Audio"_s, T::Usb));
        // Without the speakers there is no built-in output to switch to, which sends an external
        // output such as the USB interface down the suspend and resume path.
        if (withSpeakers)
            server.add(FakeSoundServer::make(DeviceKind::Sink, u"speakers"_s, u"Built-in Speakers"_s, T::BuiltIn));
        server.setDefaultSinkName(output);
    }
    // A destructor body runs before the members are destroyed, so the clock is drained while the
    // rule, the audio system and the settings still exist.
    ~Rig() { clock.drain(); }

    QString defaultSink() const { return server.defaultSink(); }
    // A sink that has been removed reads as a default SoundDevice. The row "output gone during the
    // pause" counts on this: it expects the missing output to read as not closed.
    bool suspended(const QString &name) const { return server.device(DeviceKind::Sink, name).value_or(SoundDevice{}).suspended; }
    bool muted(const QString &name) const { return server.device(DeviceKind::Sink, name).value_or(SoundDevice{}).muted; }
    // Changes a copy and adds it again under the same name, so the new state comes from the
    // server's side and not as a request: no entry in `writes` is expected for it. The sink must
    // exist, because the optional is dereferenced unchecked.
    void setMuted(const QString &name, bool muted)
    {
        SoundDevice device = *server.device(DeviceKind::Sink, name);
        device.muted = muted;
        server.add(device);
    }
    // Works like setMuted. The fix looks at this state after switching back, to decide how long
    // the speakers stay muted.
    void setRunning(const QString &name, bool running)
    {
        SoundDevice device = *server.device(DeviceKind::Sink, name);
        device.running = running;
        server.add(device);
    }

    // Runs the fix; `duringPause` runs while it sleeps (if it gets that far), after which
    // exactly the pause is let pass.
    struct Run
    {
        // Stays false if the fix neither ended nor slept in time, if it woke before the full
        // pause, or if it did not end afterwards. The outcome is then still a default one, so
        // callers check this first.
        bool finished = false;
        bool paused = false;
        FixOutcome outcome;
    };
    // Starts the fix, stops it in its pause, calls `duringPause` there and then moves the clock in
    // two steps. A fix that ends without sleeping skips the callback and the clock, and leaves
    // `paused` false.
    Run run(const std::function<void()> &duringPause = [] {})
    {
        Run result;
        ScopedTask task = rule.fix();
        // Either event may come first: a refused mute, for example, ends the fix with no sleep at
        // all, so waiting for the sleep alone would run into the time limit.
        if (!QTest::qWaitFor([&] { return task.isReady() || clock.pendingSleeps() > 0; }, calmport::test::eventBoundMs))
            return result;
        result.paused = clock.pendingSleeps() > 0;
        if (result.paused) {
            duringPause();
            // One nanosecond short of the pause, the sleep must still be pending. Looking at
            // isReady() alone would miss an early wake-up, since a woken fix still has to switch
            // back and unmute before it is ready. The length comes from the rule's own constant,
            // so this checks that the fix sleeps that long, not what the value is.
            clock.advance(ReselectOutputRule::pause - 1ns);
            if (task.isReady() || clock.pendingSleeps() != 1)
                return result; // the pause was shorter than half a second
            clock.advance(1ns);
        }
        result.finished = finish(task);
        // Asked for only once the task has finished, because waitFor blocks until there is a
        // result.
        if (result.finished)
            result.outcome = QCoro::waitFor(*task);
        return result;
    }
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and builds its server and rule anew each time.
class ReselectOutputRuleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The id is also the key by which the engine test below looks the rule up, so a changed id has
    // to be changed there too.
    void identity()
    {
        Rig rig(u"headphones"_s, true);
        QCOMPARE(rig.rule.id(), u"reselect-output"_s);
        QCOMPARE(rig.rule.title(), u"Fix crackling or missing sound"_s);
        QVERIFY(rig.rule.isManual());
    }

    void neverDetectsAndReadsNothing()
    {
        Rig rig(u"headphones"_s, true);
        // Counted after the rig is built, so reads made during construction do not matter. The
        // default then changes between the two detect() calls, so neither kind of output may cause
        // a read.
        const int reads = rig.server.reads();
        QVERIFY(!rig.rule.detect());
        rig.server.setDefaultSinkName(u"speakers"_s);
        QVERIFY(!rig.rule.detect());
        QCOMPARE(rig.server.reads(), reads);
    }

    // The speakers carry the headphones' streams only while muted, and get their own mute back
    // in every path.
    void switchPath_data()
    {
        QTest::addColumn<bool>("mutedBefore");
        QTest::addColumn<bool>("refuseMute");
        QTest::addColumn<bool>("refuseAway");
        // Takes effect only in the pause, so it hits the switch back and leaves the switch away
        // alone.
        QTest::addColumn<bool>("refuseBack");
        QTest::addColumn<bool>("refuseUnmute");
        QTest::addColumn<bool>("headphonesGone"); // during the pause
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("outputAfter");
        QTest::addColumn<bool>("mutedAfter");
        // The complete list in order: a missing, extra or swapped request fails the row.
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<bool>("traceLeft"); // kept for the server's return

        const QString ok = u"OK - output re-selected: Headphones"_s;
        // The fake server lists a request even when it refuses it, so these lists show what the
        // fix asked for and not what succeeded.
        const QStringList mute{u"mute speakers"_s}, unmute{u"unmute speakers"_s};
        const QStringList away{u"momentary-default-sink speakers"_s}, back{u"momentary-default-sink headphones"_s};
        QTest::newRow("muted speakers for half a second and back") << false << false << false << false << false << false << true << ok
                                                                   << "headphones" << false << mute + away + back + unmute << false;
        // Speakers that are already muted need no mute, and for that reason get no unmute either:
        // the writes are the two switches alone, and the speakers end up muted as they began.
        QTest::newRow("speakers muted by the user stay muted") << true << false << false << false << false << false << true << ok << "headphones"
                                                               << true << away + back << false;
        // The unmute is sent although the mute was refused. The default never moved, so there is
        // no pause, no switch back and nothing to keep in the trace.
        QTest::newRow("mute refused: no switch, mute undone") << false << true << false << false << false << false << false
                                                             << "Failed - could not switch output" << "headphones" << false << mute + unmute
                                                             << false;
        // The mute had succeeded, so it is undone, but no switch back is asked for because the
        // headphones are still the default.
        QTest::newRow("switch away refused: mute undone") << false << false << true << false << false << false << false
                                                          << "Failed - could not switch output" << "headphones" << false << mute + away + unmute
                                                          << false;
        // The speakers are unmuted even though they remain the default, otherwise the user would
        // be left without sound. The trace stays because the default has still to be put back.
        QTest::newRow("switch back refused: speakers stay, unmuted") << false << false << false << true << false << false << true
                                                                     << "Failed - could not switch back to Headphones" << "speakers" << false
                                                                     << mute + away + back + unmute << true;
        // The headphones are the default again, yet the outcome is a failure, because the speakers
        // stay muted. The trace is kept for that mute.
        QTest::newRow("unmute refused: reported") << false << false << false << false << true << false << true
                                                  << "Failed - could not unmute Built-in Speakers" << "headphones" << true
                                                  << mute + away + back + unmute << true;
        // No switch back is written, since the headphones are no longer there to switch to. The
        // unmute still happens, and the trace keeps the default for their return.
        QTest::newRow("headphones gone during the pause: the server's default stays, unmuted")
            << false << false << false << false << false << true << true << "Failed - could not switch back to Headphones" << "speakers" << false
            << mute + away + unmute << true;
    }

    void switchPath()
    {
        Rig rig(u"headphones"_s, true);
        QFETCH(bool, mutedBefore);
        QFETCH(bool, refuseMute);
        QFETCH(bool, refuseAway);
        QFETCH(bool, refuseBack);
        QFETCH(bool, refuseUnmute);
        QFETCH(bool, headphonesGone);
        rig.setMuted(u"speakers"_s, mutedBefore);
        rig.server.refuseMute = refuseMute;
        // One flag governs both switches. It holds refuseAway until the pause and is then
        // overwritten with refuseBack, so "switch back refused" lets the first switch through and
        // stops only the second.
        rig.server.refuseDefaults = refuseAway;
        rig.server.refuseUnmute = refuseUnmute;
        QString outputDuringPause;
        bool mutedDuringPause = false;
        // The state is only recorded here and checked after the run, because a failing QVERIFY
        // inside the lambda would return from the lambda and not from the test.
        const auto run = rig.run([&] {
            outputDuringPause = rig.defaultSink();
            mutedDuringPause = rig.muted(u"speakers"_s);
            rig.server.refuseDefaults = refuseBack;
            if (headphonesGone)
                rig.server.remove(DeviceKind::Sink, u"headphones"_s);
        });
        QVERIFY(run.finished);
        QTEST(run.paused, "paused");
        // In the rows without a pause the callback never ran, so the two recorded values still
        // have their initial contents and say nothing.
        if (run.paused) {
            QCOMPARE(outputDuringPause, u"speakers"_s);
            QVERIFY(mutedDuringPause);
        }
        QTEST(run.outcome.message(), "message");
        QTEST(rig.defaultSink(), "outputAfter");
        QTEST(rig.muted(u"speakers"_s), "mutedAfter");
        QTEST(rig.server.writes, "writes");
        QTEST(rig.settings.dictionary(OutputTraces::settingsKey).has_value(), "traceLeft");
    }

    // What an unfinished fix left (Calmport quit, or the server restarted) is put back when the
    // server is next seen, at the next start or when it is back: only what is still as the fix
    // left it, and what cannot be put back is kept for the next time.
    void leftoversArePutBack_data()
    {
        QTest::addColumn<bool>("atStart"); // else the server is back
        // Tells a mute made by the fix from one made by the user: only the first may be undone.
        QTest::addColumn<bool>("tracedMute");
        // Empty when the default had already been switched back, so that only the mute remains to
        // be undone.
        QTest::addColumn<QString>("tracedSink");
        QTest::addColumn<bool>("mutedNow");
        QTest::addColumn<QString>("defaultNow");
        QTest::addColumn<bool>("headphonesThere");
        QTest::addColumn<bool>("refuseUnmute");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<bool>("traceLeft");

        const QStringList unmute{u"unmute speakers"_s}, back{u"momentary-default-sink headphones"_s};
        QTest::newRow("quit in the pause: mute and default put back at start") << true << true << "headphones" << true << "speakers" << true << false
                                                                               << unmute + back << false;
        QTest::newRow("server back after the pause: mute and default put back") << false << true << "headphones" << true << "speakers" << true
                                                                                << false << unmute + back << false;
        QTest::newRow("quit after switching back: the mute alone") << true << true << "" << true << "headphones" << true << false << unmute << false;
        // Neither half is as the fix left it: the speakers are no longer muted and the default is
        // no longer the speakers. Nothing is written, and the trace is dropped so that it cannot
        // act later.
        QTest::newRow("unmuted and another output chosen since: left alone") << true << true << "headphones" << false << "usb" << true << false
                                                                            << QStringList{} << false;
        // The two halves are settled separately: the unmute goes through now, while the default
        // waits in the trace for the headphones.
        QTest::newRow("headphones away: the server's default stays until they are back") << false << true << "headphones" << true << "speakers"
                                                                                        << false << false << unmute << true;
        QTest::newRow("speakers muted by the user: the default alone") << true << false << "headphones" << true << "speakers" << true << false
                                                                       << back << false;
        // A refused unmute does not hold up the default, which is put back in the same go. What
        // remains in the trace is the mute.
        QTest::newRow("unmute refused: kept for the next time") << false << true << "headphones" << true << "speakers" << true << true
                                                                << unmute + back << true;
    }

    void leftoversArePutBack()
    {
        QFETCH(bool, atStart);
        QFETCH(bool, tracedMute);
        QFETCH(QString, tracedSink);
        QFETCH(bool, mutedNow);
        QFETCH(QString, defaultNow);
        QFETCH(bool, headphonesThere);
        QFETCH(bool, refuseUnmute);
        QFETCH(QStringList, writes);
        QFETCH(bool, traceLeft);
        // The sound server as the fix left it, and the trace it kept.
        using T = AudioDevice::Transport;
        FakeSoundServer server;
        AudioSystem audio{server};
        ManualClock clock;
        Settings settings;
        server.add(FakeSoundServer::make(DeviceKind::Sink, u"usb"_s, u"USB Audio"_s, T::Usb));
        if (headphonesThere)
            server.add(FakeSoundServer::make(DeviceKind::Sink, u"headphones"_s, u"Headphones"_s, T::Bluetooth, u"AA:BB:CC:00:00:04"_s));
        SoundDevice speakers = FakeSoundServer::make(DeviceKind::Sink, u"speakers"_s, u"Built-in Speakers"_s, T::BuiltIn);
        speakers.muted = mutedNow;
        server.add(speakers);
        server.setDefaultSinkName(defaultNow);
        server.refuseUnmute = refuseUnmute;
        // Stored before any rule exists, as an earlier run would have left it, so the rule finds
        // it on its first look at a ready server.
        OutputTraces(audio, settings).keep({u"speakers"_s, tracedMute, tracedSink});
        const auto left = [&] { return settings.dictionary(OutputTraces::settingsKey); };

        std::unique_ptr<ReselectOutputRule> rule;
        // With the server not ready, creating the rule must write nothing. Events are processed
        // before that check so that queued work gets its chance to run, and only then does the
        // server become ready.
        if (!atStart) {
            server.setReady(false);
            rule = std::make_unique<ReselectOutputRule>(audio, clock, settings);
            QCoreApplication::processEvents();
            QVERIFY(server.writes.isEmpty());
            server.setReady(true);
        } else {
            rule = std::make_unique<ReselectOutputRule>(audio, clock, settings);
        }
        // Both conditions are needed. Where no writes are expected, the first holds at once and
        // the wait is for the trace to go. Where a trace remains, it was there from the start and
        // the wait is for the writes.
        QVERIFY(QTest::qWaitFor([&] { return server.writes.size() >= writes.size() && left().has_value() == traceLeft; }, calmport::test::eventBoundMs));
        // Gives a surplus write the chance to appear before the exact comparison.
        QCoreApplication::processEvents();
        QCOMPARE(server.writes, writes);
        // The speakers stay muted only if they were muted and the mute was either not the fix's
        // own or could not be undone. For "speakers muted by the user" this gives true && (true ||
        // false), so still muted; for "quit in the pause" it gives true && (false || false), so
        // unmuted.
        QCOMPARE(server.device(DeviceKind::Sink, u"speakers"_s)->muted, mutedNow && (!tracedMute || refuseUnmute));
        // A trace that remains holds only what is still to be done: with the headphones away its
        // mute is already cleared, while after a refused unmute it is still set.
        if (traceLeft)
            QCOMPARE(left()->value(u"muted"_s).toBool(), refuseUnmute);
    }

    // Headphones that went away in the pause get the default back when they return, unless
    // someone chose another output meanwhile.
    void headphonesBackAfterThePause_data()
    {
        QTest::addColumn<QString>("chosenMeanwhile"); // empty: none
        QTest::addColumn<QString>("outputAfter");
        QTest::newRow("default back to them") << QString() << u"headphones"_s;
        QTest::newRow("another output chosen meanwhile stays") << u"usb"_s << u"usb"_s;
    }

    void headphonesBackAfterThePause()
    {
        QFETCH(QString, chosenMeanwhile);
        Rig rig(u"headphones"_s, true);
        // Copied before the removal, so that the same device can be added again later.
        const SoundDevice headphones = *rig.server.device(DeviceKind::Sink, u"headphones"_s);
        const auto run = rig.run([&] { rig.server.remove(DeviceKind::Sink, u"headphones"_s); });
        QVERIFY(run.finished);
        QCOMPARE(rig.defaultSink(), u"speakers"_s);
        QVERIFY(!rig.muted(u"speakers"_s));
        if (!chosenMeanwhile.isEmpty())
            rig.server.setDefaultSinkName(chosenMeanwhile);
        // Lets the rule hear of the removal and of the other choice before the headphones return.
        // Clearing the writes afterwards leaves only what their return causes.
        QCoreApplication::processEvents();
        rig.server.writes.clear();
        rig.server.add(headphones);
        // The trace must go in both rows: used up when the default is put back, or dropped when
        // another output was chosen.
        QVERIFY(QTest::qWaitFor([&] { return !rig.settings.dictionary(OutputTraces::settingsKey); }, calmport::test::eventBoundMs));
        QTEST(rig.defaultSink(), "outputAfter");
        QCOMPARE(rig.server.writes, chosenMeanwhile.isEmpty() ? QStringList{u"momentary-default-sink headphones"_s} : QStringList{});
    }

    // The program ends during the pause: the fix stops there, and what it changed stays kept
    // for the next start to put back.
    void fixOutlivingItsRuleStopsWithItsTraceKept()
    {
        FakeSoundServer server;
        AudioSystem audio{server};
        ManualClock clock;
        Settings settings;
        headphonesAndSpeakers(server);
        auto rule = std::make_unique<ReselectOutputRule>(audio, clock, settings);

        // The task is held apart from the rule, so the fix can still be awaited after the rule is
        // gone.
        ScopedTask task = rule->fix();
        QVERIFY(QTest::qWaitFor([&] { return clock.pendingSleeps() == 1; }, calmport::test::eventBoundMs));
        // The fix is asleep at this point. The server outlives the rule, so a switch back or an
        // unmute after the wake-up would show in the writes compared below.
        rule.reset();
        clock.advance(ReselectOutputRule::pause);
        QVERIFY(finish(task));
        QVERIFY(!QCoro::waitFor(*task).isFixed());
        QCOMPARE(server.writes, (QStringList{u"mute speakers"_s, u"momentary-default-sink speakers"_s}));
        const auto kept = settings.dictionary(OutputTraces::settingsKey);
        QVERIFY(kept.has_value());
        QVERIFY(kept->value(u"muted"_s).toBool());
    }

    // The same through the engine, which goes with the audio system during the pause: the rule
    // goes with the engine, so the fix touches neither once the pause is over.
    void fixOutlivingTheEngineTouchesNothingOfIt()
    {
        FakeSoundServer server;
        ManualClock clock;
        Settings settings;
        headphonesAndSpeakers(server);
        // Held by pointer so that it can be destroyed in the middle of the fix, while the server
        // stays to record any late request.
        auto audio = std::make_unique<AudioSystem>(server);
        EngineDoubles doubles(clock);
        HistoryLog history(settings, clock);
        RecordingNotifier notifier;
        RecordingUsageEvents usage;
        // The rule is created inside the list, so this test keeps no pointer of its own that would
        // make it outlive the engine.
        auto engine = std::make_unique<Engine>(EngineDeps{.settings = settings,
                                                          .clock = clock,
                                                          .audio = *audio,
                                                          .bluetooth = doubles.bluetooth,
                                                          .interlock = doubles.interlock,
                                                          .session = doubles.session,
                                                          .history = history,
                                                          .notifier = notifier,
                                                          .usage = usage,
                                                          .rules = {std::make_shared<ReselectOutputRule>(*audio, clock, settings)}});

        ScopedTask task = engine->fix(engine->rule(u"reselect-output"_s));
        QVERIFY(QTest::qWaitFor([&] { return clock.pendingSleeps() == 1; }, calmport::test::eventBoundMs));
        // The engine goes first, because it and its rule were built on a reference to the audio
        // system.
        engine.reset();
        audio.reset();
        clock.advance(ReselectOutputRule::pause);
        QVERIFY(finish(task));
        QCOMPARE(server.writes, (QStringList{u"mute speakers"_s, u"momentary-default-sink speakers"_s}));
    }

    // The server restarts during the pause (pipewire-pulse keeps the speakers muted): the fix
    // fails, and what it changed is put back once the server is back.
    void serverRestartInThePauseIsPutBackOnItsReturn()
    {
        Rig rig(u"headphones"_s, true);
        const auto run = rig.run([&] {
            rig.server.setReady(false);
            rig.server.goAway();
        });
        QVERIFY(run.finished);
        // The switch back is not even written, as the headphones are gone with the server. Of the
        // two things left undone, the message names the unmute.
        QCOMPARE(run.outcome.message(), u"Failed - could not unmute Built-in Speakers"_s);
        QCOMPARE(rig.server.writes, (QStringList{u"mute speakers"_s, u"momentary-default-sink speakers"_s, u"unmute speakers"_s}));

        QCoreApplication::processEvents(); // the server's going away is heard
        using T = AudioDevice::Transport;
        rig.server.add(FakeSoundServer::make(DeviceKind::Sink, u"headphones"_s, u"Headphones"_s, T::Bluetooth, u"AA:BB:CC:00:00:04"_s));
        SoundDevice speakers = FakeSoundServer::make(DeviceKind::Sink, u"speakers"_s, u"Built-in Speakers"_s, T::BuiltIn);
        // Muted speakers that are also the default are the state the fix left behind. Both halves
        // of the trace match it, so both are put back.
        speakers.muted = true;
        rig.server.add(speakers);
        rig.server.setDefaultSinkName(u"speakers"_s);
        rig.server.writes.clear();
        // Comes last because it is what sets off the putting back: the devices, the default and
        // the emptied list of writes must be in place by then.
        rig.server.setReady(true);
        QVERIFY(QTest::qWaitFor([&] { return !rig.settings.dictionary(OutputTraces::settingsKey); }, calmport::test::eventBoundMs));
        QCOMPARE(rig.server.writes, (QStringList{u"unmute speakers"_s, u"momentary-default-sink headphones"_s}));
        QVERIFY(!rig.muted(u"speakers"_s));
        QCOMPARE(rig.defaultSink(), u"headphones"_s);
    }

    // Streams may reach the speakers' queue after the switch back is acknowledged, as on
    // PipeWire: the speakers stay muted until they no longer play, within a bound.
    void speakersStayMutedUntilTheStreamsLeft()
    {
        Rig rig(u"headphones"_s, true);
        // Runs the fix up to its wait for the speakers: switched back, still muted.
        const auto switchedBack = [&](QCoro::Task<FixOutcome> &task) {
            if (!QTest::qWaitFor([&] { return rig.clock.pendingSleeps() == 1; }, calmport::test::eventBoundMs))
                return false;
            // Set during the pause, so the fix finds the speakers still playing when it has
            // switched back and must wait before it unmutes them.
            rig.setRunning(u"speakers"_s, true);
            rig.clock.advance(ReselectOutputRule::pause);
            if (!QTest::qWaitFor([&] { return rig.server.writes.contains(u"momentary-default-sink headphones"_s); }, calmport::test::eventBoundMs))
                return false;
            // Gives the fix the chance to go on to the unmute. That it is neither finished nor has
            // unmuted after this shows that it is waiting.
            QCoreApplication::processEvents();
            return !task.isReady() && rig.muted(u"speakers"_s);
        };

        ScopedTask task = rig.rule.fix();
        QVERIFY(switchedBack(task));
        // The clock is not moved here, so it is the end of playback that releases the fix and not
        // the time limit.
        rig.setRunning(u"speakers"_s, false);
        QVERIFY(finish(task));
        QCOMPARE(QCoro::waitFor(*task).message(), u"OK - output re-selected: Headphones"_s);
        QVERIFY(!rig.muted(u"speakers"_s));

        // They never stop playing (a stream chose them): unmuted once the bound has passed.
        ScopedTask again = rig.rule.fix();
        QVERIFY(switchedBack(again));
        // One nanosecond before the limit the fix must still be waiting, and the next one ends the
        // wait. Speakers that are still playing then do not count as a failure: the outcome is OK.
        rig.clock.advance(ReselectOutputRule::drainTimeout - 1ns);
        QCoreApplication::processEvents();
        QVERIFY(!again.isReady());
        rig.clock.advance(1ns);
        QVERIFY(finish(again));
        QCOMPARE(QCoro::waitFor(*again).message(), u"OK - output re-selected: Headphones"_s);
        QVERIFY(!rig.muted(u"speakers"_s));
    }

    // A default that changes during the pause does not redirect the fix: it returns to the output
    // it read at the start. Another choice is respected only later, when a kept trace is put back.
    void switchesBackToTheOutputReadFirst()
    {
        Rig rig(u"headphones"_s, true);
        const auto run = rig.run([&] { rig.server.setDefaultSinkName(u"usb"_s); });
        QVERIFY(run.finished);
        QCOMPARE(run.outcome.message(), u"OK - output re-selected: Headphones"_s);
        QCOMPARE(rig.defaultSink(), u"headphones"_s);
    }

    // No rate can be set on the sound server: the output is closed for the pause and opened
    // again, and is never left closed unless the server refuses to open it.
    void sampleRatePath_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("withSpeakers");
        QTest::addColumn<quint32>("rate"); // 0: cannot be read
        QTest::addColumn<bool>("refuseSuspend");
        // The sink closes although the request is answered with a refusal, so the answer alone
        // does not tell the fix whether the output is open.
        QTest::addColumn<bool>("suspendDespiteRefusal");
        QTest::addColumn<bool>("refuseResume");
        QTest::addColumn<bool>("goneDuringPause");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("closedDuringPause");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("closedAfter");

        const QString reset = u"OK - output reopened: Built-in Speakers"_s;
        QTest::newRow("built-in output: closed for the pause, then opened") << "speakers" << true << 48000u << false << false << false << false << true
                                                                            << true << reset << false;
        QTest::newRow("no built-in output: external output takes this path") << "usb" << false << 44100u << false << false << false << false << true
                                                                             << true << "OK - output reopened: USB Audio" << false;
        // A rate of 0 ends the fix before anything is closed: no pause, no writes, and the output
        // stays open.
        QTest::newRow("rate unreadable: cannot be closed") << "speakers" << true << 0u << false << false << false << false << false << false
                                                           << "Failed - no alternative sample rate" << false;
        // The refused close still leads to the pause and to an open request, which is why `paused`
        // and `closedDuringPause` are separate columns.
        QTest::newRow("close refused, not reported: opened all the same") << "speakers" << true << 48000u << true << false << false << false << true
                                                                          << false << reset << false;
        QTest::newRow("closed without an answer: still opened") << "speakers" << true << 48000u << true << true << false << false << true << true
                                                                << reset << false;
        QTest::newRow("open refused") << "speakers" << true << 48000u << false << false << true << false << true << true
                                      << "Failed - could not reopen Built-in Speakers" << true;
        // The open request is sent even though the output has gone, and its failure is what gets
        // reported.
        QTest::newRow("output gone during the pause") << "speakers" << true << 48000u << false << false << false << true << true << true
                                                      << "Failed - could not reopen Built-in Speakers" << false;
    }

    void sampleRatePath()
    {
        QFETCH(QString, output);
        QFETCH(bool, withSpeakers);
        QFETCH(quint32, rate);
        Rig rig(output, withSpeakers);
        SoundDevice device = *rig.server.device(DeviceKind::Sink, output);
        device.rate = rate;
        // Adding the device again under its name makes the server report the row's rate before the
        // fix reads it.
        rig.server.add(device);
        QFETCH(bool, refuseSuspend);
        QFETCH(bool, suspendDespiteRefusal);
        QFETCH(bool, refuseResume);
        QFETCH(bool, goneDuringPause);
        rig.server.refuseSuspend = refuseSuspend;
        rig.server.suspendDespiteRefusal = suspendDespiteRefusal;
        rig.server.refuseResume = refuseResume;

        bool closedDuringPause = false;
        const auto run = rig.run([&] {
            closedDuringPause = rig.suspended(output);
            if (goneDuringPause)
                rig.server.remove(DeviceKind::Sink, output);
        });
        QVERIFY(run.finished);
        QTEST(run.paused, "paused");
        QTEST(closedDuringPause, "closedDuringPause");
        QTEST(run.outcome.message(), "message");
        QTEST(rig.suspended(output), "closedAfter");
        // Every close is followed by an open.
        const QStringList expected = run.paused ? QStringList{u"suspend "_s + output, u"resume "_s + output} : QStringList{};
        // The pause alone decides what is expected: once the fix has slept there is one suspend
        // and one resume, even if the close was refused or the output has gone.
        QCOMPARE(rig.server.writes, expected);
        // This path never moves the default. It ends up empty only when the output itself was
        // removed.
        QCOMPARE(rig.defaultSink(), goneDuringPause ? QString() : output);
    }

    // The speakers are present but not the default, so this also shows that the fix does not pick
    // another output when none is set.
    void noOutputReadsNothingElse()
    {
        Rig rig(QString(), true);
        const int reads = rig.server.reads();
        const auto run = rig.run();
        QVERIFY(run.finished);
        QVERIFY(!run.paused);
        QCOMPARE(run.outcome.message(), u"Failed - no output device"_s);
        QCOMPARE(rig.server.reads(), reads + 1); // the default output, nothing more
        QVERIFY(rig.server.writes.isEmpty());
    }
};

// Provides a QCoreApplication without a GUI, whose event loop processEvents and qWaitFor need. The
// .moc include must stay because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(ReselectOutputRuleTest)
#include "test_reselect_output_rule.moc"
