#include "reselect_output_rule.h"

#include "audio/audio_system.h"
#include "engine/clock.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace calmport {

QCoro::Task<FixOutcome> ReselectOutputRule::fix() const
{
    return run(&m_audio, &m_clock);
}

// The changes wait for the sound server, so they run on the pool; the pause in between holds
// no thread.
QCoro::Task<FixOutcome> ReselectOutputRule::run(AudioSystem *audio, Clock *clock)
{
    // Named futures: g++ 12 destroys temporaries inside a co_await expression twice.
    QFuture<Step> first = QtConcurrent::run(&ReselectOutputRule::change, audio);
    Step step = co_await first;
    if (step.finished)
        co_return *step.finished;
    co_await clock->sleep(pause);
    QFuture<FixOutcome> second = QtConcurrent::run(&ReselectOutputRule::restore, audio, std::move(step));
    co_return co_await second;
}

ReselectOutputRule::Step ReselectOutputRule::change(AudioSystem *audio)
{
    const auto output = audio->defaultOutput();
    if (!output)
        return {FixOutcome::failed(QStringLiteral("no output device")), {}, {}};

    const auto builtIn = output->isBuiltIn() ? std::nullopt : audio->builtInOutput();
    if (builtIn) {
        if (!audio->setDefaultOutput(*builtIn))
            return {FixOutcome::failed(QStringLiteral("could not switch output")), *output, {}};
        return {std::nullopt, *output, std::nullopt};
    }

    const auto startRate = audio->sampleRate(*output);
    const FixOutcome noAlternative = FixOutcome::failed(QStringLiteral("no alternative sample rate"));
    if (!startRate)
        return {noAlternative, *output, {}};
    const QList<double> rates = audio->availableSampleRates(*output);
    const auto other = std::find_if(rates.cbegin(), rates.cend(), [&](double rate) { return rate != *startRate; });
    if (other == rates.cend())
        return {noAlternative, *output, {}};
    audio->setSampleRate(*output, *other); // a refusal here shows in the restore
    return {std::nullopt, *output, startRate};
}

FixOutcome ReselectOutputRule::restore(AudioSystem *audio, Step step)
{
    const QString &name = step.output.name;
    if (step.startRate) {
        if (audio->setSampleRate(step.output, *step.startRate))
            return FixOutcome::fixed(QStringLiteral("sample rate reset on ") + name);
        return FixOutcome::failed(QStringLiteral("could not restore sample rate"));
    }
    if (audio->setDefaultOutput(step.output))
        return FixOutcome::fixed(QStringLiteral("output re-selected: ") + name);
    return FixOutcome::failed(QStringLiteral("could not switch back to ") + name);
}

} // namespace calmport
