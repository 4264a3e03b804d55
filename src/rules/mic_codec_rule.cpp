#include "mic_codec_rule.h"

#include "audio/audio_system.h"
#include "audio/high_quality_switch.h"

#include "core/wait_until.h"

namespace calmport {

bool MicCodecRule::detect() const
{
    const auto input = m_audio.defaultInput();
    if (!input)
        return false;
    const auto output = m_audio.defaultOutput();
    if (!output)
        return false;
    if (!input->isBluetooth() || !output->isBluetooth() || !m_audio.builtInInput())
        return false;
    // A headset's microphone lowers the sound only in the call profile, which something
    // recording from it brings. WirePlumber keeps a loopback source as the default input
    // while the headset plays in high quality: idle, it costs nothing.
    const auto card = m_audio.card(*input);
    return (card && card->activeKind() == ProfileKind::Call) || m_audio.isRecordedFrom(*input);
}

QCoro::Task<FixOutcome> MicCodecRule::fix() const
{
    const auto builtIn = m_audio.builtInInput();
    if (!builtIn)
        co_return FixOutcome::failed(QStringLiteral("no built-in microphone"));
    const auto previous = m_audio.defaultInput();
    // Named: g++ 12 destroys temporaries inside a co_await expression twice.
    QCoro::Task<bool> switching = m_audio.setDefaultInput(*builtIn);
    if (!co_await switching)
        co_return FixOutcome::failed(QStringLiteral("could not switch input"));
    if (previous && previous->isBluetooth()) {
        QCoro::Task<> freeing = freeHeadset(*previous, *builtIn);
        co_await freeing;
    }
    co_return FixOutcome::fixed(QStringLiteral("input switched to ") + builtIn->name);
}

QCoro::Task<> MicCodecRule::freeHeadset(AudioDevice microphone, AudioDevice builtIn) const
{
    // PipeWire tells which recordings follow the default: they go along. What chose the
    // headset's microphone keeps it, and with it the call profile.
    bool unknown = false;
    const auto streams = m_audio.server().recordingStreams();
    for (const RecordingStream &stream : streams) {
        if (stream.source != microphone.serverName)
            continue;
        unknown = unknown || !stream.followsDefault.has_value();
        if (stream.followsDefault != true)
            continue;
        QCoro::Task<bool> moving = m_audio.server().moveRecordingStream(stream.index, builtIn.serverName);
        co_await moving;
    }
    // PulseAudio does not tell; it moves the followers itself with the default, and what it
    // leaves on the microphone chose it.
    if (unknown) {
        SoundServer *server = &m_audio.server();
        QCoro::Task<bool> moved = waitUntil(server, &SoundServer::changed, m_clock, serverMoves, [this, microphone] { return !m_audio.hasCall(microphone); });
        co_await moved;
    }
    const auto card = m_audio.card(microphone);
    if (m_audio.hasCall(microphone) || !card || card->activeKind() != ProfileKind::Call)
        co_return;
    const auto output = m_audio.defaultOutput();
    const bool playsOnHeadset = output && AudioSystem::isSameHeadset(*output, microphone);
    const HighQualitySwitch highQuality(m_audio, m_clock);
    QCoro::Task<std::optional<AudioDevice>> leaving = highQuality.apply(card->name, playsOnHeadset);
    co_await leaving;
}

} // namespace calmport
