// Usage events against a local HTTPS server: bodies, the switch, the daily event and the crash check.
#include "support/https_test_server.h"
#include "support/manual_clock.h"
#include "support/test_bundle.h"

#include "core/settings.h"
#include "core/settings_keys.h"
#include "telemetry/telemetry.h"
#include "support/event_bound.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;

// init() gives every test and data row a new folder, clock and settings, while the server and its
// list of requests last for the whole run. Tests therefore look at requests through events() and
// kinds(), which skip what came before.
class TelemetryTest : public QObject
{
    Q_OBJECT

    HttpsTestServer server;
    // Replaced by init() before each test. The Telemetry objects handed the clock and settings are
    // locals of the tests, so they are gone before that happens.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<Settings> settings;
    QString crashFolder;
    qsizetype seen = 0; // events before this test

    // The folder is taken below the temporary one. Where the bundle lies decides whether it counts
    // as installed: the default does, /Downloads/Calmport does not.
    std::unique_ptr<Telemetry> telemetry(const QString &bundleFolder = QStringLiteral("/Applications/Calmport"))
    {
        return std::make_unique<Telemetry>(*settings, *clock, Bundle(dir->path() + bundleFolder), server.webHost(), crashFolder);
    }

    QList<QJsonObject> events() const
    {
        // Starts at `seen`: with 7 earlier requests, the first event of this test is the one at
        // index 7. A body that isn't a JSON object still adds an empty entry, so it can't slip
        // past a check of the count.
        QList<QJsonObject> result;
        const auto requests = server.requests(QStringLiteral("POST"), QStringLiteral("/api/event"));
        for (qsizetype i = seen; i < requests.size(); ++i)
            result.append(QJsonDocument::fromJson(requests[i].body).object());
        return result;
    }

    QStringList kinds() const
    {
        // In the order of arrival, which need not be the order of sending.
        QStringList result;
        for (const QJsonObject &event : events())
            result.append(event.value(QStringLiteral("kind")).toString());
        return result;
    }

    // Events are fire-and-forget and may arrive in any order: an event sent last and seen
    // arriving shows that earlier ones had their chance, so checks for "nothing" wait for it.
    void sendBarrier(Telemetry &usage)
    {
        // A test may call this more than once, so it waits for one barrier more than before. A
        // failed wait leaves only this helper; the calling test runs on, already marked as failed.
        const qsizetype barriers = kinds().count(QStringLiteral("barrier"));
        // Without the switch on, the barrier would be held back as well. It stays on afterwards,
        // so a test of the off state has to do its sending before this call.
        settings->setBool(SettingsKeys::telemetryEnabled, true);
        usage.send(QStringLiteral("barrier"));
        QTRY_COMPARE_WITH_TIMEOUT(kinds().count(QStringLiteral("barrier")), barriers + 1, calmport::test::eventBoundMs);
    }

