#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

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
    const QRegularExpression line(QStringLiteral("^\\s+(0x[0-9a-f]+) \"%1\": \\(\"calmport\" \"Calmport\"\\)\\s+%2").arg(title, size),
                                  QRegularExpression::MultilineOption);
    for (auto match = line.globalMatch(run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})); match.hasNext();)
        ids.append(match.next().captured(1));
    return ids;
}

// The id of the program's window of that size while it is on screen; empty when it is not.
inline QString shownWindow(const QString &size)
{
    for (const QString &id : windows(QStringLiteral("Calmport"), size)) {
        if (run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}).contains(QStringLiteral("Map State: IsViewable")))
            return id;
    }
    return {};
}

inline QString shownMainWindow()
{
    return shownWindow(QStringLiteral("560x480"));
}

inline bool mainWindowShown()
{
    return !shownMainWindow().isEmpty();
}

// Where a window is on the X screen.
inline QRect windowGeometry(const QString &id)
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const auto value = [&info](const char *name) {
        return QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(name))).match(info).captured(1).toInt();
    };
    return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
}

// What the X screen shows.
inline QImage x11Screen()
{
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    import.waitForFinished(30000);
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

// The tray host has taken the icon: its window sits inside the host's.
inline bool iconEmbedded()
{
    const QString tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    return tree.contains(QRegularExpression(QStringLiteral("\\n {8,}0x[0-9a-f]+ \"Calmport\": \\(\"calmport\" \"Calmport\"\\)")));
}

// The program, its standard error kept for the test (and passed on to the test's own).
class Instance
{
public:
    explicit Instance(const QStringList &arguments = {}, const QString &platform = QStringLiteral("xcb"))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            const QByteArray more = m_process.readAllStandardOutput();
            m_out += more;
            std::fwrite(more.constData(), 1, std::size_t(more.size()), stdout);
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            const QByteArray more = m_process.readAllStandardError();
            m_log += more;
            std::fwrite(more.constData(), 1, std::size_t(more.size()), stderr);
        });
        QObject::connect(&m_process, &QProcess::finished, [this] { m_ended = true; });
        m_process.start(qEnvironmentVariable("CALMPORT_EXECUTABLE"), arguments);
    }
    ~Instance()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    bool finished(int timeoutMs) { return m_process.waitForFinished(timeoutMs); }
    int exitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }
    bool running() const { return m_process.state() == QProcess::Running; }
    // It started and has ended (one still starting is not running either).
    bool ended() const { return m_ended; }
    qint64 pid() const { return m_process.processId(); }
    // What it logged so far; read as the event loop runs.
    bool logged(const QString &text) const { return QString::fromUtf8(m_log).contains(text); }
    bool logged(const QRegularExpression &pattern) const { return QString::fromUtf8(m_log).contains(pattern); }
    // What it printed on its standard output so far.
    QString printed() const { return QString::fromUtf8(m_out); }

private:
    QProcess m_process;
    QByteArray m_log;
    QByteArray m_out;
    bool m_ended = false;
};

inline bool nameOwned()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("app.calmport.Calmport"));
}


} // namespace calmport::test
