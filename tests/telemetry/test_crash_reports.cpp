// The fatal-signal handler leaves one report per crash, and the crash check finds it.
#include "support/https_test_server.h"
#include "support/test_bundle.h"

#include "core/clock.h"
#include "core/settings.h"
#include "telemetry/crash_reports.h"
#include "telemetry/telemetry.h"
#include "support/event_bound.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

using namespace calmport;
using namespace calmport::test;

namespace {

// A whole report: a backtrace of a few frames and the closing line.
bool complete(const QByteArray &report)
{
    // The header is 11 characters with its line break, so counting starts behind it. The closing
    // line counts too: "a\nb\nend\n" has three breaks and passes with two frames. A report cut
    // short fails on its ending.
    const qsizetype start = report.indexOf("backtrace:\n");
    return start >= 0 && report.mid(start + 11).count('\n') >= 3 && report.endsWith("\nend\n");
}

// A file that can't be opened reads as empty, which complete() then refuses, so callers need no
// check of their own.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A fatal signal ends the process it hits, so each crash happens in a child program named by
// CALMPORT_CRASH_CHILD. The child gets the report folder and the kind of crash as arguments, and
// the test reads what it left behind.
class CrashReportsTest : public QObject
{
    Q_OBJECT

    HttpsTestServer server;