    // The modification time given here is what makes a report new or old to the crash check. The
    // tests choose it from the manual clock, not from the time of writing.
    void writeReport(const QString &name, const QDateTime &modified)
    {
        QFile report(crashFolder + QLatin1Char('/') + name);
        QVERIFY(report.open(QIODevice::WriteOnly));
        report.write("signal: 11\n");
        QVERIFY(report.flush()); // a later write would move the time again
        QVERIFY(report.setFileTime(modified, QFileDevice::FileModificationTime));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.start()); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        clock = std::make_unique<ManualClock>();
        settings = std::make_unique<Settings>();
        crashFolder = dir->path() + QStringLiteral("/crash-reports");
        QVERIFY(QDir().mkpath(crashFolder));
        QJsonObject info = bundleInfo(QStringLiteral("1.4"));
        // A text, since a number in this place is treated as missing (see
        // missingBundleVersionsAreEmptyTexts).
        info.insert(QStringLiteral("CFBundleVersion"), QStringLiteral("140"));
        QVERIFY(writeBundle(dir->path() + QStringLiteral("/Applications/Calmport"), info));
        // The same bundle in a second place, so that a difference in behavior can only come from
        // the location.
        QVERIFY(writeBundle(dir->path() + QStringLiteral("/Downloads/Calmport"), info));
        // Read last, so that requests which came in during the setup still belong to the past.
        seen = server.requests(QStringLiteral("POST"), QStringLiteral("/api/event")).size();
    }

    void body_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name"); // "-" for none
        QTest::addColumn<int>("ok");       // -1 for none
        // The rows cover an event with neither extra member, with a name only, and with both for
        // each value of `ok`.
        QTest::newRow("launch") << "launch" << "-" << -1;
        QTest::newRow("issue") << "issue" << "stuck-low-quality" << -1;
        QTest::newRow("fix that worked") << "fix" << "mic-codec" << 1;
        QTest::newRow("refused disconnect") << "connect" << "disconnect" << 0;
    }
    void body()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(int, ok);
        auto usage = telemetry();
        // The markers of the table become absent values: "-" gives no name and -1 no result, while
        // 0 becomes false and 1 true.
        usage->send(kind, name == QStringLiteral("-") ? std::nullopt : std::optional(name), ok < 0 ? std::nullopt : std::optional(ok == 1));
        QTRY_COMPARE_WITH_TIMEOUT(events().size(), 1, calmport::test::eventBoundMs);

        const auto request = server.requests(QStringLiteral("POST"), QStringLiteral("/api/event")).constLast();
        QCOMPARE(request.contentType, QStringLiteral("application/json"));
        const QJsonObject event = events().constFirst();
        // The five members that belong to each event. The whole list is compared, so an unexpected
        // extra member fails as much as a missing one.
        QStringList members{QStringLiteral("build"), QStringLiteral("install"), QStringLiteral("kind"), QStringLiteral("os"), QStringLiteral("version")};
        if (name != QStringLiteral("-"))
            members.append(QStringLiteral("name"));
        if (ok >= 0)
            members.append(QStringLiteral("ok"));
        // keys() returns the names sorted, so the expected list must be too: the "fix" row gives
        // build, install, kind, name, ok, os, version.
        members.sort();
        QCOMPARE(event.keys(), members);
        // Comparing JSON values and not their texts checks the type too: a number in place of a
        // text would fail.
        QCOMPARE(event.value(QStringLiteral("kind")), QJsonValue(kind));
        QCOMPARE(event.value(QStringLiteral("version")), QJsonValue(QStringLiteral("1.4")));
        QCOMPARE(event.value(QStringLiteral("build")), QJsonValue(QStringLiteral("140")));
        QCOMPARE(event.value(QStringLiteral("os")), QJsonValue(Telemetry::systemVersion()));
        // The line before compares with the same function that fills the event, so the shape of
        // three numbers is checked separately.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(event.value(QStringLiteral("os")).toString()).hasMatch());
        // Sending has stored the ID by now, so the optional holds a value.
        QCOMPARE(event.value(QStringLiteral("install")), QJsonValue(*settings->string(SettingsKeys::installID)));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")).match(event.value(QStringLiteral("install")).toString()).hasMatch());
        if (name != QStringLiteral("-"))
            QCOMPARE(event.value(QStringLiteral("name")), QJsonValue(name));
        if (ok >= 0)
            QCOMPARE(event.value(QStringLiteral("ok")), QJsonValue(ok == 1)); // a JSON boolean, not text
    }

    void installIDIsMadeOnceAndKept()
    {
        auto usage = telemetry();
        QVERIFY(!settings->string(SettingsKeys::installID));
        usage->send(QStringLiteral("launch"));
        // Read directly after send() without waiting for the server: the ID has to be stored by
        // the time send() returns.
        const auto made = settings->string(SettingsKeys::installID);
        QVERIFY(made);
        // The second event comes from a pool thread and must find the stored ID, not make another.
        // Waiting for the end keeps the captured reference valid.
        QtConcurrent::run([&usage] { usage->send(QStringLiteral("crash")); }).waitForFinished();
        // The two events may arrive in either order, which doesn't matter since both must carry
        // the same ID.
        QTRY_COMPARE_WITH_TIMEOUT(events().size(), 2, calmport::test::eventBoundMs);
        QCOMPARE(events()[0].value(QStringLiteral("install")).toString(), *made);
        QCOMPARE(events()[1].value(QStringLiteral("install")).toString(), *made);
        QCOMPARE(settings->string(SettingsKeys::installID), made);
    }

    void missingBundleVersionsAreEmptyTexts()
    {
        // This bundle has no version at all and a build number that is not text.
        QVERIFY(writeBundle(dir->path() + QStringLiteral("/Other/Applications/Calmport"), QJsonObject{{QStringLiteral("CFBundleVersion"), 7}}));
        auto usage = telemetry(QStringLiteral("/Other/Applications/Calmport"));
        usage->send(QStringLiteral("launch"));
        QTRY_COMPARE_WITH_TIMEOUT(events().size(), 1, calmport::test::eventBoundMs);
        // An absent member would not equal an empty text, so this also shows that the member is
        // still sent.
        QCOMPARE(events()[0].value(QStringLiteral("version")), QJsonValue(QString()));
        QCOMPARE(events()[0].value(QStringLiteral("build")), QJsonValue(QString()));
    }

    void enabledUnlessStoredFalse_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: absent
        QTest::addColumn<bool>("sent");
        QTest::newRow("absent") << QVariant() << true;
        QTest::newRow("true") << QVariant(true) << true;
        // Only a stored boolean false switches sending off; the text "false" leaves it on.
        QTest::newRow("not a boolean") << QVariant(QStringLiteral("false")) << true;
        QTest::newRow("false") << QVariant(false) << false;
    }
    void enabledUnlessStoredFalse()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, sent);
        // The invalid value stands for absent and is never stored, so the setting really is
        // missing in that row.
        if (stored.isValid())
            settings->setObject(SettingsKeys::telemetryEnabled, stored);
        auto usage = telemetry();
        usage->send(QStringLiteral("launch"));
        // An arrival can simply be waited for. For the row that sends nothing, only the later
        // barrier shows that the wait was long enough.
        if (sent) {
            QTRY_VERIFY_WITH_TIMEOUT(kinds().contains(QStringLiteral("launch")), calmport::test::eventBoundMs);
            return;
        }
        sendBarrier(*usage);
        QVERIFY(!kinds().contains(QStringLiteral("launch")));
    }

    void switchedOffStillAdvancesTheMarks()
    {
        settings->setBool(SettingsKeys::telemetryEnabled, false);
        auto usage = telemetry();
        // Sets the first mark; without one, the later check would report nothing even when
        // switched on.
        usage->reportNewCrashes();
        const QDateTime firstCheck = clock->now();
        clock->advance(1h);
        // Dated 59 minutes after the first mark and one minute before the next check, so it would
        // be reported if the switch were on.
        writeReport(QStringLiteral("Calmport-while-off.crash"), clock->now().addSecs(-60));
        usage->sendActiveOncePerDay();
        usage->reportNewCrashes();

        QCOMPARE(settings->string(SettingsKeys::telemetryActiveDay), clock->now().toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd")));
        QCOMPARE(settings->object(SettingsKeys::telemetryCrashCheck), std::optional(QVariant(clock->now())));
        // The clock has moved, so the mark equal to the present time comes from the second check
        // and not from the first.
        QVERIFY(firstCheck < clock->now());
        sendBarrier(*usage);
        QCOMPARE(kinds(), QStringList{QStringLiteral("barrier")});
        // The crash that happened while off is never reported later.
        usage->reportNewCrashes();
        // The mark now stands at one hour and the report at 59 minutes, so switching on again
        // doesn't bring it back.
        sendBarrier(*usage);
        QCOMPARE(kinds(), (QStringList{QStringLiteral("barrier"), QStringLiteral("barrier")}));
    }

    void notInstalledSendsNothingAndMakesNoInstallID()
    {
        auto usage = telemetry(QStringLiteral("/Downloads/Calmport"));
        usage->send(QStringLiteral("launch"));
        usage->sendActiveOncePerDay();
        usage->send(QStringLiteral("fix"), QStringLiteral("mic-codec"), true);
        // Asks for the raw object, so a stored value of another type would be noticed too.
        QVERIFY(!settings->object(SettingsKeys::installID));
        QVERIFY(settings->string(SettingsKeys::telemetryActiveDay)); // the day counts as handled

        // The barrier needs an installed copy, as the first object sends nothing. Both use the
        // same settings and server.
        auto installed = telemetry();
        sendBarrier(*installed);
        QCOMPARE(kinds(), QStringList{QStringLiteral("barrier")});
    }

    void activeOncePerLocalDay()
    {
        auto usage = telemetry();
        usage->sendActiveOncePerDay();
        // Same day, so this call must send nothing.
        usage->sendActiveOncePerDay();
        const QDateTime local = clock->now().toLocalTime();
        const QDateTime justAfterMidnight(local.date().addDays(1), QTime(0, 0, 1)); // local time
        // Moves to one second past the next local midnight: from 10:00 that is usually 14 hours
        // and a second. Measuring between moments stays right when the clocks change that night.
        clock->advance(std::chrono::milliseconds(clock->now().msecsTo(justAfterMidnight)));
        usage->sendActiveOncePerDay();
        // First both expected events arrive, then the barrier shows that no third one was under
        // way.
        QTRY_COMPARE_WITH_TIMEOUT(kinds().count(QStringLiteral("active")), 2, calmport::test::eventBoundMs);
        sendBarrier(*usage);
        QCOMPARE(kinds().count(QStringLiteral("active")), 2);
        QCOMPARE(settings->string(SettingsKeys::telemetryActiveDay), justAfterMidnight.date().toString(QStringLiteral("yyyy-MM-dd")));
    }

    void firstCrashCheckOnlySetsTheMark()
    {
        // Three reports about an hour old. With no mark yet, they must not be sent as new.
        for (int i = 0; i < 3; ++i)
            writeReport(QStringLiteral("Calmport-old-%1.crash").arg(i), clock->now().addSecs(-3600 + i));
        auto usage = telemetry();
        usage->reportNewCrashes();
        QCOMPARE(settings->object(SettingsKeys::telemetryCrashCheck), std::optional(QVariant(clock->now())));
        sendBarrier(*usage);
        QCOMPARE(kinds(), QStringList{QStringLiteral("barrier")});
    }

    void newCrashReports_data()
    {
        QTest::addColumn<int>("newReports");
        QTest::addColumn<int>("events");
        // One check sends at most five crash events, however many reports are new.
        QTest::newRow("seven new reports") << 7 << 5;
        QTest::newRow("two new reports") << 2 << 2;
    }
    void newCrashReports()
    {
        QFETCH(int, newReports);
        // This local name hides the method events(), so the test counts through kinds().
        QFETCH(int, events);
        auto usage = telemetry();
        usage->reportNewCrashes();
        const QDateTime mark = clock->now();
        // Two hours on, the new reports at one to seven minutes after the mark all lie before the
        // next check.
        clock->advance(2h);
        for (int i = 0; i < newReports; ++i)
            writeReport(QStringLiteral("Calmport-2026-03-14-1%1.crash").arg(i), mark.addSecs(60 * (i + 1)));
        // Not newer than the last check, or not this program's.
        writeReport(QStringLiteral("Calmport-at-the-mark.crash"), mark);
        writeReport(QStringLiteral("Calmport-before.crash"), mark.addSecs(-60));
        // The last two are new by time and are left out by name alone; the match minds upper and
        // lower case. A wrongly counted extra shows in the row with two reports, since the limit
        // of five hides it in the other.
        writeReport(QStringLiteral("Othertool-2026-03-14.crash"), mark.addSecs(60));
        writeReport(QStringLiteral("calmport-lower-case.crash"), mark.addSecs(60));

        // As the engine runs it: off the main thread.
        QtConcurrent::run([&usage] { usage->reportNewCrashes(); }).waitForFinished();
        QTRY_COMPARE_WITH_TIMEOUT(kinds().count(QStringLiteral("crash")), events, calmport::test::eventBoundMs);
        sendBarrier(*usage);
        QCOMPARE(kinds().count(QStringLiteral("crash")), events);
        // The barrier is the one event more, so nothing of another kind was sent either.
        QCOMPARE(kinds().size(), events + 1);
    }

    void systemVersion_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("version");
        // Only the leading numbers are kept and a missing third one becomes 0: "6.9-rc3" gives
        // 6.9.0.
        QTest::newRow("distribution kernel") << "6.1.0-18-amd64" << "6.1.0";
        QTest::newRow("custom suffix") << "6.18.44-fc-v1607" << "6.18.44";
        QTest::newRow("two numbers") << "5.10" << "5.10.0";
        QTest::newRow("plus suffix") << "4.19.0+" << "4.19.0";
        QTest::newRow("release candidate") << "6.9-rc3" << "6.9.0";
        QTest::newRow("unreadable") << "" << "0.0.0";
    }
    void systemVersion()
    {
        QFETCH(QString, release);
        QFETCH(QString, version);
        // This overload works on the given text, so the result doesn't depend on the kernel the
        // test runs on.
        QCOMPARE(Telemetry::systemVersion(release), version);
    }
};

QTEST_GUILESS_MAIN(TelemetryTest)
#include "test_telemetry.moc"
