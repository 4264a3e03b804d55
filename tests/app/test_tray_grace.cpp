/*
 * Checks the wait for a tray on a clock moved by hand, so that 8 s and even an hour pass at once.
 * Each case starts the wait, advances the clock and counts how often the window would have opened.
 */
#include "app/tray_grace.h"
#include "core/detach.h"

#include "support/manual_clock.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;

// A launch without a tray opens the main window only when none appears in time.
class TestTrayGrace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowOnlyWithoutATray_data()
    {
        QTest::addColumn<int>("trayAfterMs"); // -1: never
        QTest::addColumn<bool>("opened");
        QTest::newRow("tray at launch") << 0 << false;
        QTest::newRow("tray late, within the grace") << 5000 << false;
        QTest::newRow("no tray at all") << -1 << true;
    }

    void windowOnlyWithoutATray()
    {
        QFETCH(int, trayAfterMs);
        QFETCH(bool, opened);
        ManualClock clock;
        const QDateTime start = clock.now();
        QObject guard;
        int opens = 0;
        // The tray's presence follows from the same clock. For 5000 it is there by 7999 ms and
        // nothing opens; for -1 the first test keeps it absent, and opens goes from 0 to 1 at
        // exactly 8000 ms.
        detach(openUnlessTrayAppears(
            clock, 8s, [&] { return trayAfterMs >= 0 && start.msecsTo(clock.now()) >= trayAfterMs; }, [&] { ++opens; }, &guard));
        clock.advance(7999ms);
        QCOMPARE(opens, 0);
        clock.advance(1ms);
        QCOMPARE(opens, opened ? 1 : 0);
        // Much later the count is unchanged: the window opens once at most.
        clock.advance(1h);
        QCOMPARE(opens, opened ? 1 : 0);
    }

    void nothingOnceTheProgramIsGone()
    {
        ManualClock clock;
        int opens = 0;
        auto guard = std::make_unique<QObject>();
        detach(openUnlessTrayAppears(clock, 8s, [] { return false; }, [&] { ++opens; }, guard.get()));
        // The guard goes while the wait is still pending, so the deadline must pass without a
        // call.
        guard.reset();
        clock.advance(8s);
        QCOMPARE(opens, 0);
    }
};

QTEST_GUILESS_MAIN(TestTrayGrace)
#include "test_tray_grace.moc"
