#include "mic_codec_rule.h"

#include "audio/audio_system.h"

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
    return switchInput(&m_audio);
}

QCoro::Task<FixOutcome> MicCodecRule::switchInput(AudioSystem *audio)
{
    const auto builtIn = audio->builtInInput();
    if (!builtIn)
        co_return FixOutcome::failed(QStringLiteral("no built-in microphone"));
    // Named: g++ 12 destroys temporaries inside a co_await expression twice.
    auto switching = audio->setDefaultInput(*builtIn);
    if (!co_await switching)
        co_return FixOutcome::failed(QStringLiteral("could not switch input"));
    co_return FixOutcome::fixed(QStringLiteral("input switched to ") + builtIn->name);
}

} // namespace calmport
