/*
 * Checks the line that HistoryLog writes for a fix's outcome. Each row goes through unlessLost,
 * which may turn a success into a failure, and then through record, which puts the subject and the
 * OK or Failed mark before the text. The returned line has to be the one stored, dated by the
 * clock handed to the log.
 */
#include "core/history_log.h"
#include "core/settings.h"
#include "support/manual_clock.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace Qt::StringLiterals;

class HistoryLogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesAnOutcomeWithItsPrefix_data()
    {
        QTest::addColumn<FixOutcome>("outcome");
        QTest::addColumn<QString>("about");
        QTest::addColumn<QString>("lost"); // devices that did not stay connected
        QTest::addColumn<QString>("line");
        const FixOutcome connected = FixOutcome::fixed(u"Earbuds connected"_s);
        QTest::newRow("a success") << connected << QString() << QString() << u"OK - Earbuds connected"_s;
        QTest::newRow("a failure") << FixOutcome::failed(u"could not connect Earbuds (switched off or out of range)"_s) << QString() << QString()
                                   << u"Failed - could not connect Earbuds (switched off or out of range)"_s;
        QTest::newRow("a fix's success") << FixOutcome::fixed(u"restarted"_s) << u"Restart Bluetooth"_s << QString() << u"Restart Bluetooth: OK - restarted"_s;
        QTest::newRow("a fix's failure") << FixOutcome::failed(u"no built-in microphone"_s) << u"Bluetooth mic is lowering sound quality"_s << QString()
                                         << u"Bluetooth mic is lowering sound quality: Failed - no built-in microphone"_s;
        // With "Speaker" lost, "Earbuds connected" becomes a failure: its text stays, and ", but
        // Speaker did not stay connected" is joined on.
        QTest::newRow("a success that lost a device") << connected << QString() << u"Speaker"_s
                                                      << u"Failed - Earbuds connected, but Speaker did not stay connected"_s;
        QTest::newRow("a fix that lost devices") << FixOutcome::fixed(u"restarted"_s) << u"Restart Bluetooth"_s << u"Speaker, Watch"_s
                                                 << u"Restart Bluetooth: Failed - restarted, but Speaker, Watch did not stay connected"_s;
        // An outcome that already failed passes through unlessLost unchanged, so its own reason is
        // not buried under the lost device.
        QTest::newRow("a failure loses nothing more") << FixOutcome::failed(u"could not reconnect Earbuds"_s) << QString() << u"Speaker"_s
                                                      << u"Failed - could not reconnect Earbuds"_s;
    }

    void writesAnOutcomeWithItsPrefix()
    {
        QFETCH(FixOutcome, outcome);
        QFETCH(QString, about);
        QFETCH(QString, lost);
        QFETCH(QString, line);
        Settings settings;
        ManualClock clock;
        HistoryLog history(settings, clock);
        // An empty lost list leaves the outcome as it was, and an empty subject drops the
        // "subject: " prefix altogether.
        QCOMPARE(history.record(outcome.unlessLost(lost), about), line);
        QCOMPARE(history.log().size(), 1);
        QCOMPARE(history.log().constFirst().text, line);
        // The manual clock stands still between the record and this line, so the dates can be
        // compared for equality.
        QCOMPARE(history.log().constFirst().date, clock.now());
    }
};

QTEST_GUILESS_MAIN(HistoryLogTest)
#include "test_history_log.moc"
