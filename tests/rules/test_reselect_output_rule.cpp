#include "support/fake_sound_server.h"
#include "support/manual_clock.h"
#include "support/test_support.h"

#include "audio/audio_system.h"
#include "rules/reselect_output_rule.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Bluetooth headphones, a USB interface and, if wanted, the built-in speakers, with the
// given default output.
struct Rig
{
    FakeSoundServer server;
    AudioSystem audio{server};
    ManualClock clock;
    ReselectOutputRule rule{audio, clock};

    Rig(const QString &output, bool withSpeakers)
    {
        using T = AudioDevice::Transport;
        server.add(FakeSoundServer::make(DeviceKind::Sink, u"headphones"_s, u"Headphones"_s, T::Bluetooth, u"AA:BB:CC:00:00:04"_s));
        server.add(FakeSoundServer::make(DeviceKind::Sink, u"usb"_s, u"USB Audio"_s, T::Usb));
        if (withSpeakers)
            server.add(FakeSoundServer::make(DeviceKind::Sink, u"speakers"_s, u"Built-in Speakers"_s, T::BuiltIn));
        server.setDefaultSinkName(output);
    }
    ~Rig() { clock.drain(); }

    QString defaultOutput() const { return server.defaultSink(); }
    bool suspended(const QString &name) const { return server.device(DeviceKind::Sink, name).value_or(SoundDevice{}).suspended; }

    // Runs the fix; `duringPause` runs while it sleeps (if it gets that far), after which
    // exactly the pause is let pass.
    struct Run
    {
        bool finished = false;
        bool paused = false;
        FixOutcome outcome;
    };
    Run run(const std::function<void()> &duringPause = [] {})
    {
        Run result;
        auto task = rule.fix();
        if (!QTest::qWaitFor([&] { return task.isReady() || clock.pendingSleeps() > 0; }, 5000))
            return result;
        result.paused = clock.pendingSleeps() > 0;
        if (result.paused) {
            duringPause();
            clock.advance(ReselectOutputRule::pause - 1ns);
            if (task.isReady() || clock.pendingSleeps() != 1)
                return result; // the pause was shorter than half a second
            clock.advance(1ns);
        }
        result.finished = finish(task);
        if (result.finished)
            result.outcome = QCoro::waitFor(task);
        return result;
    }
};

} // namespace

class ReselectOutputRuleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void identity()
    {
        Rig rig(u"headphones"_s, true);
        QCOMPARE(rig.rule.id(), u"reselect-output"_s);
        QCOMPARE(rig.rule.title(), u"Fix crackling or missing sound"_s);
        QVERIFY(rig.rule.isManual());
        QCOMPARE(rig.rule.kind(), RuleKind::ReselectOutput);
    }

    void neverDetectsAndReadsNothing()
    {
        Rig rig(u"headphones"_s, true);
        const int reads = rig.server.reads();
        QVERIFY(!rig.rule.detect());
        rig.server.setDefaultSinkName(u"speakers"_s);
        QVERIFY(!rig.rule.detect());
        QCOMPARE(rig.server.reads(), reads);
    }

    void switchPath_data()
    {
        QTest::addColumn<bool>("refuseAway");
        QTest::addColumn<bool>("refuseBack");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("outputAfter");

        QTest::newRow("speakers for half a second and back") << false << false << true << "OK - output re-selected: Headphones" << "headphones";
        QTest::newRow("switch away refused") << true << false << false << "Failed - could not switch output" << "headphones";
        QTest::newRow("switch back refused: speakers stay") << false << true << true << "Failed - could not switch back to Headphones" << "speakers";
    }

    void switchPath()
    {
        Rig rig(u"headphones"_s, true);
        QFETCH(bool, refuseAway);
        QFETCH(bool, refuseBack);
        rig.server.refuseDefaults = refuseAway;
        QString outputDuringPause;
        const auto run = rig.run([&] {
            outputDuringPause = rig.defaultOutput();
            rig.server.refuseDefaults = refuseBack;
        });
        QVERIFY(run.finished);
        QTEST(run.paused, "paused");
        if (run.paused)
            QCOMPARE(outputDuringPause, u"speakers"_s);
        QTEST(run.outcome.message(), "message");
        QTEST(rig.defaultOutput(), "outputAfter");
    }

    void switchesBackToTheOutputReadFirst()
    {
        Rig rig(u"headphones"_s, true);
        const auto run = rig.run([&] { rig.server.setDefaultSinkName(u"usb"_s); });
        QVERIFY(run.finished);
        QCOMPARE(run.outcome.message(), u"OK - output re-selected: Headphones"_s);
        QCOMPARE(rig.defaultOutput(), u"headphones"_s);
    }

    // No rate can be set on the sound server: the output is closed for the pause and opened
    // again, and is never left closed unless the server refuses to open it.
    void sampleRatePath_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("withSpeakers");
        QTest::addColumn<quint32>("rate"); // 0: cannot be read
        QTest::addColumn<bool>("refuseSuspend");
        QTest::addColumn<bool>("suspendDespiteRefusal");
        QTest::addColumn<bool>("refuseResume");
        QTest::addColumn<bool>("goneDuringPause");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("closedDuringPause");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("closedAfter");

        const QString reset = u"OK - sample rate reset on Built-in Speakers"_s;
        QTest::newRow("built-in output: closed for the pause, then opened") << "speakers" << true << 48000u << false << false << false << false << true
                                                                            << true << reset << false;
        QTest::newRow("no built-in output: external output takes this path") << "usb" << false << 44100u << false << false << false << false << true
                                                                             << true << "OK - sample rate reset on USB Audio" << false;
        QTest::newRow("rate unreadable: cannot be closed") << "speakers" << true << 0u << false << false << false << false << false << false
                                                           << "Failed - no alternative sample rate" << false;
        QTest::newRow("close refused, not reported: opened all the same") << "speakers" << true << 48000u << true << false << false << false << true
                                                                          << false << reset << false;
        QTest::newRow("closed without an answer: still opened") << "speakers" << true << 48000u << true << true << false << false << true << true
                                                                << reset << false;
        QTest::newRow("open refused") << "speakers" << true << 48000u << false << false << true << false << true << true
                                      << "Failed - could not restore sample rate" << true;
        QTest::newRow("output gone during the pause") << "speakers" << true << 48000u << false << false << false << true << true << true
                                                      << "Failed - could not restore sample rate" << false;
    }

    void sampleRatePath()
    {
        QFETCH(QString, output);
        QFETCH(bool, withSpeakers);
        QFETCH(quint32, rate);
        Rig rig(output, withSpeakers);
        SoundDevice device = *rig.server.device(DeviceKind::Sink, output);
        device.rate = rate;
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
        QCOMPARE(rig.server.writes, expected);
        QCOMPARE(rig.defaultOutput(), goneDuringPause ? QString() : output);
    }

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

QTEST_GUILESS_MAIN(ReselectOutputRuleTest)
#include "test_reselect_output_rule.moc"