    // Returns the signal that killed the child, which QProcess gives as the exit code after a
    // crash. A child that didn't start, ran past 30 seconds or ended normally gives -1, which
    // equals no signal.
    static int crash(const QString &folder, const QString &how)
    {
        QProcess child;
        child.start(qEnvironmentVariable("CALMPORT_CRASH_CHILD"), {folder, how});
        if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::CrashExit)
            return -1;
        return child.exitCode();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.start()); }

    void defaultFolderFollowsXdgState()
    {
        qputenv("XDG_STATE_HOME", "/somewhere/state");
        QCOMPARE(CrashReports::defaultFolder(), QStringLiteral("/somewhere/state/calmport/crash-reports"));
        // The XDG rules allow absolute paths only, so a relative one falls back to the home
        // folder. The variable keeps this value for the rest of the run; the tests below pass
        // their own folder.
        qputenv("XDG_STATE_HOME", "relative/is/ignored");
        QCOMPARE(CrashReports::defaultFolder(), QDir::homePath() + QStringLiteral("/.local/state/calmport/crash-reports"));
    }

    void crashLeavesOneReport_data()
    {
        // The name goes to the child as its order and must come back in the report; the number
        // must come back both there and as the exit code.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGSEGV") << "SIGSEGV" << SIGSEGV;
        QTest::newRow("SIGABRT") << "SIGABRT" << SIGABRT;
        QTest::newRow("SIGBUS") << "SIGBUS" << SIGBUS;
        QTest::newRow("SIGFPE") << "SIGFPE" << SIGFPE;
        QTest::newRow("SIGILL") << "SIGILL" << SIGILL;
    }
    void crashLeavesOneReport()
    {
        QFETCH(QString, name);
        QFETCH(int, signal);
        QTemporaryDir dir;
        // The test makes none of these nested folders itself, so the report can only appear if the
        // code under test creates them.
        const QString folder = dir.path() + QStringLiteral("/state/calmport/crash-reports");

        // A check before the crash sets the mark; the one after finds the new report.
        QVERIFY(writeBundle(dir.path() + QStringLiteral("/Applications/Calmport"), bundleInfo(QStringLiteral("1.4"))));
        Settings settings;
        // Telemetry watches the same folder that the child is given below.
        Telemetry telemetry(settings, Clock::system(), Bundle(dir.path() + QStringLiteral("/Applications/Calmport")), server.webHost(), folder);
        telemetry.reportNewCrashes();
        // Taken after the check, so a crash later than this moment is also later than the mark the
        // check has set.
        const QDateTime checked = QDateTime::currentDateTimeUtc();

        QProcess child;
        child.start(qEnvironmentVariable("CALMPORT_CRASH_CHILD"), {folder, name});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), signal); // died of the same signal

        // No name filter here: a second file of whatever name, such as a leftover partial one,
        // would break the count of one.
        const QFileInfoList reports = QDir(folder).entryInfoList(QDir::Files);
        QCOMPARE(reports.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^Calmport-\\d{4}-\\d{2}-\\d{2}-\\d{6}\\.crash$")).match(reports[0].fileName()).hasMatch());
        QFile report(reports[0].filePath());
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray text = report.readAll();
        QVERIFY2(text.startsWith("Calmport 1.4 crash report\n"), text.constData());
        QVERIFY2(text.contains("signal: " + QByteArray::number(signal) + " (" + name.toLatin1() + ")\n"), text.constData());
        QVERIFY2(complete(text), text.constData());
        // The file is dated with the moment the report names, to the millisecond, by the clock
        // that dated the check: the file system's own stamp may fall a tick behind it.
        const QRegularExpressionMatch time = QRegularExpression(QStringLiteral("\ntime: (\\S+)\n")).match(QString::fromLatin1(text));
        QVERIFY2(time.hasMatch(), text.constData());
        const QDateTime crashed = QDateTime::fromString(time.captured(1), Qt::ISODateWithMs);
        QVERIFY2(crashed > checked, qPrintable(time.captured(1)));
        // QFileInfo gives no nanoseconds, so the time is read with stat() itself.
        struct stat status{};
        QCOMPARE(::stat(QFile::encodeName(reports[0].filePath()).constData(), &status), 0);
        // Seconds and nanoseconds are joined to milliseconds: 5 s and 250,000,000 ns make 5250.
        QCOMPARE(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000, crashed.toMSecsSinceEpoch());
        // No remainder below the millisecond shows that the time was set from the report's own
        // value; a stamp by the file system would usually carry finer digits.
        QCOMPARE(status.st_mtim.tv_nsec % 1'000'000, 0);

        // The server lives through all rows and keeps their requests, so only the growth by one
        // counts, not the total.
        const qsizetype before = server.requests(QStringLiteral("POST"), QStringLiteral("/api/event")).size();
        telemetry.reportNewCrashes();
        QTRY_COMPARE_WITH_TIMEOUT(server.requests(QStringLiteral("POST"), QStringLiteral("/api/event")).size(), before + 1, calmport::test::eventBoundMs);
        // The newest request is the one just waited for.
        const auto event = QJsonDocument::fromJson(server.requests(QStringLiteral("POST"), QStringLiteral("/api/event")).constLast().body).object();
        QCOMPARE(event.value(QStringLiteral("kind")).toString(), QStringLiteral("crash"));
    }

    // Threads other than the main one: a stack overflow there needs the thread's own signal
    // stack; two threads crashing at once give one whole report, not a torn one.
    void workerThreadCrashes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("rounds");
        // One round is enough for the overflow. Whether two threads collide depends on timing, so
        // that case is repeated eight times.
        QTest::newRow("stack overflow on a worker") << "overflow-on-worker" << 1;
        QTest::newRow("two threads at once") << "two-threads" << 8;
    }
    void workerThreadCrashes()
    {
        QFETCH(QString, how);
        QFETCH(int, rounds);
        for (int round = 0; round < rounds; ++round) {
            // A new folder each round keeps the count of one report true for that round alone.
            QTemporaryDir dir;
            QCOMPARE(crash(dir.path(), how), SIGSEGV);
            const QFileInfoList reports = QDir(dir.path()).entryInfoList(QDir::Files);
            QCOMPARE(reports.size(), 1);
            const QByteArray text = contents(reports[0].filePath());
            QVERIFY2(text.contains("signal: 11 (SIGSEGV)\n"), text.constData());
            QVERIFY2(complete(text), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(QString::fromUtf8(text))));
        }
    }

    void keepsTheTwentyNewestReports()
    {
        QTemporaryDir dir;
        // Thirty days back keeps all the old files older than the report the child is about to
        // write.
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
        QStringList written;
        for (int i = 0; i < 25; ++i) {
            // Two digits with a leading zero, as in Calmport-old-07.crash, and a minute between
            // files: order by name and order by time agree.
            const QString path = dir.filePath(QStringLiteral("Calmport-old-%1.crash").arg(i, 2, 10, QLatin1Char('0')));
            QFile report(path);
            QVERIFY(report.open(QIODevice::WriteOnly));
            report.write("old\n");
            QVERIFY(report.flush()); // a later write would move the time again
            QVERIFY(report.setFileTime(start.addSecs(i * 60), QFileDevice::FileModificationTime));
            written.append(QFileInfo(path).fileName());
        }
        // Its time is the present, so if it took one of the twenty places, only 19 crash reports
        // would be left below. It has to survive the clearing as well.
        QFile other(dir.filePath(QStringLiteral("notes.txt")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();

        QCOMPARE(crash(dir.path(), QStringLiteral("SIGSEGV")), SIGSEGV);
        const QStringList reports = QDir(dir.path()).entryList({QStringLiteral("Calmport-*.crash")}, QDir::Files);
        // The new report and the 19 newest old ones.
        QCOMPARE(reports.size(), 20);
        // 25 old reports and the new one make 26, so the six oldest, 0 to 5, must go and 6 to 24
        // must stay.
        for (int i = 0; i < written.size(); ++i)
            QCOMPARE(reports.contains(written[i]), i >= 6);
        QVERIFY(QFile::exists(other.fileName()));
    }
};

// No window is needed, but the core application is: QTRY waits run its event loop while requests
// arrive.
QTEST_GUILESS_MAIN(CrashReportsTest)
#include "test_crash_reports.moc"
