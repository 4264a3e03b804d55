// The release the packaging script publishes, unpacked into ~/Applications as the README says,
// run without the system's Qt, and updated by the updater from a local web host.
#include "support/https_test_server.h"
#include "support/test_bundle.h"

#include "app/single_instance.h"
#include "core/settings.h"
#include "core/settings_keys.h"
#include "updates/updater.h"
#include "support/event_bound.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <optional>
#include <utility>

#include <unistd.h>

using namespace calmport;
using namespace calmport::test;

namespace {

// A file that cannot be opened reads as empty, with no error, so callers notice a missing file
// only through what they then fail to find in it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Standard output of a tool that must succeed.
QString output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A timeout, a crash or a non-zero exit comes back as text such as "<ldd failed>", so callers
    // recognise failure by a leading '<' instead of parsing an empty listing as a good one.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("<%1 failed>").arg(program);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The names the bundle leaves to the system, as the packaging reads them.
QList<QRegularExpression> systemLibraries()
{
    QList<QRegularExpression> patterns;
    const QString text = QString::fromUtf8(readAll(qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QStringLiteral("/cmake/bundle-system-libraries.txt")));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Splitting on newlines leaves an empty string after a final newline. As a pattern it
        // would match any name, and every dependency would then pass as the system's, so empty
        // lines must be dropped along with the '#' comments.
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            patterns.append(QRegularExpression(line));
    }
    return patterns;
}

// The files of the bundle.
class BundleFiles
{
public:
    // The root keeps a trailing slash so that prefix tests stop at a folder boundary:
    // "/x/Calmport2/lib" is not inside "/x/Calmport/".
    explicit BundleFiles(const QString &bundle)
        : m_root(QDir::cleanPath(bundle) + QLatin1Char('/'))
    {
        // Links to files are visited too, so a library's link names are recorded as well as the
        // name of the file they lead to. The loader reports such link names.
        QDirIterator it(bundle, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            // The fallbacks stand in only for what the system lacks.
            if (!file.fileName().startsWith(m_root + QStringLiteral("lib/fallback/")))
                m_names.insert(QFileInfo(file.fileName()).fileName());
            // An ELF file is known by its first four bytes, not by its name or mode. The literal
            // is split because "\x7fELF" would take the E as a further hex digit. Files under
            // lib/fallback are listed here as well, so their own dependencies get checked although
            // their names are not in m_names.
            if (file.open(QIODevice::ReadOnly) && file.read(4) == "\x7f" "ELF")
                m_elf.append(file.fileName());
        }
    }

    QStringList elf() const { return m_elf; }
    // Cleaning folds ".." before the comparison, so "<root>bin/../lib/libQt6Core.so.6" counts as
    // inside. It works on the text alone and follows no links. An empty path is outside, which is
    // how an unresolved library is treated.
    bool inside(const QString &path) const { return QDir::cleanPath(path).startsWith(m_root); }
    bool carries(const QString &name) const { return m_names.contains(name); }

    // `relativePath` must have no leading slash, since m_root already ends in one, and it must
    // match the whole path: a copy in another folder of the bundle does not count.
    bool loadedFromBundle(const QStringList &loaded, const QString &relativePath) const
    {
        for (const QString &path : loaded) {
            if (QDir::cleanPath(path) == m_root + relativePath)
                return true;
        }
        return false;
    }

private:
    QString m_root;
    QSet<QString> m_names;
    QStringList m_elf;
};

// What the loader initialised in the processes that wrote LD_DEBUG=libs logs at `prefix`.
QStringList loadedObjects(const QString &prefix)
{
    QStringList loaded;
    const QFileInfo base(prefix);
    const QString marker = QStringLiteral("calling init: ");
    // The loader appends the process id to LD_DEBUG_OUTPUT, so a prefix "ld-version" gives files
    // such as "ld-version.1234", one per process. Logs stay on disk and are read together, so a
    // run that is to be judged alone needs a prefix of its own.
    for (const QString &name : QDir(base.path()).entryList({base.fileName() + QStringLiteral(".*")}, QDir::Files)) {
        for (const QString &line : QString::fromLocal8Bit(readAll(base.path() + QLatin1Char('/') + name)).split(QLatin1Char('\n'))) {
            // The log also names the paths the loader merely tried. Only the "calling init" lines
            // stand for objects that were really loaded, and the rest of such a line is the
            // object's path.
            const qsizetype at = line.indexOf(marker);
            if (at >= 0)
                loaded.append(line.mid(at + marker.size()).trimmed());
        }
    }
    return loaded;
}

