#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace calmport::test {

// Runs pactl against the sandbox's sound server (or `server`); the standard output, or
// nothing when pactl failed.
std::optional<QString> pactl(const QStringList &arguments, const QString &server = {});

// The name of the server's default sink or source ("sink", "source"), or empty.
QString defaultName(const QString &kind);

// Whether the sandbox's sound server is PipeWire's pulse server.
bool onPipeWire();

// The server's index of a sink or source ("sinks", "sources") by name, or -1.
int serverIndex(const QString &kind, const QString &name, const QString &server = {});
// The server's state of a sink or source by name ("RUNNING", "IDLE", "SUSPENDED"), or empty.
QString serverState(const QString &kind, const QString &name);

// pacat playing silence into a sink ("playback"), or recording a source into nothing
// ("record"); on the default device when none is named. It stops when it goes.
class PacatStream
{
public:
    PacatStream(const QString &mode, const QString &device);
    ~PacatStream() { stop(); }
    void stop();

private:
    QProcess m_process;
};

// A null sink loaded for one test and unloaded when it goes.
class TemporarySink
{
public:
    // `properties` is the server's property list text, e.g. "device.bus=usb device.description='X'".
    TemporarySink(const QString &name, const QString &properties, const QString &server = {});
    ~TemporarySink();
    bool loaded() const { return !m_module.isEmpty(); }
    void unload();

private:
    QString m_server;
    QString m_module;
};

// A sound server of the test's own, on its own socket, that the test can stop and start:
// PulseAudio with one null sink, or a second pipewire-pulse on the sandbox's PipeWire.
class PrivateSoundServer
{
public:
    PrivateSoundServer();
    ~PrivateSoundServer();

    QString address() const; // libpulse server string
    bool start();            // true once it answers
    void stop();             // kills it and waits for the end
    // A frozen server keeps its connections but answers nothing until thawed.
    void setFrozen(bool frozen);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace calmport::test
