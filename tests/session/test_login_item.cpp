/*
 * Checks a login item that is kept as a desktop entry file in an autostart folder, by comparing
 * the file's bytes and the state read back from it. Tests either let the item write the entry
 * itself or plant a file or folder at its path first, then switch it on or off or have it follow
 * the program. Nearly all of them pass in a folder below one temporary directory, which is emptied
 * before each run so that no entry leaks into the next. Refused changes are provoked by blocking
 * the path, and the warning they log is matched against one shared pattern.
 */
#include "session/login_item.h"

#include "session/launch_at_login.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace calmport;

namespace {

const QString program = QStringLiteral("/usr/bin/calmport");

// A file that can't be opened gives empty bytes, so a missing entry and an empty one look the same
// here.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, so a test can plant a file at the entry's path or at the
// autostart folder's own path.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The \S demands some reason text after the colon; a bare prefix doesn't match.
const QRegularExpression failureLine(QStringLiteral("^Calmport: login item change failed: \\S.*$"));

} // namespace

class LoginItemTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Only a path: init() leaves the root empty, so switching on has to create config/autostart
    // itself.
    QString folder() const { return dir.filePath(QStringLiteral("config/autostart")); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(dir.isValid());
        // QtTest calls init() before every test function and every data row, while dir lives as
        // long as the test object. The root is removed with its contents, so it has to be made
        // again.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    void defaultFolderFollowsXdgConfigHome()
    {
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        const LoginItem item(program);
        // Restored before the comparison because a failing QCOMPARE returns at once. The path is
        // read only afterwards, so the item must have settled its folder when it was constructed.
        qputenv("XDG_CONFIG_HOME", saved);
        QCOMPARE(item.entryPath(), folder() + QStringLiteral("/app.calmport.Calmport.desktop"));
    }

    void onAndOff()
    {
        LoginItem item(program, folder());
        QVERIFY(!item.isEnabled());
        // From here a matching warning fails the test, so the repeated set() calls below must also
        // pass silently, including switching off when no file is left.
        QTest::failOnWarning(failureLine);
        item.set(true);
        QVERIFY(item.isEnabled());
        QCOMPARE(contents(item.entryPath()), QByteArray("[Desktop Entry]\n"
                                                        "Type=Application\n"
                                                        "Name=Calmport\n"
                                                        "Exec=/usr/bin/calmport --autostart\n"
                                                        "Terminal=false\n"));
        item.set(true);
        QVERIFY(item.isEnabled());
        item.set(false);
        QVERIFY(!item.isEnabled());
        QVERIFY(!QFile::exists(item.entryPath()));
        item.set(false);
        QVERIFY(!item.isEnabled());
    }

    void execQuotesThePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("plain") << QStringLiteral("/home/ann/Applications/Calmport/bin/calmport")
                               << QByteArray("Exec=/home/ann/Applications/Calmport/bin/calmport --autostart");
        QTest::newRow("space") << QStringLiteral("/home/ann/My Apps/calmport") << QByteArray("Exec=\"/home/ann/My Apps/calmport\" --autostart");
        // Two layers of escaping apply: quoting turns $ into \$, then the string value doubles
        // each backslash, giving \\$ in the file. A single backslash in the path therefore ends up
        // as four.
        QTest::newRow("shell characters") << QStringLiteral("/opt/a$b`c\"d\\e/calmport")
                                          << QByteArray("Exec=\"/opt/a\\\\$b\\\\`c\\\\\"d\\\\\\\\e/calmport\" --autostart");
        // A lone % would start a field code in Exec, so it is doubled. It doesn't call for quotes.
        QTest::newRow("percent") << QStringLiteral("/opt/100%/calmport") << QByteArray("Exec=/opt/100%%/calmport --autostart");
    }

    void execQuotesThePath()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, exec);
        LoginItem item(path, folder());
        item.set(true);
        QVERIFY(item.isEnabled());
        // Compares whole lines, so extra text around the command fails; the file is printed on
        // failure.
        QVERIFY2(contents(item.entryPath()).split('\n').contains(exec), contents(item.entryPath()).constData());
    }

    void hiddenEntriesAreOff_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("plain") << QByteArray("[Desktop Entry]\nType=Application\nExec=calmport\n") << true;
        QTest::newRow("Hidden=true") << QByteArray("[Desktop Entry]\nExec=calmport\nHidden=true\n") << false;
        QTest::newRow("spaced") << QByteArray("[Desktop Entry]\nHidden = true \n") << false;
        // Without an Exec line the entry still counts as on, so the state rests on the switch-off
        // keys alone.
        QTest::newRow("Hidden=false") << QByteArray("[Desktop Entry]\nHidden=false\n") << true;
        // Hidden counts only inside [Desktop Entry]; the same key in a later group is ignored.
        QTest::newRow("other group") << QByteArray("[Desktop Entry]\nExec=calmport\n[Desktop Action x]\nHidden=true\n") << true;
        QTest::newRow("switched off by the desktop") << QByteArray("[Desktop Entry]\nExec=calmport\nX-GNOME-Autostart-enabled=false\n") << false;
        QTest::newRow("switched on by the desktop") << QByteArray("[Desktop Entry]\nExec=calmport\nX-GNOME-Autostart-enabled=true\n") << true;
    }

    void hiddenEntriesAreOff()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        const LoginItem item(program, folder());
        // Written after the item was constructed, so isEnabled() has to see the file as it is now.
        writeFile(item.entryPath(), entry);
        QCOMPARE(item.isEnabled(), enabled);
    }

    void turningOnReplacesAHiddenEntry()
    {
        LoginItem item(program, folder());
        writeFile(item.entryPath(), "[Desktop Entry]\nHidden=true\n");
        // An existing file isn't enough to skip the write: the hidden entry must be replaced.
        item.set(true);
        QVERIFY(item.isEnabled());
    }

    void entryFollowsTheMovedProgram_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QByteArray>("afterwards"); // the entry once the moved copy started
        const QByteArray old = "[Desktop Entry]\nType=Application\nName=Calmport\nExec=/old/place/calmport\nTerminal=false\n";
        const QByteArray current = "[Desktop Entry]\nType=Application\nName=Calmport\nExec=/usr/bin/calmport --autostart\nTerminal=false\n";
        QTest::newRow("points at the old place") << old << current;
        QTest::newRow("starts it without saying it is a login start")
            << QByteArray("[Desktop Entry]\nType=Application\nName=Calmport\nExec=/usr/bin/calmport\nTerminal=false\n") << current;
        QTest::newRow("already current") << current << current;
        // A switched-off entry stays byte for byte the same, stale Exec included, so moving the
        // program never undoes the user's choice.
        QTest::newRow("switched off") << old + "Hidden=true\n" << old + "Hidden=true\n";
        QTest::newRow("switched off by the desktop") << old + "X-GNOME-Autostart-enabled=false\n" << old + "X-GNOME-Autostart-enabled=false\n";
        // Empty bytes stand for no file at all; following the program must not create one.
        QTest::newRow("none") << QByteArray() << QByteArray();
    }

    void entryFollowsTheMovedProgram()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, afterwards);
        LoginItem item(program, folder());
        if (!entry.isEmpty())
            writeFile(item.entryPath(), entry);
        QTest::failOnWarning(failureLine);
        item.followProgram();
        QCOMPARE(contents(item.entryPath()), afterwards);
        // Catches stray files left beside the entry, hidden ones included, and tells a missing
        // entry from an empty one, which contents() can't.
        QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), entry.isEmpty() ? 0 : 1);
    }

    void refusedChangeIsLoggedAndReadBack_data()
    {
        QTest::addColumn<bool>("enable");
        QTest::newRow("register: a file where the folder should be") << true;
        QTest::newRow("unregister: a folder in the entry's place") << false;
    }

    void refusedChangeIsLoggedAndReadBack()
    {
        QFETCH(bool, enable);
        LoginItem item(program, folder());
        if (enable)
            writeFile(folder(), "not a folder");
        else
            QVERIFY(QDir().mkpath(item.entryPath() + QStringLiteral("/inside")));
        // Must precede the change: it swallows the expected warning and fails the test if none
        // arrives.
        QTest::ignoreMessage(QtWarningMsg, failureLine);
        item.set(enable);
        QVERIFY(!item.isEnabled());
    }

    // The switch springs back to the real state after a refused change.
    void switchReadsTheRealStateBack()
    {
        LoginItem item(program, folder());
        writeFile(folder(), "not a folder");
        LaunchAtLogin launchAtLogin(item);
        QTest::ignoreMessage(QtWarningMsg, failureLine);
        launchAtLogin.setEnabled(true);
        QVERIFY(!launchAtLogin.isEnabled());

        // With the obstacle gone the same objects must succeed, so a refusal may not stick.
        QFile::remove(folder());
        launchAtLogin.setEnabled(true);
        QVERIFY(launchAtLogin.isEnabled());
    }
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(LoginItemTest)
#include "test_login_item.moc"
