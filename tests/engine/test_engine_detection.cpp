/*
 * Checks when the engine looks for problems and what it then does: fix, announce, explain or leave
 * alone. A change announced by the fake server passes through the audio layer to the engine, which
 * waits on the manual clock and then asks its rules. The rules are doubles whose answers a test
 * sets beforehand, and results are read from their call counters, the history, the notifier and
 * the usage events. Time on that clock moves when a test advances it; the QTRY waits are for work
 * finishing through the event loop.
 */
#include "engine_fixture.h"

#include "support/fake_sound_server.h"
#include "support/test_support.h"

#include "audio/audio_system.h"
#include "core/settings_keys.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <utility>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;

// Two timings recur in the numbers below: an evaluation comes 5 s after the last audio change, and
// an automatic attempt holds back the next one for 60 s.
class EngineDetectionTest : public QObject
{
    Q_OBJECT

    // An engine listening to a fake audio layer, so tests can make "audio changes".
    struct AudioFixture : EngineFixture
    {
        // `audio` is built on `server`, so it has to be declared after it and is destroyed before
        // it.
        FakeSoundServer server;
        AudioSystem audio{server};
        // The engine in the base listens to `audio`, which dies before the base does, so the
        // engine has to be gone first.
        ~AudioFixture() { stop(); }

        // Stands for the number of evaluations in the burst test, where nothing is detected and a
        // pass asks this rule once.
        int evaluations() const { return mic->state().detectCalls; }

        // Makes the engine alone, without the services around it. The engine evaluates once while
        // it is constructed, so a problem set on a rule before this call already counts as
        // present, and one set afterwards is found at the next evaluation.
        Engine &startListening()
        {
            auto d = deps({.audio = &audio});
            engine = std::make_unique<Engine>(std::move(d));
            return *engine;
        }
        // One change as the audio layer reports it, delivered on the main thread.
        void change()
        {
            // The report reaches the engine through the event loop. Without processEvents() the
            // clock could be advanced before the engine had begun its delay, and the evaluation
            // would come later than the test reckons.
            server.announce();
            QCoreApplication::processEvents();
        }
    };

private Q_SLOTS:
    // A new change restarts the 5 s delay instead of adding a second evaluation.
    void burstOfChangesGivesOneEvaluationAfterTheLast()
    {
        AudioFixture f;
        f.startListening();
        // Not zero, because construction has already evaluated once; the checks below count from
        // here.
        const int atStart = f.evaluations();
        // Changes at 0, 1 and 2 s, with the clock at 3 s after the loop. The last one puts the
        // evaluation at 7 s; a delay counted from the first would have ended at 5 s.
        for (int i = 0; i < 3; ++i) {
            f.change();
            f.clock.advance(1s);
        }
        QCOMPARE(f.evaluations(), atStart);
        f.clock.advance(3999ms); // 4.999 s after the third change
        QCOMPARE(f.evaluations(), atStart);
        f.clock.advance(1ms);
        QCOMPARE(f.evaluations(), atStart + 1);
        // No change, no evaluation: the engine does not look again by itself as time passes.
        f.clock.advance(60s);
        QCOMPARE(f.evaluations(), atStart + 1);
    }

    // The test rule stays detected after its fix, so what stops a repeat is the cooldown alone.
    // The automatic attempt at 5 s holds until 65 s.
    void autoFixHoldsCooldownAndManualFixDoesNotMoveIt()
    {
        AudioFixture f;
        f.settings.setBool(SettingsKeys::autoFix, true);
        f.mic->state().detected = true;
        Engine &engine = f.startListening();

        f.change();
        f.clock.advance(5s); // t = 5 s: the automatic attempt
        QTRY_COMPARE_WITH_TIMEOUT(f.mic->state().fixCalls, 1, calmport::test::eventBoundMs);

        // Still present: evaluations within 60 s of that attempt do not fix it again, and a
        // manual fix in between does not restart the cooldown.
        f.clock.advance(20s);
        // If this manual fix restarted the cooldown, it would last until 85 s and the attempt
        // expected at 69 s would not come.
        ScopedTask manual = engine.fix(f.mic); // t = 25 s
        QVERIFY(finish(manual));
        QCOMPARE(f.mic->state().fixCalls, 2);
        f.change();
        f.clock.advance(5s); // evaluation at 30 s
        f.change();
        f.clock.advance(29s); // evaluation at 35 s; now 59 s
        QCOMPARE(f.mic->state().fixCalls, 2);
        f.change();
        // The change came at 59 s, so this pass falls one second before the cooldown ends and must
        // still leave the problem alone.
        f.clock.advance(5s); // evaluation at 64 s: 59 s after the attempt
        QCOMPARE(f.mic->state().fixCalls, 2);

        f.change();
        f.clock.advance(5s); // evaluation at 69 s
        QTRY_COMPARE_WITH_TIMEOUT(f.mic->state().fixCalls, 3, calmport::test::eventBoundMs);
        // `notifier` is set when the first notifier is made. Null means that nothing was
        // announced, even in the passes where the cooldown prevented a fix.
        QVERIFY(f.notifier == nullptr);
    }

