#include "support/fake_hal.h"
#include "support/manual_clock.h"
#include "support/test_support.h"

#include "audio/audio_system.h"
#include "rules/reselect_output_rule.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;

using Ranges = QList<AudioValueRange>;
Q_DECLARE_METATYPE(std::optional<Ranges>)

namespace {

// Bluetooth headphones, a USB interface and, if wanted, the built-in speakers, with the
// given default output.
struct Rig
{
    FakeHal hal;
    AudioSystem audio{hal};
    ManualClock clock;
    ReselectOutputRule rule{audio, clock};
    QHash<QString, AudioObjectID> ids;

    Rig(const QString &output, bool withSpeakers)
    {
        add(u"headphones"_qs, u"Headphones"_qs, HalTransport::bluetooth, Ranges{{48000, 48000}});
        add(u"usb"_qs, u"USB Audio"_qs, HalTransport::usb, Ranges{{48000, 48000}, {96000, 96000}});
        if (withSpeakers)
            add(u"speakers"_qs, u"Built-in Speakers"_qs, HalTransport::builtIn, Ranges{{48000, 48000}, {44100, 44100}});
        hal.setDefaultOutputId(ids.value(output));
    }
    ~Rig() { clock.drain(); }

    void add(const QString &key, const QString &name, std::uint32_t transport, const Ranges &ranges)
    {
        FakeHal::Device device;
        device.name = name;
        device.uid = key;
        device.transport = transport;
        device.outputStreams = 1;
        device.ranges = ranges;
        ids.insert(key, hal.add(device));
    }
    FakeHal::Device &device(const QString &key) { return *hal.find(ids.value(key)); }
    QString defaultOutput() const { return ids.key(hal.defaultOutputId()); }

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
        Rig rig(u"headphones"_qs, true);
        QCOMPARE(rig.rule.id(), u"reselect-output"_qs);
        QCOMPARE(rig.rule.title(), u"Fix crackling or missing sound"_qs);
        QVERIFY(rig.rule.isManual());
        QCOMPARE(rig.rule.kind(), RuleKind::ReselectOutput);
    }

    void neverDetectsAndReadsNothing()
    {
        Rig rig(u"headphones"_qs, true);
        const int calls = rig.hal.calls();
        QVERIFY(!rig.rule.detect());
        rig.hal.setDefaultOutputId(rig.ids.value(u"speakers"_qs));
        QVERIFY(!rig.rule.detect());
        QCOMPARE(rig.hal.calls(), calls);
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
        Rig rig(u"headphones"_qs, true);
        QFETCH(bool, refuseAway);
        QFETCH(bool, refuseBack);
        rig.hal.refuseDefaults = refuseAway;
        QString outputDuringPause;
        const auto run = rig.run([&] {
            outputDuringPause = rig.defaultOutput();
            rig.hal.refuseDefaults = refuseBack;
        });
        QVERIFY(run.finished);
        QTEST(run.paused, "paused");
        if (run.paused)
            QCOMPARE(outputDuringPause, u"speakers"_qs);
        QTEST(run.outcome.message(), "message");
        QTEST(rig.defaultOutput(), "outputAfter");
    }

    void switchesBackToTheOutputReadFirst()
    {
        Rig rig(u"headphones"_qs, true);
        const auto run = rig.run([&] { rig.hal.setDefaultOutputId(rig.ids.value(u"usb"_qs)); });
        QVERIFY(run.finished);
        QCOMPARE(run.outcome.message(), u"OK - output re-selected: Headphones"_qs);
        QCOMPARE(rig.defaultOutput(), u"headphones"_qs);
    }

    void sampleRatePath_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("withSpeakers");
        QTest::addColumn<std::optional<Ranges>>("ranges"); // of the output; absent: unreadable
        QTest::addColumn<bool>("rateReadable");
        QTest::addColumn<bool>("refuseFirst");
        QTest::addColumn<bool>("refuseRestore");
        QTest::addColumn<double>("rateDuringPause"); // 0: no pause
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("rateAfter");

        using R = std::optional<Ranges>;
        const R speakerRates = Ranges{{48000, 48000}, {44100, 44100}};
        QTest::newRow("built-in output: another rate and back") << "speakers" << true << speakerRates << true << false << false << 44100.0
                                                                << "OK - sample rate reset on Built-in Speakers" << 48000.0;
        QTest::newRow("no built-in output: external output takes this path")
            << "usb" << false << R{Ranges{{48000, 48000}, {96000, 96000}}} << true << false << false << 96000.0 << "OK - sample rate reset on USB Audio" << 48000.0;
        QTest::newRow("continuous range: its lower end") << "speakers" << true << R{Ranges{{8000, 96000}}} << true << false << false << 8000.0
                                                         << "OK - sample rate reset on Built-in Speakers" << 48000.0;
        QTest::newRow("only the current rate") << "speakers" << true << R{Ranges{{48000, 48000}}} << true << false << false << 0.0
                                               << "Failed - no alternative sample rate" << 48000.0;
        QTest::newRow("no rates listed") << "speakers" << true << R{Ranges{}} << true << false << false << 0.0 << "Failed - no alternative sample rate" << 48000.0;
        QTest::newRow("rates unreadable") << "speakers" << true << R{} << true << false << false << 0.0 << "Failed - no alternative sample rate" << 48000.0;
        QTest::newRow("rate unreadable") << "speakers" << true << speakerRates << false << false << false << 0.0 << "Failed - no alternative sample rate" << 0.0;
        QTest::newRow("first change refused, not reported") << "speakers" << true << speakerRates << true << true << false << 48000.0
                                                             << "OK - sample rate reset on Built-in Speakers" << 48000.0;
        QTest::newRow("restore refused: the other rate stays") << "speakers" << true << speakerRates << true << false << true << 44100.0
                                                               << "Failed - could not restore sample rate" << 44100.0;
    }

    void sampleRatePath()
    {
        QFETCH(QString, output);
        QFETCH(bool, withSpeakers);
        Rig rig(output, withSpeakers);
        FakeHal::Device &device = rig.device(output);
        QFETCH(std::optional<Ranges>, ranges);
        device.ranges = ranges;
        QFETCH(bool, rateReadable);
        if (!rateReadable)
            device.rate.reset();
        QFETCH(bool, refuseFirst);
        QFETCH(bool, refuseRestore);
        device.refuseRate = refuseFirst;

        double rateDuringPause = 0;
        const auto run = rig.run([&] {
            rateDuringPause = device.rate.value_or(0);
            device.refuseRate = refuseRestore;
        });
        QVERIFY(run.finished);
        QTEST(run.paused ? rateDuringPause : 0.0, "rateDuringPause");
        QTEST(run.outcome.message(), "message");
        QTEST(device.rate.value_or(0), "rateAfter");
        QCOMPARE(rig.defaultOutput(), output);
    }

    void noOutputReadsNothingElse()
    {
        Rig rig(QString(), true);
        const int calls = rig.hal.calls();
        const auto run = rig.run();
        QVERIFY(run.finished);
        QVERIFY(!run.paused);
        QCOMPARE(run.outcome.message(), u"Failed - no output device"_qs);
        QCOMPARE(rig.hal.calls(), calls + 1); // the default output, nothing more
    }
};

QTEST_GUILESS_MAIN(ReselectOutputRuleTest)
#include "test_reselect_output_rule.moc"