// Loaded objects that the bundle carries, or that are Qt's or QCoro's, taken from elsewhere.
// (The system's own libraries bring further system libraries along; those are fine.)
QStringList takenFromOutside(const BundleFiles &bundle, const QStringList &loaded)
{
    static const QRegularExpression qt(QStringLiteral("^lib(Qt6|QCoro)"));
    QStringList found;
    for (const QString &path : loaded) {
        const QString name = QFileInfo(path).fileName();
        // Two cases count: a name the bundle carries but that came from elsewhere, and a Qt or
        // QCoro library from elsewhere even if the bundle has no copy. A library whose sole copy
        // in the bundle is under lib/fallback is not "carried", so the system's libOpenGL.so.0
        // passes.
        if (!bundle.inside(path) && (bundle.carries(name) || qt.match(name).hasMatch()))
            found.append(path);
    }
    return found;
}

// Runs `program` in a private mount namespace in which the system's library folder lacks
// `hidden` (an overlay that deletes them); needs root. Empty when that cannot be made.
std::optional<std::pair<int, QString>> runWithout(const QStringList &hidden, const QString &program, const QProcessEnvironment &environment,
                                                  const QString &work)
{
    // Mounting in a new namespace needs root. An empty result tells the caller to skip its test,
    // not to fail it.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return std::nullopt;
    const QString libraries = QStringLiteral("/usr/lib/x86_64-linux-gnu");
    // An overlay mount needs its upper and work folders to exist beforehand, on one file system.
    // Callers pass a separate `work` for each set of hidden libraries, so deletions from one run
    // do not show up in another.
    QDir().mkpath(work + QStringLiteral("/upper"));
    QDir().mkpath(work + QStringLiteral("/work"));
    // The overlay is mounted over the very folder it reads from, so the loader finds the changed
    // view at the usual path. Deletions are recorded in the upper folder, the real libraries stay
    // untouched, and the mount goes away with the namespace.
    QString script = QStringLiteral("mount -t overlay overlay -o lowerdir=%1,upperdir=%2/upper,workdir=%2/work %1 || exit 99\n").arg(libraries, work);
    // The trailing star also removes longer names that start the same way: "libEGL.so.1" takes
    // "libEGL.so.1.1.0" with it.
    for (const QString &name : hidden)
        script += QStringLiteral("rm -f %1/%2* || exit 99\n").arg(libraries, name);
    // With `sh -c`, the argument after the script becomes $0, here the program's path, which needs
    // no quoting inside the script text. Through exec, the exit code seen below is the program's
    // own.
    script += QStringLiteral("exec \"$0\" --version\n");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"), script, program});
    // 99 is the script's mark for a failed mount or deletion, which keeps a setup that did not
    // work apart from a program that ended with an error.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() == 99)
        return std::nullopt;
    return std::pair{process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

// The processes running `program`.
QList<qint64> processesOf(const QString &program)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isProcess = false;
        const qint64 pid = entry.toLongLong(&isProcess);
        // /proc/<pid>/exe links to the file a process runs, so `program` has to be the absolute
        // path with links resolved. Entries that are not numbers are passed over, and a link that
        // cannot be read gives an empty target, which does not match.
        if (isProcess && QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")) == program)
            found.append(pid);
    }
    return found;
}

// The connections waiting for the program's bus name, the owner first.
QStringList nameQueue()
{
    // The bus answers with an error when nobody owns the name, which becomes an empty list here.
    const QDBusReply<QStringList> reply = QDBusConnection::sessionBus().interface()->call(QStringLiteral("ListQueuedOwners"), SingleInstance::serviceName);
    return reply.isValid() ? reply.value() : QStringList();
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one unpacked bundle.
// initTestCase() must succeed before the others run, and updatesItself() alters that bundle and
// relies on the update to bring it back.
class ReleaseArchiveTest : public QObject
{
    Q_OBJECT

    HttpsTestServer server;
    // Holds the site, the loader logs, the overlay folders and the updater's work, and is deleted
    // with the test object. The bundle itself lies under the home folder.
    QTemporaryDir dir;
    QString site;
    QString bundlePath;
    QString version;
    // The bundle as it came out of the archive, taken before any test touches it. updatesItself()
    // compares the updated bundle with it.
    QMap<QString, QByteArray> unpacked;

    // The bundle's program with nothing pointing the loader or Qt elsewhere, logging which
    // libraries it loads under `logPrefix`.
    QProcessEnvironment environment(const QString &logPrefix) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &name : {QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("LD_PRELOAD"), QStringLiteral("QT_PLUGIN_PATH"),
                                    QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH")})
            environment.remove(name);
        // Needs no display. startsOnItsOwnQt() replaces this value with the platform of its row.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
        // Sends the loader's log to files instead of standard error.
        // missingSystemLibraryNamesItsPackage() compares standard error to the letter and would
        // fail with log lines mixed in.
        environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), logPrefix);
        return environment;
    }

    // Runs `bin/calmport --version` of the bundle and checks where its libraries came from.
    void checkVersionRun(const QString &logPrefix)
    {
        // A failed check in here returns from this helper alone. The test is marked as failed, but
        // its caller carries on with the next statement.
        QProcess program;
        program.setProcessEnvironment(environment(logPrefix));
        program.start(bundlePath + QStringLiteral("/bin/calmport"), {QStringLiteral("--version")});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardOutput()).trimmed(), QStringLiteral("calmport %1").arg(version));

        const BundleFiles bundle(bundlePath);
        const QStringList loaded = loadedObjects(logPrefix);
        // These two libraries must be seen in the log before the search for strays means anything:
        // with no log at all, takenFromOutside() would find nothing wrong and the run would pass.
        QVERIFY2(bundle.loadedFromBundle(loaded, QStringLiteral("lib/libQt6Core.so.6")), qPrintable(loaded.join(QLatin1Char('\n'))));
        QVERIFY(bundle.loadedFromBundle(loaded, QStringLiteral("lib/libQCoro6Core.so.0")));
        const QStringList wrong = takenFromOutside(bundle, loaded);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The server has to run before the packaging script does, because its address is passed to
        // the script and ends up in the feed's download link.
        QVERIFY(server.start());
        QVERIFY(dir.isValid());
        const Bundle built(qEnvironmentVariable("CALMPORT_BINARY_DIR"));
        QVERIFY(built.shortVersion().has_value());
        version = *built.shortVersion();

        // The same script a release runs, pointed at the test server instead of the product's host.
        site = dir.path() + QStringLiteral("/site");
        QProcess script;
        // Only standard error is forwarded to the test's own output. Standard output stays
        // readable here, since the script prints the archive's path on it.
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        script.start(qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QStringLiteral("/scripts/bundle-archive.sh"),
                     {qEnvironmentVariable("CALMPORT_BINARY_DIR"), site, server.url(QStringLiteral("/")).toString()});
        QVERIFY(script.waitForFinished(480000));
        QCOMPARE(script.exitCode(), 0);
        const QString archive = QString::fromLocal8Bit(script.readAllStandardOutput()).trimmed();
        QCOMPARE(QFileInfo(archive).fileName(), QStringLiteral("Calmport-%1.tar.gz").arg(version));
        qInfo("%s: %lld bytes", qPrintable(QFileInfo(archive).fileName()), QFileInfo(archive).size());
        // The limit is 40 MiB, or 41,943,040 bytes.
        QVERIFY(QFileInfo(archive).size() < 40 * 1024 * 1024);
        for (const QString &name : QDir(site).entryList(QDir::Files))
            server.put(QLatin1Char('/') + name, readAll(site + QLatin1Char('/') + name));

        // Installed by hand as the README says: unpacked into ~/Applications (a fresh home here).
        const QString applications = QDir::homePath() + QStringLiteral("/Applications");
        QVERIFY(QDir().mkpath(applications));
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), archive, QStringLiteral("-C"), applications});
        QVERIFY(tar.waitForFinished(120000));
        QCOMPARE(tar.exitCode(), 0);
        bundlePath = applications + QStringLiteral("/Calmport");
        // Must come before any test writes to the bundle, or the later comparison would use
        // altered files.
        unpacked = treeSnapshot(bundlePath);
        QCOMPARE(Bundle(bundlePath).shortVersion(), version);
        QVERIFY(Bundle(bundlePath).isInstalled());
        // An installed copy sends usage events; not from a test.
        Settings(Settings::defaultPath()).setBool(SettingsKeys::telemetryEnabled, false);
    }

    void feedAnnouncesTheArchive()
    {
        // A missing or malformed feed parses to an empty object, so the comparisons below fail on
        // empty strings.
        const QJsonObject feed = QJsonDocument::fromJson(readAll(site + QStringLiteral("/version.json"))).object();
        QCOMPARE(feed.value(QStringLiteral("version")).toString(), version);
        QCOMPARE(feed.value(QStringLiteral("url")).toString(), server.url(QStringLiteral("/Calmport-%1.tar.gz").arg(version)).toString());
    }

    // The tray's symbolic icons, in the icon theme folder its StatusNotifierItem names.
    void carriesTheTrayIcons()
    {
        for (const QString &name : {QStringLiteral("app.calmport.Calmport-symbolic"), QStringLiteral("app.calmport.Calmport-alert-symbolic")})
            QVERIFY2(QFile::exists(bundlePath + QStringLiteral("/share/icons/hicolor/symbolic/apps/") + name + QStringLiteral(".svg")), qPrintable(name));
    }

    void everyProgramAndPluginFindsItsLibraries()
    {
        // Qt opens plugins at run time, so no program lists them as a dependency. The library
        // check further down would not notice that one is absent, hence the explicit list.
        for (const QString &plugin : {QStringLiteral("platforms/libqxcb.so"), QStringLiteral("platforms/libqwayland-egl.so"),
                                      QStringLiteral("platforms/libqoffscreen.so"), QStringLiteral("wayland-shell-integration/libxdg-shell.so"),
                                      QStringLiteral("tls/libqopensslbackend.so")})
            QVERIFY2(QFile::exists(bundlePath + QStringLiteral("/plugins/") + plugin), qPrintable(plugin));
        QVERIFY(QFile::exists(bundlePath + QStringLiteral("/bin/qt.conf")));

        // Each file's own dependencies, through its own run path as the loader sees it, come
        // from the bundle or are the system's by choice. And no debug symbols.
        const BundleFiles bundle(bundlePath);
        const QList<QRegularExpression> system = systemLibraries();
        // A pattern may match anywhere in the name unless it carries its own anchors.
        const auto keptBySystem = [&system](const QString &name) {
            return std::any_of(system.begin(), system.end(), [&name](const QRegularExpression &p) { return p.match(name).hasMatch(); });
        };
        const QRegularExpression needed(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[(.+)\\]"));
        // Reads ldd lines such as "libfoo.so.1 => /usr/lib/libfoo.so.1 (0x00007f12)" into a name
        // and a path. The multiline option lets ^ and $ work on each line of the listing. Lines
        // without an arrow, or with "not found" in place of a path and address, do not match.
        const QRegularExpression found(QStringLiteral("^\\s*(\\S+) => (.+) \\(0x[0-9a-f]+\\)$"), QRegularExpression::MultilineOption);
        // Guards the loop below, which would pass without checking anything if the walk had found
        // no ELF files.
        QVERIFY(bundle.elf().size() > 20);
        QStringList wrong;
        // Faults are gathered over the whole bundle and reported together at the end, so one run
        // shows them all.
        for (const QString &file : bundle.elf()) {
            const QString listing = output(QStringLiteral("ldd"), {file});
            const QString dynamic = output(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
            const QString sections = output(QStringLiteral("readelf"), {QStringLiteral("-S"), QStringLiteral("-W"), file});
            if (listing.contains(QStringLiteral("not found")) || listing.startsWith(QLatin1Char('<')) || dynamic.startsWith(QLatin1Char('<'))
                || sections.startsWith(QLatin1Char('<')))
                wrong.append(file + QStringLiteral(": ") + listing);
            QMap<QString, QString> resolved;
            for (auto match = found.globalMatch(listing); match.hasNext();) {
                const auto line = match.next();
                resolved.insert(line.captured(1), line.captured(2));
            }
            // ldd lists indirect dependencies too, while readelf gives just the names this file
            // asks for itself. Judging only the latter leaves the system libraries' own needs out
            // of it. A name that ldd did not resolve has an empty path, counts as outside the
            // bundle, and passes only if the system list has it.
            for (auto match = needed.globalMatch(dynamic); match.hasNext();) {
                const QString name = match.next().captured(1);
                if (!bundle.inside(resolved.value(name)) && !keptBySystem(name))
                    wrong.append(QStringLiteral("%1 needs %2 from %3").arg(file, name, resolved.value(name)));
            }
            if (sections.contains(QStringLiteral(".debug_")))
                wrong.append(file + QStringLiteral(": debug symbols"));
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

    void versionRunsOnItsOwnQt() { checkVersionRun(dir.path() + QStringLiteral("/ld-version")); }

    // The GL dispatch library a desktop may lack: the system's where it has one, the
    // bundle's copy only where it has none.
    void fallbackOnlyWhereTheSystemLacksIt()
    {
        QVERIFY(QFile::exists(bundlePath + QStringLiteral("/lib/fallback/libOpenGL.so.0")));
        const QString systemCopy = QStringLiteral("/usr/lib/x86_64-linux-gnu/libOpenGL.so.0");
        // The first half of this test needs the system's copy, to show that it wins over the
        // fallback that is also there.
        QVERIFY2(QFile::exists(systemCopy), "this test needs the system's libopengl0");
        const QString present = dir.path() + QStringLiteral("/ld-present");
        checkVersionRun(present);
        // Both sides are resolved to the real file, because the loader may report a link name or
        // reach the folder through another path.
        const QString systemFile = QFileInfo(systemCopy).canonicalFilePath();
        const QStringList loadedPresent = loadedObjects(present);
        QVERIFY2(std::any_of(loadedPresent.begin(), loadedPresent.end(), [&](const QString &path) { return QFileInfo(path).canonicalFilePath() == systemFile; }),
                 qPrintable(loadedPresent.join(u'\n')));

        const QString absent = dir.path() + QStringLiteral("/ld-absent");
        const auto run = runWithout({QStringLiteral("libOpenGL.so.0")}, bundlePath + QStringLiteral("/bin/calmport"), environment(absent),
                                    dir.path() + QStringLiteral("/without-opengl"));
        if (!run)
            QSKIP("needs root and a private mount namespace to hide a system library");
        QVERIFY2(run->first == 0, qPrintable(run->second));
        // The shell, mount and rm inherit the same environment and write logs at this prefix too.
        // The checks below therefore look for libOpenGL alone and leave out the general search for
        // strays.
        const QStringList loaded = loadedObjects(absent);
        const BundleFiles bundle(bundlePath);
        QVERIFY2(bundle.loadedFromBundle(loaded, QStringLiteral("lib/fallback/libOpenGL.so.0")), qPrintable(loaded.join(u'\n')));
        QVERIFY(std::none_of(loaded.begin(), loaded.end(), [&bundle](const QString &path) {
            return QFileInfo(path).fileName() == QStringLiteral("libOpenGL.so.0") && !bundle.inside(path);
        }));
    }

    // Any other system library missing: one line naming it and its package, no loader message.
    void missingSystemLibraryNamesItsPackage_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("package");
        QTest::newRow("EGL") << QStringLiteral("libEGL.so.1") << QStringLiteral("libegl1");
        QTest::newRow("X11 client") << QStringLiteral("libxcb.so.1") << QStringLiteral("libxcb1");
        // Here the missing library is one that libOpenGL itself relies on. The expected message
        // still names just libGLdispatch.so.0, although two libraries are hidden.
        QTest::newRow("GL dispatch, with libOpenGL gone too")
            << QStringLiteral("libGLdispatch.so.0") << QStringLiteral("libglvnd0");
    }

    void missingSystemLibraryNamesItsPackage()
    {
        QFETCH(QString, library);
        QFETCH(QString, package);
        QStringList hidden = {library};
        if (library == QStringLiteral("libGLdispatch.so.0"))
            hidden << QStringLiteral("libOpenGL.so.0");
        const auto run = runWithout(hidden, bundlePath + QStringLiteral("/bin/calmport"), environment(dir.path() + QStringLiteral("/ld-missing")),
                                    dir.path() + QStringLiteral("/without-") + library);
        if (!run)
            QSKIP("needs root and a private mount namespace to hide a system library");
        // 127 is also what the loader returns for a missing library, so the code alone does not
        // show who stopped the start. The exact comparison of standard error does: a message from
        // the loader would differ.
        QCOMPARE(run->first, 127);
        QCOMPARE(run->second, QStringLiteral("Calmport cannot start: this system lacks %1; install the package %2.\n").arg(library, package));
    }

    void startsOnItsOwnQt_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("fromBundle");
        // Paths are relative to the bundle's root, as loadedFromBundle() expects them.
        const QStringList common = {QStringLiteral("lib/libQt6Widgets.so.6"), QStringLiteral("lib/libQt6DBus.so.6")};
        QTest::newRow("offscreen") << QStringLiteral("offscreen") << common + QStringList{QStringLiteral("plugins/platforms/libqoffscreen.so")};
        QTest::newRow("X11") << QStringLiteral("xcb")
                             << common + QStringList{QStringLiteral("plugins/platforms/libqxcb.so"), QStringLiteral("lib/libQt6XcbQpa.so.6")};
    }

    void startsOnItsOwnQt()
    {
        QFETCH(QString, platform);
        QFETCH(QStringList, fromBundle);

        // A real start: it owns its name on the session bus, and a second start hands its
        // request to the running one, which answers from its event loop.
        const QString logs = dir.path() + QStringLiteral("/ld-start-") + platform;
        QProcessEnvironment environment = this->environment(logs);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        // If a check fails early, the destructor kills the program, so it does not keep the bus
        // name into the next row.
        QProcess running;
        running.setProcessEnvironment(environment);
        running.setProcessChannelMode(QProcess::ForwardedChannels);
        running.start(bundlePath + QStringLiteral("/bin/calmport"));
        QVERIFY(running.waitForStarted());
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(SingleInstance::serviceName), 60000);
        QProcess again;
        // The second start logs under the same prefix, in a file of its own, so the library checks
        // at the end cover both processes.
        again.setProcessEnvironment(environment);
        again.start(bundlePath + QStringLiteral("/bin/calmport"));
        QVERIFY(again.waitForFinished(60000));
        QCOMPARE(again.exitCode(), 0);
        QVERIFY(running.state() == QProcess::Running);
        running.terminate();
        QVERIFY(running.waitForFinished(60000));
        // The name must be free before the next row, or its program would hand over to this one
        // and end instead of starting.
        QTRY_VERIFY_WITH_TIMEOUT(!bus->isServiceRegistered(SingleInstance::serviceName), 60000);

        const BundleFiles bundle(bundlePath);
        const QStringList loaded = loadedObjects(logs);
        for (const QString &path : fromBundle)
            QVERIFY2(bundle.loadedFromBundle(loaded, path), qPrintable(path));
        const QStringList wrong = takenFromOutside(bundle, loaded);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

    void updatesItself()
    {
        // Marked as an older copy, it is offered the published release and takes it.
        QFile infoFile(bundlePath + QStringLiteral("/Info.json"));
        QJsonObject info = QJsonDocument::fromJson(readAll(infoFile.fileName())).object();
        // Changes the version alone. The identifier and the other entries stay as released, so the
        // copy still matches the feed's product.
        info.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("0.9"));
        QVERIFY(infoFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        infoFile.write(QJsonDocument(info).toJson());
        // Closing writes out the buffered text, which has to be on disk before the updater's
        // Bundle reads it.
        infoFile.close();

        UpdaterOptions options;
        options.workRoot = dir.path();
        Updater updater(Bundle(bundlePath), server.webHost(), options);
        const auto release = updater.availableRelease();
        QVERIFY(release.has_value());
        QCOMPARE(release->version, version);
        // An empty result means the installation succeeded.
        QCOMPARE(updater.tryInstall(*release), std::nullopt);

        // Equality covers Info.json as well, so the "0.9" written above must be gone, and the next
        // line shows that nothing was left beside the bundle.
        QVERIFY(treeSnapshot(bundlePath) == unpacked);
        QCOMPARE(folderEntries(QFileInfo(bundlePath).path()), QStringList{QStringLiteral("Calmport")});
        checkVersionRun(dir.path() + QStringLiteral("/ld-updated"));

        // Now it is current: the same feed offers nothing more.
        Updater current(Bundle(bundlePath), server.webHost(), options);
        QCOMPARE(current.availableRelease(), std::nullopt);
    }

    // The update as the user lives it: this process plays the running copy (it holds the bus
    // name), installs the release over its bundle and relaunches, and the real program comes
    // back as the one running copy. An old copy slow to let go of the name is waited for.
    void relaunchedCopyTakesOver_data()
    {
        QTest::addColumn<bool>("slowToLetGo");
        QTest::newRow("old copy lets go first") << false;
        QTest::newRow("old copy slow to let go") << true;
    }
    void relaunchedCopyTakesOver()
    {
        QFETCH(bool, slowToLetGo);
        // The relaunched program inherits this; it runs on the harness's X server.
        qputenv("QT_QPA_PLATFORM", "xcb");
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        SingleInstance::Service running({});
        // This process must be the owner from the start. A name still held by an earlier test
        // would give another answer and stop the test here.
        QCOMPARE(SingleInstance::claim(bus, &running), SingleInstance::Claim::owned);

        // The row's value makes the folder "relaunch-0" or "relaunch-1", so each row updates a
        // fresh copy and processesOf() cannot count a program of the other row.
        const QString oldCopy = dir.path() + QStringLiteral("/relaunch-%1/Applications/Calmport").arg(int(slowToLetGo));
        // The old program is a script that prints a word and ends. Had the release not replaced
        // it, the relaunch would bring up nothing that claims the bus name, and the waits below
        // would run out.
        QVERIFY(writeBundle(oldCopy, bundleInfo(QStringLiteral("0.9"), *Bundle(qEnvironmentVariable("CALMPORT_BINARY_DIR")).identifier()), "#!/bin/sh\necho old\n"));
        UpdaterOptions options;
        options.workRoot = dir.path();
        int quits = 0;
        // Counts instead of quitting, since this process has to live on to watch the new copy.
        options.quit = [&quits] { ++quits; };
        Updater updater(Bundle(oldCopy), server.webHost(), options);
        if (!slowToLetGo)
            updater.setBeforeRelaunch([bus] { SingleInstance::release(bus); });
        const auto release = updater.availableRelease();
        QVERIFY(release.has_value());
        QCOMPARE(updater.tryInstall(*release), std::nullopt);
        updater.relaunch();
        QCOMPARE(quits, 1);

        const QString program = Bundle(oldCopy).executable();
        if (slowToLetGo) {
            // The new copy queues behind this one instead of handing over to it and ending.
            QTRY_COMPARE_WITH_TIMEOUT(nameQueue().size(), 2, 30000);
            SingleInstance::release(bus);
        }
        QTRY_VERIFY_WITH_TIMEOUT(bus.interface()->isServiceRegistered(SingleInstance::serviceName), 30000);
        const QList<qint64> copies = processesOf(program);
        QCOMPARE(copies.size(), 1);
        // Being registered is not enough, as this process held the same name before. The owner's
        // process id has to be that of the relaunched program.
        QCOMPARE(qint64(bus.interface()->servicePid(SingleInstance::serviceName).value()), copies.first());
        ::kill(pid_t(copies.first()), SIGTERM);
        // Waits for both the process and the name to go, because the next row has to claim the
        // name as its owner.
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(program).isEmpty() && !bus.interface()->isServiceRegistered(SingleInstance::serviceName), calmport::test::eventBoundMs);
    }
};

// The test runs on a QCoreApplication and needs no display itself. QT_QPA_PLATFORM matters only to
// the programs it starts.
QTEST_GUILESS_MAIN(ReleaseArchiveTest)
#include "test_release_archive.moc"
