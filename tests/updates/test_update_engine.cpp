// The update button's work over the real updater and a local feed, wired to the engine's history.
#include "engine/engine_fixture.h"
#include "support/https_test_server.h"
#include "support/test_bundle.h"
#include "support/test_support.h"

#include "updates/file_tree.h"
#include "updates/updater.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;

// Runs whole updates, from the feed check to the relaunched copy, against a local HTTPS server and
// a bundle in a temporary folder. Before each test a 1.0 bundle is written and the feed announces
// 2.0, but the archive itself is served only once a test puts it there. startEngine then joins a
// real Updater to the engine fixture; tests wait for the update to show up, call install, and read
// the outcome from the history log, the usage events, the quit counter and the files on disk. The
// server is shared by all tests, the rest is rebuilt or reset for each one.
class UpdateEngineTest : public QObject
{
    Q_OBJECT

    HttpsTestServer server;
    std::unique_ptr<QTemporaryDir> dir;
    QString bundlePath;
    QByteArray archive;
    // Counts calls of the updater's quit hook, which here replaces leaving the program, so the
    // test process lives on.
    int quits = 0;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<EngineFixture> fixture;

    const QString archivePath = QStringLiteral("/Calmport-2.0.tar.gz");

    // The engine and its services, the update checks over the real updater.
    Updates &startEngine(UpdaterOptions options = {})
    {
        // Work files go into the test's own folder, where quitDuringInstallation can see whether
        // any were left behind.
        options.workRoot = dir->path();
        options.quit = [this] { ++quits; };
        // Built before the fixture, whose services get only a raw pointer to it. Options are taken
        // by value, so a hook set by the caller, such as exchange, is kept.
        updater = std::make_unique<Updater>(Bundle(bundlePath), server.webHost(), options);
        fixture = std::make_unique<EngineFixture>();
        fixture->start(fixture->deps(), fixture->servicesDeps(updater.get()));
        return fixture->services->updates;
    }

    // The server outlives the single test, so callers compare with a count taken earlier instead
    // of with zero.
    qsizetype downloads() const { return server.requests(QStringLiteral("GET"), archivePath).size(); }

    // Newest entry first: a retry that succeeds stands before the failure it followed. Tests poll
    // value(0), which gives an empty string while the log is still empty.
    QStringList logTexts() const
    {
        QStringList texts;
        for (const LogEntry &entry : fixture->history->log())
            texts.append(entry.text);
        return texts;
    }

