/*
 * Starts the real program for a test and observes it from outside: its windows are read by
 * matching the text xwininfo prints, its bus name by asking the session bus. The window and name
 * queries are snapshots that don't wait for a state to appear, so tests poll them.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// The real program started by a test under Xvfb, and what the X server shows of it.
namespace calmport::test {

// A program that cannot start or takes over ten seconds is not reported: the caller gets what was
// printed so far, and empty text then reads as no window found.
inline QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The program's top-level windows on the X server: id, title and size.
inline QStringList windows(const QString &title, const QString &size)
{
    QStringList ids;
    // Title and size enter the pattern unescaped, as regular expression text. The pattern ends
    // after the size, so 560x480 also matches 560x480+0+0 at any position.
    const QRegularExpression line(QStringLiteral("^\\s+(0x[0-9a-f]+) \"%1\": \\(\"calmport\" \"calmport\"\\)\\s+%2").arg(title, size),
                                  QRegularExpression::MultilineOption);
    for (auto match = line.globalMatch(run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})); match.hasNext();)
        ids.append(match.next().captured(1));
    return ids;
}

inline bool mainWindowShown()
{
    // A window can be listed in the tree without being mapped, so each match is queried again for
    // its map state.
    for (const QString &id : windows(QStringLiteral("Calmport"), QStringLiteral("560x480"))) {
        if (run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}).contains(QStringLiteral("Map State: IsViewable")))
            return true;
    }
    return false;
}

// The tray host has taken the icon: its window sits inside the host's.
inline bool iconEmbedded()
{
    const QString tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    // Nested windows are indented further, so asking for at least eight spaces leaves out a window
    // directly under the root.
    return tree.contains(QRegularExpression(QStringLiteral("\\n {8,}0x[0-9a-f]+ \"calmport\": \\(\"calmport\" \"calmport\"\\)")));
}

class Instance
{
public:
    explicit Instance(const QStringList &arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(qEnvironmentVariable("CALMPORT_EXECUTABLE"), arguments);
    }
    ~Instance()
    {
        // Leaving the scope asks the program to end and gives it five seconds; QProcess kills what
        // is still running when it is destroyed.
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    bool finished(int timeoutMs) { return m_process.waitForFinished(timeoutMs); }
    // A crash reads as -1, so it cannot pass for a clean exit with 0.
    int exitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

inline bool nameOwned()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("app.calmport.Calmport"));
}


} // namespace calmport::test
