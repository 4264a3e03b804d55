#pragma once

#include "audio_device.h"
#include "sound_server.h"

#include <QList>

#include <optional>

namespace calmport {

// The audio devices as the rules and the engine ask about them, over the sound server's
// state. Holds nothing of its own: every answer reflects the server's state at the call.
// Failures are absent values, empty lists or false. Use it on the sound server's thread.
class AudioSystem
{
public:
    explicit AudioSystem(SoundServer &server) : m_server(server) {}

    // Every device with a description to show, in the server's order.
    QList<AudioDevice> allDevices() const;
    std::optional<AudioDevice> device(DeviceKind kind, const QString &name) const;
    std::optional<AudioDevice> defaultSource() const;
    std::optional<AudioDevice> defaultSink() const;
    // The first built-in output. Which microphone takes over is MicrophoneFallback's to say.
    std::optional<AudioDevice> builtInSink() const;
    // The rate the device runs at, in hertz.
    std::optional<double> sampleRate(const AudioDevice &device) const;
    // Whether any stream is playing to or recording from the device.
    bool isRunning(const AudioDevice &device) const;
    std::optional<bool> isMuted(const AudioDevice &device) const;
    // False when the device's active port is known to be unusable (an empty jack).
    bool isAvailable(const AudioDevice &device) const;
    // Whether some stream records from the source, running or corked. A level meter does not
    // record.
    bool isRecordedFrom(const AudioDevice &source) const;

    QCoro::Task<bool> setDefaultSource(const AudioDevice &device, QString why) const;
    QCoro::Task<bool> setDefaultSink(const AudioDevice &device, QString why) const;
    // The default sink for a moment, not remembered as the user's choice where the server
    // can tell the two apart.
    QCoro::Task<bool> setMomentaryDefaultSink(const AudioDevice &device, QString why) const;
    QCoro::Task<bool> setCardProfile(const Card &card, const QString &profile, QString why) const;
    // Closes the device until it is resumed.
    QCoro::Task<bool> suspend(const AudioDevice &device, QString why) const;
    QCoro::Task<bool> resume(const AudioDevice &device, QString why) const;
    QCoro::Task<bool> setMuted(const AudioDevice &device, bool muted, QString why) const;

    SoundServer &server() const { return m_server; }

private:
    std::optional<AudioDevice> describe(const SoundDevice &device) const;
    std::optional<SoundDevice> find(const AudioDevice &device) const;

    SoundServer &m_server;
};

} // namespace calmport
