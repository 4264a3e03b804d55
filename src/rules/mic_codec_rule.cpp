#include "mic_codec_rule.h"

#include "audio/audio_system.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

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
    return fixOn(&m_audio);
}

// A default change waits for the sound server's answer: never on the caller's thread.
QCoro::Task<FixOutcome> MicCodecRule::fixOn(AudioSystem *audio)
{
    // Named future: g++ 12 destroys temporaries inside a co_await expression twice.
    QFuture<FixOutcome> work = QtConcurrent::run(&MicCodecRule::switchInput, audio);
    co_return co_await work;
}

FixOutcome MicCodecRule::switchInput(AudioSystem *audio)
{
    const auto builtIn = audio->builtInInput();
    if (!builtIn)
        return FixOutcome::failed(QStringLiteral("no built-in microphone"));
    if (!audio->setDefaultInput(*builtIn))
        return FixOutcome::failed(QStringLiteral("could not switch input"));
    return FixOutcome::fixed(QStringLiteral("input switched to ") + builtIn->name);
}

} // namespace calmport
