// The fatal-signal handler leaves one report per crash, and the crash check finds it.
#include "support/https_test_server.h"
#include "support/test_bundle.h"

#include "engine/clock.h"
#include "engine/settings.h"
#include "telemetry/crash_reports.h"
#include "telemetry/telemetry.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace calmport;
using namespace calmport::test;

class CrashReportsTest : public QObject
{
    Q_OBJECT

    HttpsTestServer server;

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.start()); }

    void defaultFolderFollowsXdgState()
    {
        qputenv("XDG_STATE_HOME", "/somewhere/state");
        QCOMPARE(CrashReports::defaultFolder(), QStringLiteral("/somewhere/state/calmport/crash-reports"));
        qputenv("XDG_STATE_HOME", "relative/is/ignored");
        QCOMPARE(CrashReports::defaultFolder(), QDir::homePath() + QStringLiteral("/.local/state/calmport/crash-reports"));
    }

    void crashLeavesOneReport_data()
    {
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
        const QString folder = dir.path() + QStringLiteral("/state/calmport/crash-reports");

        // A check before the crash sets the mark; the one after finds the new report.
        QVERIFY(writeBundle(dir.path() + QStringLiteral("/Applications/Calmport"), bundleInfo(QStringLiteral("1.4"))));
        Settings settings;
        Telemetry telemetry(settings, Clock::system(), Bundle(dir.path() + QStringLiteral("/Applications/Calmport")), server.webHost(), folder);
        telemetry.reportNewCrashes();

        QProcess child;
        child.start(qEnvironmentVariable("CALMPORT_CRASH_CHILD"), {folder, name});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), signal); // died of the same signal

        const QFileInfoList reports = QDir(folder).entryInfoList(QDir::Files);
        QCOMPARE(reports.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^Calmport-\\d{4}-\\d{2}-\\d{2}-\\d{6}\\.crash$")).match(reports[0].fileName()).hasMatch());
        QFile report(reports[0].filePath());
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray text = report.readAll();
        QVERIFY2(text.startsWith("Calmport 1.4 crash report\n"), text.constData());
        QVERIFY2(text.contains("signal: " + QByteArray::number(signal) + " (" + name.toLatin1() + ")\n"), text.constData());
        QVERIFY2(text.contains("\ntime: "), text.constData());
        const QByteArray backtrace = text.mid(text.indexOf("backtrace:\n") + 11);
        QVERIFY2(text.contains("backtrace:\n") && backtrace.count('\n') >= 2, text.constData());

        const qsizetype before = server.requests(QStringLiteral("POST"), QStringLiteral("/api/event")).size();
        telemetry.reportNewCrashes();
        QTRY_COMPARE(server.requests(QStringLiteral("POST"), QStringLiteral("/api/event")).size(), before + 1);
        const auto event = QJsonDocument::fromJson(server.requests(QStringLiteral("POST"), QStringLiteral("/api/event")).constLast().body).object();
        QCOMPARE(event.value(QStringLiteral("kind")).toString(), QStringLiteral("crash"));
    }
};

QTEST_GUILESS_MAIN(CrashReportsTest)
#include "test_crash_reports.moc"
