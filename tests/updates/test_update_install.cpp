// Installing a release over the running bundle, end to end in temporary folders.
#include "support/https_test_server.h"
#include "support/test_bundle.h"

#include "updates/file_tree.h"
#include "updates/updater.h"
#include "support/event_bound.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

using namespace calmport;
using namespace calmport::test;

// The failure table has a QJsonArray column, and QTest::addColumn and QFETCH handle column types
// through the meta-type system.
Q_DECLARE_METATYPE(QJsonArray)

namespace {

// Describes one archive member for makeArchive. The third argument is a link's target or a file's
// content; for other types it is ignored, and a file given none holds "x".
QJsonObject entry(const QString &name, const QString &type, const QString &targetOrData = {})
{
    QJsonObject object{{QStringLiteral("name"), name}, {QStringLiteral("type"), type}};
    if (type == QStringLiteral("symlink") || type == QStringLiteral("hardlink"))
        object.insert(QStringLiteral("target"), targetOrData);
    else if (type == QStringLiteral("file"))
        object.insert(QStringLiteral("data"), targetOrData.isEmpty() ? QStringLiteral("x") : targetOrData);
    return object;
}

// A sparse member: `stated` is the size the listing shows, `extent` what unpacking makes of it.
QJsonObject sparse(const QString &name, qint64 stated, qint64 extent)
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("type"), QStringLiteral("sparse")},
                       {QStringLiteral("size"), double(stated)}, {QStringLiteral("extent"), double(extent)}};
}

// The version defaults to the 2.0 that publish() announces, so a row that changes one argument
// fails for that reason alone.
QJsonArray newBundle(const QString &folder = QStringLiteral("Calmport"), const QJsonObject &info = bundleInfo(QStringLiteral("2.0")))
{
    return bundleEntries(folder, info, QStringLiteral("#!/bin/sh\necho new\n"));
}

// renameat2 on a file system without RENAME_EXCHANGE (NFS, some FUSE ones).
int exchangeNotSupported(const char *, const char *)
{
    errno = EINVAL;
    return -1;
}

// Takes the array by value, so one good bundle can serve as the base of many rows. Additions go to
// the end in the order given, which puts a link ahead of the member placed through it.
QJsonArray with(QJsonArray entries, std::initializer_list<QJsonObject> more)
{
    for (const QJsonObject &object : more)
        entries.append(object);
    return entries;
}

} // namespace

// Each test builds a fresh folder holding an installed 1.0 bundle and an empty work folder,
// publishes an archive on a local HTTPS server and lets an Updater install it. The tests then look
// at the file system rather than at the updater: either 2.0 is in place or the old tree is
// unchanged, with no staging folders left over. UpdaterOptions carries the limits and the hooks
// through which a test provokes a failure or records the order of steps. The server lives as long
// as the test object, so request counts are compared with an earlier reading, not with fixed
// numbers.
class UpdateInstallTest : public QObject
{
    Q_OBJECT

    HttpsTestServer server;
    // Held by pointer so that init() can replace it; replacing it deletes the folder of the test
    // before.
    std::unique_ptr<QTemporaryDir> dir;
    QString base;
    QString bundlePath;
    QString work;
    // The installed bundle as init() left it, which a failed installation must reproduce exactly.
    QMap<QString, QByteArray> before;

    // Serves the archive under one fixed path and returns a release whose digest matches it. Tests
    // that need a bad digest or an absent file change the result or the server afterwards.
    Release publish(const QByteArray &archive)
    {
        server.put(QStringLiteral("/Calmport-2.0.tar.gz"), archive);
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
        return Release{QStringLiteral("2.0"), server.url(QStringLiteral("/Calmport-2.0.tar.gz")), digest};
    }

    // Sets workRoot last, so whatever the caller put there is overridden and staging stays inside
    // the temporary folder. Hooks in the options may capture a test's locals, since the callers
    // use the updater within a single expression.
    std::unique_ptr<Updater> updater(UpdaterOptions options = {})
    {
        options.workRoot = work;
        return std::make_unique<Updater>(Bundle(bundlePath), server.webHost(), options);
    }

