#pragma once

#include "core/lifetime.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace calmport {

class AudioSystem;
class Settings;

// What the crackling fix changed on the sound server and has not put back yet, written to the
// settings before each change. pipewire-pulse saves a mute across restarts, so a quit or a
// server restart in the middle of the fix would leave the speakers muted: what is left is put
// back when the server is next seen (at start, and whenever it is back), where it is still as
// the fix left it. What someone else changed since is theirs and stays.
class OutputTraces final : public QObject
{
    Q_OBJECT

public:
    static const QString settingsKey;

    struct Trace
    {
        QString builtIn;   // the built-in output's server name
        bool muted = false; // muted by the fix
        QString output;     // the user's default, while the fix has the built-in output default

        bool isEmpty() const { return !muted && output.isEmpty(); }
    };

    OutputTraces(AudioSystem &audio, Settings &settings);

    std::optional<Trace> pending() const;
    // Replaces what is pending; an empty trace forgets it.
    void keep(const Trace &trace);
    // While a fix runs it puts back its own changes, so the server's return does not.
    void setFixing(bool fixing) { m_fixing = fixing; }

private:
    void serverChanged();
    QCoro::Task<> restore();
    QCoro::Task<bool> unmute(const Trace &trace) const;
    QCoro::Task<bool> putDefaultBack(const Trace &trace) const;

    AudioSystem &m_audio;
    Settings &m_settings;
    bool m_wasReady = false;
    bool m_fixing = false;
    bool m_restoring = false;
    Lifetime m_lifetime; // the server answers from the event loop, maybe after this is gone
};

} // namespace calmport