    // Each fix of an automatic pass runs only on what is still detected, and only where the
    // rule lets automatic fixing try.
    void automaticPassChecksBeforeEachFix_data()
    {
        // Qt Test runs the slot of the same name without "_data" once for each row added here.
        QTest::addColumn<bool>("micFixSolvesStuck");
        QTest::addColumn<bool>("stuckLeftAlone");
        QTest::addColumn<int>("stuckFixes");
        QTest::newRow("both still there") << false << false << 1;
        QTest::newRow("the first fix solved the second") << true << false << 0;
        QTest::newRow("the second left alone after a failed fix") << false << true << 0;
    }

    void automaticPassChecksBeforeEachFix()
    {
        QFETCH(bool, micFixSolvesStuck);
        QFETCH(bool, stuckLeftAlone);
        AudioFixture f;
        f.settings.setBool(SettingsKeys::autoFix, true);
        f.mic->state().detected = true;
        f.stuck->state().detected = true;
        f.stuck->state().leftAlone = stuckLeftAlone;
        // Runs as part of the microphone fix, so the second problem disappears after the pass has
        // started but before its own turn. A pass that worked from its first findings would still
        // fix it.
        if (micFixSolvesStuck)
            f.mic->state().effect = [&] { f.stuck->state().detected = false; };
        Engine &engine = f.startListening();

        f.change();
        f.clock.advance(5s);
        QTRY_COMPARE_WITH_TIMEOUT(f.mic->state().fixCalls, 1, calmport::test::eventBoundMs);
        // Waits for the whole pass, not just the first fix; otherwise a count of zero for the
        // second rule could simply be too early.
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isFixing(), calmport::test::eventBoundMs);
        // QTEST compares with the column of that name in the current row.
        QTEST(f.stuck->state().fixCalls, "stuckFixes");
        // Left alone by automatic fixing, still shown.
        QCOMPARE(engine.issues().contains(QStringLiteral("stuck-low-quality")), !micFixSolvesStuck);
    }

    // A problem the user chose is shown with the choice, neither fixed automatically nor
    // announced; a fix asked for, or Fix now, still runs it.
    void chosenProblemIsShownAndFixedOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("autoFix");
        QTest::newRow("automatic fixing on") << true;
        QTest::newRow("automatic fixing off") << false;
    }

    void chosenProblemIsShownAndFixedOnlyWhenAsked()
    {
        QFETCH(bool, autoFix);
        AudioFixture f;
        f.settings.setBool(SettingsKeys::autoFix, autoFix);
        f.stuck->state().detected = true;
        f.stuck->state().choice = QStringLiteral("Call mode chosen");
        Engine &engine = f.startListening();
        // 61 s a round is longer than both the 5 s delay and the 60 s cooldown, so neither
        // explains the missing fixes: the user's choice does.
        for (int pass = 0; pass < 3; ++pass) {
            f.change();
            f.clock.advance(61s);
        }
        QCOMPARE(engine.issues(), QStringList{QStringLiteral("stuck-low-quality")});
        const QHash<QString, QString> chosen{{QStringLiteral("stuck-low-quality"), QStringLiteral("Call mode chosen")}};
        QCOMPARE(engine.choices(), chosen);
        QCOMPARE(f.stuck->state().fixCalls, 0);
        // The notifier may never have been made, which counts as no posts.
        QCOMPARE(f.notifier ? f.notifier->posts.size() : 0, 0);

        ScopedTask asked = engine.fix(f.stuck);
        QVERIFY(finish(asked));
        QCOMPARE(f.stuck->state().fixCalls, 1);
        // The problem is still detected, so Fix now runs this rule a second time and not the
        // fallback for when nothing is detected.
        ScopedTask now = engine.fixNow();
        QVERIFY(finish(now));
        QCOMPARE(f.stuck->state().fixCalls, 2);

        // The choice ends with the fix: the problem is fixed and announced as any other.
        f.stuck->state().choice.clear();
        // The two fixes asked for above start no cooldown, so with automatic fixing on the third
        // fix comes in this first pass.
        f.change();
        f.clock.advance(5s);
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isFixing(), calmport::test::eventBoundMs);
        QCOMPARE(engine.choices(), (QHash<QString, QString>{}));
        // The same pass either fixes or announces, depending on the setting; the choice had held
        // back both.
        if (autoFix)
            QTRY_COMPARE_WITH_TIMEOUT(f.stuck->state().fixCalls, 3, calmport::test::eventBoundMs);
        else
            QCOMPARE(f.notifier->posts.size(), 1);
    }

    // The log says each detection and each decision once, until it changes: passes that find
    // the same write nothing more.
    void logsEachDetectionAndDecisionOnce_data()
    {
        QTest::addColumn<QString>("choice"); // empty: left alone after a failed fix
        QTest::addColumn<QString>("decision");
        QTest::newRow("left alone after a failed fix") << QString()
            << QStringLiteral("not fixed automatically: the rule declines automatic fixing (an earlier fix failed on the same situation)");
        QTest::newRow("the user's choice") << QStringLiteral("Call mode chosen")
            << QStringLiteral("not fixed automatically: the user's choice (Call mode chosen)");
    }

    void logsEachDetectionAndDecisionOnce()
    {
        QFETCH(QString, choice);
        QFETCH(QString, decision);
        // A Qt message handler is a plain function pointer, so the lambda cannot capture anything;
        // a static list can be reached without a capture. It outlives a data row, hence the
        // clear().
        static QStringList lines;
        lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
            if (QLatin1String(context.category) == QLatin1String("calmport.engine"))
                lines.append(message);
        });
        {
            // The fixture lives inside this block so that its teardown is logged to the handler as
            // well: the three expected lines are all the engine writes from start to end.
            AudioFixture f;
            f.settings.setBool(SettingsKeys::autoFix, true);
            f.stuck->state().detected = true;
            // An empty choice selects the row where the rule declines after a failed fix; the
            // other row leaves this false and gives the choice as the reason.
            f.stuck->state().leftAlone = choice.isEmpty();
            f.stuck->state().choice = choice;
            f.startListening();
            // The first pass may write the decision; the next two find the same state and must
            // stay silent.
            for (int pass = 0; pass < 3; ++pass) {
                f.change();
                f.clock.advance(5s);
            }
            f.stuck->state().detected = false;
            f.change();
            f.clock.advance(5s);
        }
        // Put back before the comparison, because a failing QCOMPARE returns at once and would
        // leave the handler installed for the tests that follow.
        qInstallMessageHandler(previous);
        const QStringList expected{QStringLiteral("detected: Headphones stuck in low quality"),
                                   QStringLiteral("Headphones stuck in low quality - ") + decision,
                                   QStringLiteral("no longer detected: Headphones stuck in low quality")};
        QCOMPARE(lines, expected);
    }

    // An announcement is tied to one unbroken presence of the problem, not to a count of passes or
    // a time limit.
    void announcedOnceWhilePresentAndAgainAfterItWent()
    {
        AudioFixture f;
        f.stuck->state().detected = true;
        f.startListening();
        const auto evaluateOnce = [&] {
            f.change();
            f.clock.advance(5s);
        };
        evaluateOnce();
        evaluateOnce();
        evaluateOnce();
        QVERIFY(f.notifier);
        QCOMPARE(f.notifier->posts.size(), 1);
        QCOMPARE(f.notifier->posts.first(), qMakePair(QStringLiteral("stuck-low-quality"), QStringLiteral("Headphones stuck in low quality")));

        // The pass that finds the problem gone is what allows a new announcement. Without it the
        // engine would see one continuous problem and the count would stay at 1.
        f.stuck->state().detected = false;
        evaluateOnce();
        f.stuck->state().detected = true;
        evaluateOnce();
        QCOMPARE(f.notifier->posts.size(), 2);
        QCOMPARE(f.stuck->state().fixCalls, 0);

        // Switching automatic fixing on needs no restart.
        f.settings.setBool(SettingsKeys::autoFix, true);
        // The engine reads the setting at the evaluation, so a problem already announced is now
        // fixed without having to go away first.
        evaluateOnce();
        QTRY_COMPARE_WITH_TIMEOUT(f.stuck->state().fixCalls, 1, calmport::test::eventBoundMs);
    }

    // A problem whose own switch is off is announced instead of fixed, with automatic fixing
    // on; its notification's Fix and the shortcut still fix it. The settings file keeps the
    // switch for the next run.
    void problemSwitchedOffIsAnnouncedNotFixed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        {
            // The block ends this object before the file is opened again, so the values below come
            // from the file and not from shared memory.
            Settings written(path);
            written.setBool(SettingsKeys::autoFix, true);
            written.setBool(SettingsKeys::autoFixFor(QStringLiteral("stuck-low-quality")), false);
        }
        AudioFixture f;
        // Declared after the fixture and so destroyed before it, while the engine still reads it;
        // that is why the test ends with an explicit stop().
        Settings stored(path);
        f.mic->state().detected = true;
        f.stuck->state().detected = true;
        // The fixture's doubles over the store read back from the file.
        const EngineDeps doubles = f.deps({.audio = &f.audio});
        // Only the settings differ from what deps() gives. The history stays on the fixture's own
        // store, since deps() made it from that.
        EngineDeps made{.settings = stored,
                        .clock = f.clock,
                        .audio = doubles.audio,
                        .bluetooth = doubles.bluetooth,
                        .interlock = doubles.interlock,
                        .session = doubles.session,
                        .history = doubles.history,
                        .notifier = doubles.notifier,
                        .usage = doubles.usage,
                        .rules = doubles.rules,
                        .fixWhenNothing = doubles.fixWhenNothing};
        // `*f.history` exists because deps() ran above; with no earlier call to deps() or
        // servicesDeps() the pointer would be null.
        f.start(std::move(made), EngineServicesDeps{stored, f.clock, {}, f.loginItem, f.quietUpdater, f.usage, *f.history});

        f.change();
        f.clock.advance(5s);
        QTRY_COMPARE_WITH_TIMEOUT(f.mic->state().fixCalls, 1, calmport::test::eventBoundMs);
        // The microphone rule, whose own switch was not touched, is fixed in the same pass. Once
        // the engine is idle, the zero for the other rule is final.
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->isFixing(), calmport::test::eventBoundMs);
        QCOMPARE(f.stuck->state().fixCalls, 0);
        QVERIFY(f.notifier);
        QCOMPARE(f.notifier->posts, (QList<QPair<QString, QString>>{{QStringLiteral("stuck-low-quality"), QStringLiteral("Headphones stuck in low quality")}}));
        // Announced once while it stays.
        f.change();
        f.clock.advance(5s);
        QCOMPARE(f.notifier->posts.size(), 1);
        QCOMPARE(f.stuck->state().fixCalls, 0);

        // `onFix` is set when the notifier is made, so it can be called only after something has
        // been announced.
        f.onFix(QStringLiteral("stuck-low-quality"));
        QTRY_COMPARE_WITH_TIMEOUT(f.stuck->state().fixCalls, 1, calmport::test::eventBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(!f.engine->isFixing(), calmport::test::eventBoundMs);
        // Fix now ignores the problem's switch as the notification does, bringing the count from 1
        // to 2.
        ScopedTask run = f.engine->fixNow();
        QVERIFY(finish(run));
        QCOMPARE(f.stuck->state().fixCalls, 2);
        f.stop(); // before the store it reads goes
    }

    // A problem whose fix is not offered is told with its reason and no Fix action, never
    // fixed automatically, and announced with Fix once it can be fixed.
    void notFixableIsToldWithItsReason()
    {
        // The fixture keeps two lists apart: `posts` holds a rule id and title, `notices` an id
        // and the title followed by the reason.
        AudioFixture f;
        f.mic->state().detected = true;
        f.mic->state().whyNotFixable = QStringLiteral("the built-in microphone is muted");
        Engine &engine = f.startListening();
        const auto evaluateOnce = [&] {
            f.change();
            f.clock.advance(5s);
        };
        evaluateOnce();
        evaluateOnce();
        QVERIFY(f.notifier);
        // Two passes, one notice: a reason that stays the same is told once.
        QCOMPARE(f.notifier->notices, (QList<QPair<QString, QString>>{{QStringLiteral("mic-codec"), QStringLiteral("Bluetooth mic is lowering sound quality: the built-in microphone is muted")}}));
        QVERIFY(f.notifier->posts.isEmpty());
        QCOMPARE(engine.issues(), QStringList{QStringLiteral("mic-codec")});

        f.settings.setBool(SettingsKeys::autoFix, true);
        evaluateOnce();
        evaluateOnce();
        QCOMPARE(f.mic->state().fixCalls, 0);

        // Turned off again so that the next pass announces the problem; left on, it would be fixed
        // as soon as the reason is gone.
        f.settings.setBool(SettingsKeys::autoFix, false);
        f.mic->state().whyNotFixable.clear(); // unmuted
        evaluateOnce();
        evaluateOnce();
        // The problem never went away, yet it is announced anew, because the earlier notice
        // offered no fix. The second pass adds nothing.
        QCOMPARE(f.notifier->posts, (QList<QPair<QString, QString>>{{QStringLiteral("mic-codec"), QStringLiteral("Bluetooth mic is lowering sound quality")}}));
        QCOMPARE(f.notifier->notices.size(), 1);
    }

    void notificationFixActionFixesThatRule()
    {
        AudioFixture f;
        f.mic->state().detected = true;
        f.startListening();
        f.change();
        f.clock.advance(5s);
        QVERIFY(f.onFix);
        // The log says who asked.
        QTest::ignoreMessage(QtInfoMsg, "fixing from a notification - Bluetooth mic is lowering sound quality");
        // An id that no rule has is dropped: the single history line at the end belongs to the
        // call after it.
        f.onFix(QStringLiteral("no-such-rule"));
        f.onFix(QStringLiteral("mic-codec"));
        QTRY_COMPARE_WITH_TIMEOUT(f.mic->state().fixCalls, 1, calmport::test::eventBoundMs);
        QCOMPARE(f.history->log().size(), 1);
    }

    // The expected lines show which rules ran and in what order. With both problems present the
    // microphone rule runs first, so its line comes second in the list.
    void fixNowTargets_data()
    {
        QTest::addColumn<bool>("micDetected");
        QTest::addColumn<bool>("stuckDetected");
        QTest::addColumn<bool>("micFixSolvesStuck");
        QTest::addColumn<QString>("micWhyNotFixable");
        QTest::addColumn<QStringList>("expectedLines");
        const QString muted = QStringLiteral("the built-in microphone is muted");
        QTest::newRow("nothing detected: re-select only") << false << false << false << QString()
            << QStringList{QStringLiteral("Fix crackling or missing sound: OK - done")};
        // Newest first: the stuck rule ran second.
        QTest::newRow("two issues: both in rule order") << true << true << false << QString()
            << QStringList{QStringLiteral("Headphones stuck in low quality: OK - done"), QStringLiteral("Bluetooth mic is lowering sound quality: OK - done")};
        QTest::newRow("two issues, the first fix solves the second") << true << true << true << QString()
            << QStringList{QStringLiteral("Bluetooth mic is lowering sound quality: OK - done")};
        // A fix that is not offered is not run: nothing else detected is as nothing detected.
        QTest::newRow("only a problem that cannot be fixed: re-select") << true << false << false << muted
            << QStringList{QStringLiteral("Fix crackling or missing sound: OK - done")};
        // The refused rule is passed over without stopping the run, and since the other problem
        // can be fixed, the re-select fallback stays out.
        QTest::newRow("one that cannot be fixed beside one that can") << true << true << false << muted
            << QStringList{QStringLiteral("Headphones stuck in low quality: OK - done")};
    }

    void fixNowTargets()
    {
        QFETCH(bool, micDetected);
        QFETCH(bool, stuckDetected);
        QFETCH(QStringList, expectedLines);
        // The plain fixture is enough, since Fix now needs neither an audio change nor the clock.
        EngineFixture f;
        f.mic->state().detected = micDetected;
        f.stuck->state().detected = stuckDetected;
        QFETCH(bool, micFixSolvesStuck);
        if (micFixSolvesStuck)
            f.mic->state().effect = [&] { f.stuck->state().detected = false; };
        QFETCH(QString, micWhyNotFixable);
        f.mic->state().whyNotFixable = micWhyNotFixable;
        Engine &engine = f.start();
        ScopedTask run = engine.fixNow();
        QVERIFY(finish(run));
        QStringList lines;
        for (const auto &entry : f.history->log())
            lines.append(entry.text);
        QCOMPARE(lines, expectedLines);
        // Restarting Bluetooth is a manual rule and not the fallback here, so no row may reach it.
        QCOMPARE(f.restart->state().fixCalls, 0);
    }

    // With nothing detected Fix now runs the fix it was given, whichever rule that is, and none
    // when it was given none.
    void fixNowWithNothingDetectedRunsTheFixItWasGiven()
    {
        for (const bool given : {true, false}) {
            EngineFixture f;
            EngineDeps deps = f.deps();
            // The restart rule stands in for the usual re-select, which shows that the engine runs
            // what it was handed and does not look for a particular rule. The null case must do
            // nothing at all.
            deps.fixWhenNothing = given ? std::shared_ptr<const Rule>(f.restart) : nullptr;
            Engine &engine = f.start(std::move(deps), f.servicesDeps());
            ScopedTask run = engine.fixNow();
            QVERIFY(finish(run));
            QCOMPARE(f.restart->state().fixCalls, given ? 1 : 0);
            QCOMPARE(f.reselect->state().fixCalls, 0);
            QCOMPARE(f.history->log().size(), given ? 1 : 0);
        }
    }

    // A second request is neither queued nor merged: it ends at once, and the rule it named does
    // not run later.
    void fixWhileAnotherRunsIsDropped()
    {
        EngineFixture f;
        Engine &engine = f.start();
        // Keeps the fix suspended until release() is called, so the engine is certainly busy when
        // the second request comes.
        f.reselect->state().hold = true;
        ScopedTask first = engine.fix(f.reselect);
        QVERIFY(engine.isFixing());
        ScopedTask second = engine.fix(f.mic);
        // Ready straight away although the first fix is still held, so the caller of a dropped
        // request is not kept waiting.
        QVERIFY(second.isReady());
        QCOMPARE(f.mic->state().fixCalls, 0);
        QVERIFY(f.history->log().isEmpty());
        QCOMPARE(engine.fixCount(), 0);
        f.reselect->state().release();
        QVERIFY(finish(first));
        QVERIFY(!engine.isFixing());
        // One line, from the first fix; nothing of the second was kept for later.
        QCOMPARE(f.history->log().size(), 1);
    }

    void fixOutlivingTheEngineTouchesNothingOfIt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("asked") << "asked";
        QTest::newRow("Fix now") << "Fix now";
        QTest::newRow("from a notification") << "from a notification";
    }

    // The engine goes (the program quits) while a fix runs: the rule, the engine's alone, goes
    // with it (its fix then stops), and the engine's part after the fix never runs.
    void fixOutlivingTheEngineTouchesNothingOfIt()
    {
        QFETCH(QString, how);
        EngineFixture f;
        f.start();
        f.reselect->state().hold = true;
        // All three ways end in the same held rule: nothing is detected, so Fix now falls back to
        // re-select, which the other two name directly.
        ScopedTask fixing = how == QLatin1String("asked") ? f.engine->fix(f.reselect)
                            : how == QLatin1String("Fix now") ? f.engine->fixNow()
                                                              : Engine::fixById(f.engine.get(), f.reselect->id());
        QVERIFY(!fixing.isReady());
        QCOMPARE(f.reselect->state().fixCalls, 1);
        // Copied now because the rule's state disappears with the rule, and the test still has to
        // call this afterwards.
        const std::function<void()> release = f.reselect->state().release;
        // Gives up the fixture's own reference, so the engine holds the last one. The weak pointer
        // can then tell whether the suspended fix keeps the rule alive.
        const std::weak_ptr<TestRule> rule = std::exchange(f.reselect, nullptr);
        // The services were built on the engine, so they go before it.
        f.services.reset();
        f.engine.reset();
        QVERIFY(rule.expired());
        // Wakes a fix whose rule and engine are both gone. The task must still come to an end,
        // without a history line or usage event; the history and the recorder belong to the
        // fixture and so can still be read.
        release();
        QVERIFY(finish(fixing));
        QVERIFY(f.history->log().isEmpty());
        QVERIFY(f.usage.ofKind(QStringLiteral("fix")).isEmpty());
    }

    void outcomeDecidesLineCountAndEvent_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("fixed") << true;
        QTest::newRow("failed") << false;
    }

    void outcomeDecidesLineCountAndEvent()
    {
        QFETCH(bool, succeeds);
        EngineFixture f;
        // Stored before the engine is made, which takes its count from the store: a success gives
        // 7 + 1 = 8, a failure leaves 7 and sends no signal.
        f.settings.setInteger(SettingsKeys::fixCount, 7);
        Engine &engine = f.start();
        f.mic->state().outcome = succeeds ? FixOutcome::fixed(QStringLiteral("input switched to MacBook Mic"))
                                          : FixOutcome::failed(QStringLiteral("no built-in microphone"));
        QSignalSpy countSpy(&engine, &Engine::fixCountChanged);
        ScopedTask run = engine.fix(f.mic);
        QVERIFY(finish(run));
        QCOMPARE(f.history->log().first().text,
                 succeeds ? QStringLiteral("Bluetooth mic is lowering sound quality: OK - input switched to MacBook Mic")
                          : QStringLiteral("Bluetooth mic is lowering sound quality: Failed - no built-in microphone"));
        QCOMPARE(engine.fixCount(), succeeds ? 8 : 7);
        QCOMPARE(f.settings.integer(SettingsKeys::fixCount), succeeds ? 8 : 7);
        QCOMPARE(countSpy.size(), succeeds ? 1 : 0);
        // The usage event is sent for both outcomes, with the result as its last field; only the
        // count treats a failure as nothing.
        QCOMPARE(f.usage.ofKind(QStringLiteral("fix")), (QList<UsageEvent>{{QStringLiteral("fix"), QStringLiteral("mic-codec"), succeeds}}));
    }

    void issuesAtConstructionAreReportedButNotFixedOrAnnounced()
    {
        AudioFixture f;
        f.settings.setBool(SettingsKeys::autoFix, true);
        f.mic->state().detected = true;
        f.stuck->state().detected = true;
        f.reselect->state().detected = true; // manual: never asked
        Engine &engine = f.startListening();
        // Issues are listed in the order of the rules, not in the order they were set above.
        QCOMPARE(engine.issues(), (QStringList{QStringLiteral("mic-codec"), QStringLiteral("stuck-low-quality")}));
        QCOMPARE(f.usage.ofKind(QStringLiteral("issue")),
                 (QList<UsageEvent>{{QStringLiteral("issue"), QStringLiteral("mic-codec"), {}}, {QStringLiteral("issue"), QStringLiteral("stuck-low-quality"), {}}}));
        QCOMPARE(f.reselect->state().detectCalls, 0);

        engine.refresh(); // still present: no second event
        QCOMPARE(f.usage.ofKind(QStringLiteral("issue")).size(), 2);

        // An hour without a change brings no fix: what construction found is acted on only after
        // the next audio change, 5 s later.
        f.clock.advance(1h);
        QCOMPARE(f.mic->state().fixCalls, 0);
        f.change();
        f.clock.advance(5s);
        QTRY_COMPARE_WITH_TIMEOUT(f.mic->state().fixCalls, 1, calmport::test::eventBoundMs);
    }

    void freshStoreDefaults()
    {
        EngineFixture f;
        Engine &engine = f.start();
        // Comes after start(), since deviceDeps() reads the rules of the running engine.
        DeviceManager &devices = f.startDevices(f.deviceDeps());
        QVERIFY(engine.issues().isEmpty());
        QVERIFY(f.history->log().isEmpty());
        QCOMPARE(engine.fixCount(), 0);
        QVERIFY(devices.favorites().isEmpty());
        QVERIFY(!devices.blockBluetoothMic());
        QVERIFY(f.services->hotkey.isEnabled());
        QCOMPARE(f.services->hotkey.shortcut(), Shortcut::defaultShortcut());
        // The setting reads as a plain `true` while the shortcut in use is the default one.
        QCOMPARE(f.settings.object(SettingsKeys::hotkey), std::optional<QVariant>(true));
        QCOMPARE(f.usage.events.first().kind, QStringLiteral("launch"));
        QCOMPARE(f.usage.activeCalls, 1);
    }
};

// Runs without a GUI: the tests need the event loop but no windows. They build their own fixtures,
// so unlike tests on a shared server they do not depend on their order.
QTEST_GUILESS_MAIN(EngineDetectionTest)
#include "test_engine_detection.moc"
