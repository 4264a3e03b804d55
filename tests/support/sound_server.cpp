#include "sound_server.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>

namespace calmport::test {

std::optional<QString> pactl(const QStringList &arguments, const QString &server)
{
    QProcess process;
    process.start(u"pactl"_qs, server.isEmpty() ? arguments : QStringList{u"-s"_qs, server} + arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString defaultName(const QString &kind)
{
    return pactl({QStringLiteral("get-default-") + kind}).value_or(QString()).trimmed();
}

bool onPipeWire()
{
    static const bool pipeWire = pactl({u"info"_qs}).value_or(QString()).contains(u"on PipeWire"_qs);
    return pipeWire;
}

namespace {

// The fields of the short listing's line for one device.
QStringList listed(const QString &kind, const QString &name, const QString &server)
{
    const QString listing = pactl({u"list"_qs, u"short"_qs, kind}, server).value_or(QString());
    for (const QString &line : listing.split(u'\n')) {
        const QStringList fields = line.split(u'\t');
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
    const auto module = pactl({u"load-module"_qs, u"module-null-sink"_qs, u"sink_name="_qs + name, u"sink_properties=\""_qs + properties + u'"'}, server);
    m_module = module.value_or(QString()).trimmed();
}

TemporarySink::~TemporarySink()
{
    unload();
}

void TemporarySink::unload()
{
    if (!m_module.isEmpty())
        pactl({u"unload-module"_qs, m_module}, m_server);
    m_module.clear();
}

PrivateSoundServer::PrivateSoundServer()
{
    QDir(m_dir.path()).mkpath(u"runtime"_qs);
    QFile::setPermissions(m_dir.filePath(u"runtime"_qs), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir(m_dir.path()).mkpath(u"state"_qs);
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PULSE_RUNTIME_PATH"_qs, m_dir.filePath(u"runtime"_qs));
    environment.insert(u"PULSE_STATE_PATH"_qs, m_dir.filePath(u"state"_qs));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    if (onPipeWire()) {
        m_process.setProgram(u"pipewire-pulse"_qs);
        return;
    }
    QFile script(m_dir.filePath(u"server.pa"_qs));
    if (script.open(QIODevice::WriteOnly)) {
        script.write(u"load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                     "load-module module-null-sink sink_name=restart_probe sink_properties=\"device.description='Restart Probe' device.form_factor=internal\"\n"
                     "set-default-sink restart_probe\n"_qs.arg(m_dir.filePath(u"runtime/native"_qs)).toUtf8());
    }
    m_process.setProgram(u"pulseaudio"_qs);
    m_process.setArguments({u"-n"_qs, u"-F"_qs, script.fileName(), u"--daemonize=no"_qs, u"--exit-idle-time=-1"_qs, u"--realtime=no"_qs,
                            u"--high-priority=no"_qs, u"--use-pid-file=no"_qs, u"--log-target=file:"_qs + m_dir.filePath(u"pulseaudio.log"_qs)});
}

PrivateSoundServer::~PrivateSoundServer()
{
    stop();
}

QString PrivateSoundServer::address() const
{
    return u"unix:"_qs + m_dir.filePath(u"runtime/native"_qs);
}

bool PrivateSoundServer::start()
{
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    return QTest::qWaitFor([this] { return pactl({u"info"_qs}, address()).has_value(); }, 10000);
}

void PrivateSoundServer::setFrozen(bool frozen)
{
    if (m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), frozen ? SIGSTOP : SIGCONT);
}

void PrivateSoundServer::stop()
{
    setFrozen(false);
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

} // namespace calmport::test
