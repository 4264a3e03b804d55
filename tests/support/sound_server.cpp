/*
 * Drives sound servers for tests through child processes: pactl for questions and module changes,
 * pacat for streams, and a whole server for tests that stop or freeze one. The other helpers build
 * on pactl(), whose empty optional they turn into an empty string, -1 or false. An empty server
 * argument leaves the choice of server to pactl's own defaults; PrivateSoundServer::address()
 * gives the string that reaches the private one instead. The classes end what they started in
 * their destructors.
 */
#include "sound_server.h"
#include "support/event_bound.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>

namespace calmport::test {

using namespace Qt::StringLiterals;

std::optional<QString> pactl(const QStringList &arguments, const QString &server)
{
    QProcess process;
    process.start(u"pactl"_s, server.isEmpty() ? arguments : QStringList{u"-s"_s, server} + arguments);
    // No start, no end within 10 seconds, a crash and a nonzero exit code all give nullopt.
    // Success without output gives an empty string, so has_value() alone tells whether the command
    // worked.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

PacatStream::PacatStream(const QString &mode, const QString &device)
{
    // The redirections must be in place before start(). /dev/zero has no end, so playback lasts
    // until stop().
    if (mode == u"playback"_s)
        m_process.setStandardInputFile(u"/dev/zero"_s);
    else
        m_process.setStandardOutputFile(QProcess::nullDevice());
    QStringList arguments{u"--"_s + mode, u"--latency-msec=50"_s};
    if (!device.isEmpty())
        arguments.append(u"--device="_s + device);
    m_process.start(u"pacat"_s, arguments);
    m_process.waitForStarted(5000);
}

void PacatStream::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    // Waiting brings the state to NotRunning, so the destructor's stop() after an explicit one
    // returns at once.
    m_process.waitForFinished(5000);
}

QString defaultName(const QString &kind)
{
    return pactl({QStringLiteral("get-default-") + kind}).value_or(QString()).trimmed();
}

bool onPipeWire()
{
    // Asked once per test process and kept; a pactl that fails on that first call counts as no.
    static const bool pipeWire = pactl({u"info"_s}).value_or(QString()).contains(u"on PipeWire"_s);
    return pipeWire;
}

namespace {

// The fields of the short listing's line for one device.
QStringList listed(const QString &kind, const QString &name, const QString &server)
{
    const QString listing = pactl({u"list"_s, u"short"_s, kind}, server).value_or(QString());
    for (const QString &line : listing.split(u'\n')) {
        const QStringList fields = line.split(u'\t');
        // Fields are index, name, driver, sample format and state, so "7, speakers, driver,
        // format, IDLE" has five and at(4) is IDLE. The size check guards that access and skips
        // the empty piece after the last newline.
        if (fields.size() > 4 && fields.at(1) == name)
            return fields;
    }
    return {};
}

} // namespace

int serverIndex(const QString &kind, const QString &name, const QString &server)
{
    const QStringList fields = listed(kind, name, server);
    return fields.isEmpty() ? -1 : fields.at(0).toInt();
}

QString serverState(const QString &kind, const QString &name)
{
    const QStringList fields = listed(kind, name, {});
    return fields.isEmpty() ? QString() : fields.at(4).trimmed();
}

TemporarySink::TemporarySink(const QString &name, const QString &properties, const QString &server)
    : m_server(server)
{
    // No shell is involved, so the double quotes reach the server as part of the argument and hold
    // a property list with spaces together.
    const auto module = pactl({u"load-module"_s, u"module-null-sink"_s, u"sink_name="_s + name, u"sink_properties=\""_s + properties + u'"'}, server);
    // load-module prints the new module's index, which unload() hands back. A failed load leaves
    // this empty, and loaded() is then false.
    m_module = module.value_or(QString()).trimmed();
}

TemporarySink::~TemporarySink()
{
    unload();
}

void TemporarySink::unload()
{
    if (!m_module.isEmpty())
        pactl({u"unload-module"_s, m_module}, m_server);
    // Forgotten after the first try, so the destructor doesn't unload the same index again.
    m_module.clear();
}

PrivateSoundServer::PrivateSoundServer()
{
    QDir(m_dir.path()).mkpath(u"runtime"_s);
    QFile::setPermissions(m_dir.filePath(u"runtime"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir(m_dir.path()).mkpath(u"state"_s);
    auto environment = QProcessEnvironment::systemEnvironment();
    // Both paths lie in the temporary folder, which keeps this server's socket and saved state
    // apart from the sandbox's.
    environment.insert(u"PULSE_RUNTIME_PATH"_s, m_dir.filePath(u"runtime"_s));
    environment.insert(u"PULSE_STATE_PATH"_s, m_dir.filePath(u"state"_s));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    if (onPipeWire()) {
        m_process.setProgram(u"pipewire-pulse"_s);
        return;
    }
    QFile script(m_dir.filePath(u"server.pa"_s));
    if (script.open(QIODevice::WriteOnly)) {
        // The socket path must stay the one address() builds, or start() would ask at a socket
        // nobody serves.
        script.write(u"load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                     "load-module module-null-sink sink_name=restart_probe sink_properties=\"device.description='Restart Probe' device.form_factor=internal\"\n"
                     "set-default-sink restart_probe\n"_s.arg(m_dir.filePath(u"runtime/native"_s)).toUtf8());
    }
    m_process.setProgram(u"pulseaudio"_s);
    // With -n the default script is not loaded, so the server has just the modules above. It must
    // not daemonize, since setFrozen() and stop() act on the direct child, and the idle time of -1
    // keeps it up without clients.
    m_process.setArguments({u"-n"_s, u"-F"_s, script.fileName(), u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--realtime=no"_s,
                            u"--high-priority=no"_s, u"--use-pid-file=no"_s, u"--log-target=file:"_s + m_dir.filePath(u"pulseaudio.log"_s)});
}

PrivateSoundServer::~PrivateSoundServer()
{
    // Runs before the members go, so the server has been killed before m_dir removes its folder.
    stop();
}

QString PrivateSoundServer::address() const
{
    return u"unix:"_s + m_dir.filePath(u"runtime/native"_s);
}

bool PrivateSoundServer::start()
{
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    // A started process may not listen yet, so pactl is repeated until one call gets an answer.
    return QTest::qWaitFor([this] { return pactl({u"info"_s}, address()).has_value(); }, calmport::test::eventBoundMs);
}

void PrivateSoundServer::setFrozen(bool frozen)
{
    // Without a running process processId() is 0, and kill(0, ...) would signal the test's own
    // process group.
    if (m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), frozen ? SIGSTOP : SIGCONT);
}

void PrivateSoundServer::stop()
{
    setFrozen(false);
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    // Once it has ended, start() can launch it again with the program, arguments and environment
    // set in the constructor.
    m_process.waitForFinished(5000);
}

} // namespace calmport::test