    // Lets the half-second pause run out, then waits for the new copy to start.
    void verifyRelaunched()
    {
        // The quit has to wait for the pause, and the fixture's clock moves only when told to. The
        // new copy is a separate process, so its marker file is awaited in real time.
        QCOMPARE(quits, 0);
        fixture->clock.advance(500ms);
        QCOMPARE(quits, 1);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bundlePath + QStringLiteral("/started")), calmport::test::eventBoundMs);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.start()); }

    void init()
    {
        quits = 0;
        dir = std::make_unique<QTemporaryDir>();
        bundlePath = dir->path() + QStringLiteral("/Applications/Calmport");
        QVERIFY(writeBundle(bundlePath, bundleInfo(QStringLiteral("1.0"))));
        // The 2.0 program is a script that creates "started" one folder above its own, in the
        // bundle's root. The file therefore proves that the new copy ran, not merely that it was
        // unpacked.
        archive = makeArchive(bundleEntries(QStringLiteral("Calmport"), bundleInfo(QStringLiteral("2.0")),
                                            QStringLiteral("#!/bin/sh\ntouch \"$(dirname \"$0\")/../started\"\n")));
        QVERIFY(!archive.isEmpty());
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
        server.put(QStringLiteral("/version.json"), "{\"version\": \"2.0\", \"url\": \"" + server.url(archivePath).toEncoded() + "\", \"sha256\": \"" + digest.toLatin1() + "\"}");
        // Takes away an archive left by an earlier test. A test that wants the download to succeed
        // puts it back.
        server.remove(archivePath);
    }

    void cleanup()
    {
        // Pooled work ends first, then the fixture goes before the updater its services point to.
        QThreadPool::globalInstance()->waitForDone();
        fixture.reset();
        updater.reset();
    }

    void pressingTwiceInstallsOnce()
    {
        server.put(archivePath, archive);
        Updates &updates = startEngine();
        QTRY_VERIFY_WITH_TIMEOUT(updates.availableUpdate().has_value(), calmport::test::eventBoundMs);
        const qsizetype before = downloads();

        ScopedTask first = updates.install();
        ScopedTask second = updates.install();
        // The second press is done at once because an installation is already running; the first
        // goes on alone, hence the single download, log line and usage event below.
        QVERIFY(second.isReady());
        QVERIFY(updates.isUpdating());

        QTRY_COMPARE_WITH_TIMEOUT(logTexts().value(0), QStringLiteral("Updated to 2.0"), calmport::test::eventBoundMs);
        verifyRelaunched();
        QVERIFY(finish(first));
        QCOMPARE(downloads(), before + 1);
        QCOMPARE(logTexts(), QStringList{QStringLiteral("Updated to 2.0")});
        QCOMPARE(fixture->usage.ofKind(QStringLiteral("update")), (QList<UsageEvent>{{QStringLiteral("update"), QStringLiteral("2.0"), true}}));
        QCOMPARE(Bundle(bundlePath).shortVersion(), QStringLiteral("2.0"));
    }

    void failureThenSuccessWritesBothLines()
    {
        Updates &updates = startEngine();
        QTRY_VERIFY_WITH_TIMEOUT(updates.availableUpdate().has_value(), calmport::test::eventBoundMs);
        const QMap<QString, QByteArray> untouched = treeSnapshot(bundlePath);

        // The feed already offers 2.0, so the check succeeds and only the download fails.
        ScopedTask attempt = updates.install(); // the archive is not there yet
        QVERIFY(finish(attempt, calmport::test::eventBoundMs));
        QVERIFY(!updates.isUpdating());
        QVERIFY(updates.updateFailed());
        QCOMPARE(logTexts(), QStringList{QStringLiteral("Update to 2.0 failed")});
        // A failed attempt must leave the installed copy exactly as it was.
        QCOMPARE(treeSnapshot(bundlePath), untouched);

        server.put(archivePath, archive);
        ScopedTask retry = updates.install();
        QVERIFY(updates.isUpdating());
        QTRY_COMPARE_WITH_TIMEOUT(logTexts().value(0), QStringLiteral("Updated to 2.0"), calmport::test::eventBoundMs);
        verifyRelaunched();
        QVERIFY(finish(retry));

        QCOMPARE(logTexts(), (QStringList{QStringLiteral("Updated to 2.0"), QStringLiteral("Update to 2.0 failed")}));
        QVERIFY(updates.updateFailed());
        // Usage events run oldest first, the reverse of the log. The last field tells success from
        // failure.
        QCOMPARE(fixture->usage.ofKind(QStringLiteral("update")),
                 (QList<UsageEvent>{{QStringLiteral("update"), QStringLiteral("2.0"), false}, {QStringLiteral("update"), QStringLiteral("2.0"), true}}));
        QCOMPARE(quits, 1);
    }

    // The shared pool taken by other work (one thread, held): checking and installing go on.
    void updatesDoNotWaitForTheSharedPool()
    {
        server.put(archivePath, archive);
        QThreadPool *shared = QThreadPool::globalInstance();
        const int threads = shared->maxThreadCount();
        QSemaphore started;
        QSemaphore busy;
        // The blocker may only start once earlier pooled work ends: wait for it to end before
        // the semaphores it uses go.
        const auto restore = qScopeGuard([&] {
            // The permit has to come before the wait, or the blocker would never end and
            // waitForDone would hang.
            busy.release();
            shared->waitForDone();
            shared->setMaxThreadCount(threads);
        });
        shared->setMaxThreadCount(1);
        shared->start([&] {
            started.release();
            busy.acquire();
        });
        // Go on only when the blocker really holds the pool's one thread; otherwise the test could
        // pass without the pool being busy.
        QVERIFY(started.tryAcquire(1, 15000));

        Updates &updates = startEngine();
        QTRY_VERIFY_WITH_TIMEOUT(updates.availableUpdate().has_value(), calmport::test::eventBoundMs);
        ScopedTask installation = updates.install();
        QTRY_COMPARE_WITH_TIMEOUT(logTexts().value(0), QStringLiteral("Updated to 2.0"), calmport::test::eventBoundMs);
        verifyRelaunched();
        QVERIFY(finish(installation));
    }

    // Quitting while an installation runs: before the swap it is cancelled and the installed
    // copy stays as it was; once the swap has begun it finishes and the new copy starts.
    // Nothing swaps the bundle after the program has gone.
    void quitDuringInstallation_data()
    {
        QTest::addColumn<bool>("pastTheSwap");
        QTest::newRow("while downloading") << false;
        QTest::newRow("while swapping") << true;
    }
    void quitDuringInstallation()
    {
        QFETCH(bool, pastTheSwap);
        server.put(archivePath, archive);
        const QMap<QString, QByteArray> untouched = treeSnapshot(bundlePath);
        QSemaphore swapping;
        QSemaphore proceed;
        UpdaterOptions options;
        // Reports that the swap was reached and, in the swapping row, holds it there until the
        // test allows it; then the real exchange runs. It must run off the test's thread, which is
        // itself blocked waiting for this signal.
        options.exchange = [&](const QString &staged, const QString &installed) {
            swapping.release();
            if (pastTheSwap)
                proceed.acquire();
            return FileTree::exchange(staged, installed);
        };
        Updates &updates = startEngine(options);
        QTRY_VERIFY_WITH_TIMEOUT(updates.availableUpdate().has_value(), calmport::test::eventBoundMs);
        const qsizetype before = downloads();
        if (!pastTheSwap)
            server.hold(archivePath);
        // A failed check returns early; this still frees a held response and a waiting swap, so
        // nothing stays blocked. A surplus permit does no harm.
        const auto letGo = qScopeGuard([&] {
            server.letGo(archivePath);
            proceed.release();
        });

        ScopedTask installation = updates.install();
        if (pastTheSwap) {
            QVERIFY(swapping.tryAcquire(1, 30000));
            // The permit is given before the services go, so the swap can finish while they are
            // torn down.
            proceed.release();
        } else {
            // The request has reached the server but its answer is held, so the quit falls in the
            // middle of the download.
            QTRY_COMPARE_WITH_TIMEOUT(downloads(), before + 1, calmport::test::eventBoundMs);
        }
        // The user quits: the engine and its services go with the program.
        fixture->services.reset();
        fixture->engine.reset();
        // Only now may the held answer go out: a download that had outlived the quit could carry
        // on and would show in the checks below.
        server.letGo(archivePath);
        QThreadPool::globalInstance()->waitForDone();

        if (pastTheSwap) {
            // The clock is never advanced in this test, so the quit hook was called without the
            // half-second pause running out.
            QCOMPARE(quits, 1);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bundlePath + QStringLiteral("/started")), calmport::test::eventBoundMs);
            QCOMPARE(Bundle(bundlePath).shortVersion(), QStringLiteral("2.0"));
        } else {
            // No signal means the exchange hook was never called.
            QCOMPARE(swapping.available(), 0);
            QCOMPARE(quits, 0);
            QCOMPARE(treeSnapshot(bundlePath), untouched);
        }
        // Neither work files in the root nor a second copy beside the bundle may remain, whichever
        // way the installation ended.
        QCOMPARE(folderEntries(dir->path()), QStringList{QStringLiteral("Applications")});
        QCOMPARE(folderEntries(dir->path() + QStringLiteral("/Applications")), QStringList{QStringLiteral("Calmport")});
    }
};

QTEST_GUILESS_MAIN(UpdateEngineTest)
#include "test_update_engine.moc"