    // A failed QCOMPARE returns from this helper only, not from the calling test, so callers make
    // it their last step.
    void verifyNothingLeft()
    {
        QCOMPARE(folderEntries(work), QStringList());
        QCOMPARE(folderEntries(base + QStringLiteral("/Applications")), QStringList{QStringLiteral("Calmport")});
        // An archive member that climbed out of staging as far as the base folder would show up
        // here.
        QCOMPARE(folderEntries(base), (QStringList{QStringLiteral("Applications"), QStringLiteral("work")}));
    }

private Q_SLOTS:
    // Runs once; if the server does not start, Qt Test skips the test functions instead of letting
    // each one fail.
    void initTestCase() { QVERIFY(server.start()); }

    // Runs before every test function and every data row, so no row sees the changes of another.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        base = dir->path();
        bundlePath = base + QStringLiteral("/Applications/Calmport");
        work = base + QStringLiteral("/work");
        QVERIFY(QDir().mkpath(work));
        QVERIFY(writeBundle(bundlePath, bundleInfo(QStringLiteral("1.0")), "#!/bin/sh\necho old\n"));
        QVERIFY(QDir().mkpath(bundlePath + QStringLiteral("/share")));
        // The target is relative to the link's own folder, so it leads to the program of whichever
        // copy contains the link, before and after a swap.
        QVERIFY(QFile::link(QStringLiteral("../bin/calmport"), bundlePath + QStringLiteral("/share/calmport")));
        // Taken after the link is made, so the comparison covers the link too.
        before = treeSnapshot(bundlePath);
        // The server outlives the temporary folder and would go on offering the previous test's
        // archive.
        server.remove(QStringLiteral("/Calmport-2.0.tar.gz"));
    }

    void success_data()
    {
        QTest::addColumn<bool>("upperCaseDigest");
        QTest::newRow("lower-case digest") << false;
        // publish() makes lower-case hex, so this row shows that the comparison ignores case.
        QTest::newRow("upper-case digest") << true;
    }
    void success()
    {
        QFETCH(bool, upperCaseDigest);
        Release release = publish(makeArchive(newBundle()));
        // Rows share the server, so the count is read just before installing; one more afterwards
        // means the archive was fetched exactly once.
        const qsizetype downloads = server.requests(QStringLiteral("GET"), QStringLiteral("/Calmport-2.0.tar.gz")).size();
        if (upperCaseDigest)
            release.sha256 = release.sha256.toUpper();

        QCOMPARE(updater()->tryInstall(release), std::nullopt);

        const Bundle installed(bundlePath);
        QCOMPARE(installed.shortVersion(), QStringLiteral("2.0"));
        QFile program(installed.executable());
        QVERIFY(program.open(QIODevice::ReadOnly));
        QCOMPARE(program.readAll(), QByteArray("#!/bin/sh\necho new\n"));
        // The content alone would not show that the execute bit survived unpacking and copying.
        QVERIFY(program.permissions() & QFile::ExeOwner);
        // symLinkTarget gives an absolute path, so a link still leading into the staging folder
        // would differ from the installed program.
        QCOMPARE(QFile::symLinkTarget(bundlePath + QStringLiteral("/share/calmport")), installed.executable());
        QCOMPARE(server.requests(QStringLiteral("GET"), QStringLiteral("/Calmport-2.0.tar.gz")).size(), downloads + 1);
        verifyNothingLeft();
    }

    // Within the limit, hard links install as separate full copies of their file.
    void hardLinksInstallAsCopies()
    {
        const QJsonArray entries = with(newBundle(), {entry(QStringLiteral("Calmport/blob"), QStringLiteral("file"), QStringLiteral("data")),
                                                      entry(QStringLiteral("Calmport/blob1"), QStringLiteral("hardlink"), QStringLiteral("Calmport/blob"))});
        UpdaterOptions options;
        // Both four-byte copies and the small bundle fit easily; the same limit stops the larger
        // hard links in failure_data().
        options.maxUnpackedBytes = 4096;
        QCOMPARE(updater(options)->tryInstall(publish(makeArchive(entries))), std::nullopt);
        for (const QString &name : {QStringLiteral("/blob"), QStringLiteral("/blob1")}) {
            QFile file(bundlePath + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("data"));
        }
        verifyNothingLeft();
    }

    // Each row is a good bundle with one thing wrong, plus the stage expected to refuse it. Qt
    // Test calls this before init() has set up the row's folder, so rows write $BASE where they
    // need its path.
    void failure_data()
    {
        QTest::addColumn<QJsonArray>("entries");
        QTest::addColumn<QString>("serving"); // how the server or the system misbehaves
        // Held as int, like the value failure() compares it with, so the enum needs no meta-type
        // of its own.
        QTest::addColumn<int>("expected");

        const QJsonArray good = newBundle();
        const auto download = int(Updater::Failure::download);
        const auto mount = int(Updater::Failure::mount);
        const auto wrongApp = int(Updater::Failure::wrongApp);

        QTest::newRow("download error") << good << "nothing" << download;
        QTest::newRow("oversized download") << good << "oversized" << download;
        QTest::newRow("oversized download without a length") << good << "oversized without length" << download;
        QTest::newRow("stalled download") << good << "stall" << download;
        QTest::newRow("checksum differs in one character") << good << "other digest" << int(Updater::Failure::checksum);
        QTest::newRow("not an archive") << good << "garbage" << mount;
        QTest::newRow("parent entry") << with(good, {entry(QStringLiteral("../../../evil"), QStringLiteral("file"))}) << "" << mount;
        QTest::newRow("parent inside a name") << with(good, {entry(QStringLiteral("Calmport/../../../../evil"), QStringLiteral("file"))}) << "" << mount;
        QTest::newRow("absolute path") << with(good, {entry(QStringLiteral("$BASE/evil"), QStringLiteral("file"))}) << "" << mount;
        QTest::newRow("link pointing outside") << with(good, {entry(QStringLiteral("Calmport/share/out"), QStringLiteral("symlink"), QStringLiteral("../../../.."))}) << "" << mount;
        QTest::newRow("absolute link") << with(good, {entry(QStringLiteral("Calmport/share/etc"), QStringLiteral("symlink"), QStringLiteral("/etc"))}) << "" << mount;
        // Read as text, d/d/../.. cancels out to the bundle itself. On disk d is the bundle
        // folder, so d/d is still that folder and the two steps up leave it and then its parent.
        QTest::newRow("link leading out through another link")
            << with(good, {entry(QStringLiteral("Calmport/d"), QStringLiteral("symlink"), QStringLiteral(".")),
                           entry(QStringLiteral("Calmport/e"), QStringLiteral("symlink"), QStringLiteral("d/d/../.."))})
            << "" << mount;
        // The link stays inside the bundle, so its target is harmless; what must be refused is
        // writing bin/calmport through another name.
        QTest::newRow("file placed through a link")
            << with(good, {entry(QStringLiteral("Calmport/up"), QStringLiteral("symlink"), QStringLiteral("bin")),
                           entry(QStringLiteral("Calmport/up/calmport"), QStringLiteral("file"))})
            << "" << mount;
        QTest::newRow("hard link to outside") << with(good, {entry(QStringLiteral("Calmport/passwd"), QStringLiteral("hardlink"), QStringLiteral("/etc/passwd"))}) << "" << mount;
        // Each name of a hard-linked file is installed as a full copy.
        const QString blob(3000, QLatin1Char('x'));
        // The archive stores the 3000 bytes once, below the limit of 4096, but three installed
        // copies take 9000.
        QTest::newRow("hard links past the size limit")
            << with(good, {entry(QStringLiteral("Calmport/blob"), QStringLiteral("file"), blob),
                           entry(QStringLiteral("Calmport/blob1"), QStringLiteral("hardlink"), QStringLiteral("Calmport/blob")),
                           entry(QStringLiteral("Calmport/blob2"), QStringLiteral("hardlink"), QStringLiteral("Calmport/blob"))})
            << "small limit" << mount;
        QTest::newRow("sparse file past the size limit") << with(good, {sparse(QStringLiteral("Calmport/big"), 50 << 20, 50 << 20)}) << "small limit" << mount;
        // A stated size that would wrap a signed total round to below the limit, then a
        // sparse file that the copy writes out in full. A double carries the size exactly.
        QTest::newRow("sizes that wrap the total")
            << with(good, {entry(QStringLiteral("Calmport/pad"), QStringLiteral("file"), QString(2000, QLatin1Char('x'))),
                           sparse(QStringLiteral("Calmport/wrap"), 0x7fff'ffff'ffff'fc00, 0), sparse(QStringLiteral("Calmport/big"), 50 << 20, 50 << 20)})
            << "small limit" << mount;
        // Links Qt's folder walks would never see: one leads out through the other.
        QTest::newRow("links named in bytes that are not UTF-8")
            << with(good, {entry(QStringLiteral("Calmport/d\\xff"), QStringLiteral("symlink"), QStringLiteral(".")),
                           entry(QStringLiteral("Calmport/e\\xff"), QStringLiteral("symlink"), QStringLiteral("d\\xff/d\\xff/../.."))})
            << "" << mount;
        // Opening a pipe that has no writer blocks, so copying it like a file could hang the
        // installation.
        QTest::newRow("named pipe") << with(good, {entry(QStringLiteral("Calmport/pipe"), QStringLiteral("fifo"))}) << "" << mount;
        QTest::newRow("wrong file name") << newBundle(QStringLiteral("Calmport2")) << "" << wrongApp;
        // The real folder holds a complete bundle, so only the link standing under the expected
        // name is wrong.
        QTest::newRow("bundle is a link to another folder")
            << with(newBundle(QStringLiteral("Real")), {entry(QStringLiteral("Calmport"), QStringLiteral("symlink"), QStringLiteral("Real"))}) << "" << wrongApp;
        QTest::newRow("wrong identifier") << newBundle(QStringLiteral("Calmport"), bundleInfo(QStringLiteral("2.0"), QStringLiteral("org.example.Other"))) << "" << wrongApp;
        QTest::newRow("no identifier") << newBundle(QStringLiteral("Calmport"), QJsonObject{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0")}}) << "" << wrongApp;
        // The published version is a prefix of this one, so the row fails if the comparison is
        // anything short of exact.
        QTest::newRow("wrong version") << newBundle(QStringLiteral("Calmport"), bundleInfo(QStringLiteral("2.0.1"))) << "" << wrongApp;
        QJsonArray noExecutable = good;
        // The higher index goes first; removing 3 before it would shift the link to 4. The link
        // goes as well, so that no dangling link can end the installation for another reason.
        noExecutable.removeAt(5); // the link to it
        noExecutable.removeAt(3);
        QTest::newRow("no executable") << noExecutable << "" << wrongApp;
        QTest::newRow("swap refused") << good << "refuse swap" << int(Updater::Failure::replace);
    }
    // Turns the row's `serving` word into a server fault, a limit or a hook, then checks the
    // reported stage and that the installed bundle and its surroundings are untouched.
    void failure()
    {
        QFETCH(QJsonArray, entries);
        QFETCH(QString, serving);
        QFETCH(int, expected);

        // Puts in the real folder, known only now that init() has run. toObject() returns a copy,
        // so the changed object has to be written back.
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            QJsonObject object = it->toObject();
            object.insert(QStringLiteral("name"), object.value(QStringLiteral("name")).toString().replace(QStringLiteral("$BASE"), base));
            *it = object;
        }
        QByteArray archive = makeArchive(entries);
        // An archive that could not be built would be refused too, and rows expecting a mount
        // failure would pass for the wrong reason.
        QVERIFY(!archive.isEmpty());
        // Replaced before publish(), so the digest matches the garbage and the failure comes from
        // unpacking, not from the checksum.
        if (serving == QStringLiteral("garbage"))
            archive = "this is not a compressed tar archive";
        Release release = publish(archive);

        UpdaterOptions options;
        bool swapTried = false;
        // Removed after publishing, so the release still carries a well-formed address and digest
        // but the server has nothing there.
        if (serving == QStringLiteral("nothing"))
            server.remove(QStringLiteral("/Calmport-2.0.tar.gz"));
        // One byte below the real size, the tightest limit that must refuse it. The prefix match
        // covers both oversized rows.
        if (serving.startsWith(QStringLiteral("oversized")))
            options.maxImageBytes = archive.size() - 1;
        if (serving == QStringLiteral("oversized without length"))
            server.omitLength(QStringLiteral("/Calmport-2.0.tar.gz"));
        if (serving == QStringLiteral("stall")) {
            server.stall(QStringLiteral("/Calmport-2.0.tar.gz"));
            // Short, so that the row does not wait out the default stall time.
            options.stallTime = std::chrono::milliseconds(300);
        }
        if (serving == QStringLiteral("small limit"))
            options.maxUnpackedBytes = 4096;
        // A 0 becomes 1 and anything else becomes 0, so the digest always changes yet keeps its
        // length and stays valid hex.
        if (serving == QStringLiteral("other digest"))
            release.sha256[10] = release.sha256[10] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        if (serving == QStringLiteral("refuse swap")) {
            options.exchange = [&swapTried](const QString &, const QString &) {
                swapTried = true;
                return false;
            };
        }

        const auto failure = updater(options)->tryInstall(release);
        // The stall and no-length settings are cleared under names of their own, which init() does
        // not remove. This comes before the checks because a failed check returns at once and
        // would leave them to later rows.
        server.remove(QStringLiteral("/Calmport-2.0.tar.gz.stall"));
        server.remove(QStringLiteral("/Calmport-2.0.tar.gz.nolength"));

        // Must precede the next line, since dereferencing an empty optional is undefined.
        QVERIFY(failure.has_value());
        QCOMPARE(int(*failure), expected);
        // The hook is installed in that row only, where this shows that the installation got as
        // far as the swap and failed there.
        QCOMPARE(swapTried, serving == QStringLiteral("refuse swap"));
        QCOMPARE(treeSnapshot(bundlePath), before);
        verifyNothingLeft();
    }

    // The staged copy reaches the disk before the swap, and the old copy goes only after it;
    // where the file system cannot exchange two folders, two renames do, the old copy kept
    // until the new one is in place.
    void swapOrder_data()
    {
        QTest::addColumn<bool>("exchangeSupported");
        QTest::addColumn<bool>("flushWorks");
        QTest::newRow("exchange") << true << true;
        QTest::newRow("no RENAME_EXCHANGE") << false << true;
        QTest::newRow("flush fails") << true << false;
    }
    // Wraps the real flush and exchange in hooks that log each call with the versions found on
    // disk, so the order of steps can be compared as a list of strings.
    void swapOrder()
    {
        QFETCH(bool, exchangeSupported);
        QFETCH(bool, flushWorks);
        const Release release = publish(makeArchive(newBundle()));
        QStringList steps;
        UpdaterOptions options;
        // Reading the version from the staged path shows that the new bundle is complete enough to
        // be read before it is flushed. When flushWorks is false the real sync is not run.
        options.flush = [&](const QString &staged) {
            steps.append(QStringLiteral("flush ") + Bundle(staged).shortVersion().value_or(QString()));
            return flushWorks && FileTree::sync(staged);
        };
        options.exchange = [&](const QString &staged, const QString &installed) {
            const bool swapped = FileTree::exchange(staged, installed, exchangeSupported ? nullptr : exchangeNotSupported);
            // Logged after the exchange: "staged 1.0" shows that the old copy still exists, under
            // the staged path, once the new one is installed.
            steps.append(QStringLiteral("swap: installed %1, staged %2").arg(Bundle(installed).shortVersion().value_or(QString()),
                                                                             Bundle(staged).shortVersion().value_or(QString())));
            return swapped;
        };
        const auto failure = updater(options)->tryInstall(release);
        if (!flushWorks) {
            QCOMPARE(failure, Updater::Failure::replace);
            // No swap entry follows, so a failed flush ends the installation before the installed
            // bundle is touched.
            QCOMPARE(steps, QStringList{QStringLiteral("flush 2.0")});
            QCOMPARE(treeSnapshot(bundlePath), before);
        } else {
            QCOMPARE(failure, std::nullopt);
            QCOMPARE(steps, (QStringList{QStringLiteral("flush 2.0"), QStringLiteral("swap: installed 2.0, staged 1.0")}));
            QCOMPARE(Bundle(bundlePath).shortVersion(), QStringLiteral("2.0"));
            QCOMPARE(QFile::symLinkTarget(bundlePath + QStringLiteral("/share/calmport")), bundlePath + QStringLiteral("/bin/calmport"));
        }
        verifyNothingLeft();
    }

    // A swap that fails halfway through the two renames puts the old copy back.
    void twoRenamesPutTheOldCopyBack()
    {
        // The staged copy is gone by the time it should move in.
        QVERIFY(!FileTree::exchange(base + QStringLiteral("/vanished"), bundlePath, exchangeNotSupported));
        QCOMPARE(treeSnapshot(bundlePath), before);
        // The missing source must not reappear, nor may a temporary name from the renames stay in
        // the base folder.
        QCOMPARE(folderEntries(base), (QStringList{QStringLiteral("Applications"), QStringLiteral("work")}));
    }

    // What an installation cut short left behind goes when the next copy starts.
    void leftoversGoAtStart()
    {
        // Leftovers are recognised by the prefix followed by an upper-case UUID;
        // "calmport-update-notes" below has the prefix alone and must stay.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // One lies in the work folder and one, hidden, beside the installed bundle, so both places
        // have to be cleared.
        const QStringList leftovers{work + QStringLiteral("/calmport-update-") + id, base + QStringLiteral("/Applications/.calmport-update-") + id};
        const QStringList others{work + QStringLiteral("/calmport-update-notes"), base + QStringLiteral("/Applications/Other")};
        for (const QString &folder : leftovers + others)
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/Calmport/bin")));
        // The name matches a leftover but the link leads to the installed bundle, so a removal
        // that followed it would delete the program.
        QVERIFY(QFile::link(bundlePath, work + QStringLiteral("/calmport-update-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
        // Names that are not UTF-8, which Qt's folder listings skip, in a read-only folder.
        const QByteArray odd = QFile::encodeName(leftovers.first()) + "/Calmport/bin/\xff";
        QVERIFY(::mkdir(odd.constData(), 0700) == 0);
        // Points at the root folder, so the removal must delete the link itself and not descend
        // through it.
        QVERIFY(::symlink("/", (odd + "/\xfe").constData()) == 0);
        // Write permission is taken away last, because the link could not be created without it.
        // The removal has to cope with a folder whose entries it may not yet delete.
        QVERIFY(::chmod(odd.constData(), 0500) == 0);

        // Creating the updater is enough to clear the leftovers; no installation is started.
        updater();
        for (const QString &folder : leftovers)
            QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
        for (const QString &folder : others)
            QVERIFY2(QFileInfo::exists(folder), qPrintable(folder));
        QCOMPARE(treeSnapshot(bundlePath), before);
        QCOMPARE(folderEntries(work).size(), 2); // the notes and the link, which is never followed
    }

    // A copy outside the Applications folder is refused before the server is asked for anything,
    // and stays as it was.
    void notInstalledNeverReplacesItself()
    {
        const QString elsewhere = base + QStringLiteral("/Downloads/Calmport");
        QVERIFY(writeBundle(elsewhere, bundleInfo(QStringLiteral("1.0"))));
        const QMap<QString, QByteArray> untouched = treeSnapshot(elsewhere);
        const Release release = publish(makeArchive(newBundle()));
        // Counts requests for every path, so even a small query ahead of the download would be
        // noticed.
        const qsizetype requests = server.requests().size();
        UpdaterOptions options;
        options.workRoot = work;
        // Built directly because the updater() helper always uses the bundle in Applications.
        QCOMPARE(Updater(Bundle(elsewhere), server.webHost(), options).tryInstall(release), Updater::Failure::replace);
        QCOMPARE(treeSnapshot(elsewhere), untouched);
        QCOMPARE(server.requests().size(), requests);
    }

    // The path reaches the shell as data: spaces and quotes survive.
    void relaunchStartsTheBundleAgainThenQuits()
    {
        // The space, the double quotes and the apostrophe would each break a command line put
        // together by plain joining.
        const QString odd = base + QStringLiteral("/Applications/Calm port \"it's\"");
        // The program writes the path it was started by into a file at the top of its bundle, one
        // level above bin.
        QVERIFY(writeBundle(odd, bundleInfo(QStringLiteral("2.0")), "#!/bin/sh\necho \"$0\" > \"$(dirname \"$0\")/../started\"\n"));
        int quits = 0;
        UpdaterOptions options;
        // Replaces the real quit, which would end the test process, and counts calls so that a
        // second one would show.
        options.quit = [&quits] { ++quits; };
        Updater(Bundle(odd), server.webHost(), options).relaunch();
        QCOMPARE(quits, 1);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(odd + QStringLiteral("/started")), calmport::test::eventBoundMs);
        QFile started(odd + QStringLiteral("/started"));
        QVERIFY(started.open(QIODevice::ReadOnly));
        // The newline is the one echo adds; the rest must match the program's path byte for byte.
        QCOMPARE(started.readAll(), QFile::encodeName(odd + QStringLiteral("/bin/calmport\n")));
    }
};

// The guiless main supplies an event loop for the network and timers without needing a display.
QTEST_GUILESS_MAIN(UpdateInstallTest)
#include "test_update_install.moc"
