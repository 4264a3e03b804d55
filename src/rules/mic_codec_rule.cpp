#include "mic_codec_rule.h"

#include "audio/audio_system.h"
#include "audio/high_quality_switch.h"

namespace calmport {

bool MicCodecRule::detect() const
{
    const auto input = m_audio.defaultInput();
    if (!input)
        return false;
    const auto output = m_audio.defaultOutput();
    if (!output)
        return false;
    return input->isBluetooth() && output->isBluetooth() && m_audio.builtInInput().has_value();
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
    if (previous && previous->isBluetooth() && !previous->cardName.isEmpty()) {
        QCoro::Task<> freeing = freeHeadset(*previous, *builtIn);
        co_await freeing;
    }
    co_return FixOutcome::fixed(QStringLiteral("input switched to ") + builtIn->name);
}

QCoro::Task<> MicCodecRule::freeHeadset(AudioDevice microphone, AudioDevice builtIn) const
{
    const auto output = m_audio.defaultOutput();
    const bool playsOnHeadset = output && output->cardName == microphone.cardName;
    // A stream that asked for the headset's microphone itself keeps it, and with it the call mode.
    bool kept = false;
    const auto streams = m_audio.server().recordingStreams();
    for (const RecordingStream &stream : streams) {
        if (stream.source != microphone.serverName)
            continue;
        if (stream.followsDefault == false) {
            kept = true;
            continue;
        }
        QCoro::Task<bool> moving = m_audio.server().moveRecordingStream(stream.index, builtIn.serverName);
        if (!co_await moving)
            kept = true;
    }
    const auto card = m_audio.server().card(microphone.cardName);
    if (kept || !card || card->activeKind() != ProfileKind::Call)
        co_return;
    const HighQualitySwitch highQuality(m_audio, m_clock);
    QCoro::Task<std::optional<AudioDevice>> leaving = highQuality.apply(card->name, playsOnHeadset);
    co_await leaving;
}

} // namespace calmport
