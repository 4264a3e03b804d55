#include "mic_codec_rule.h"

#include "audio/audio_system.h"
#include "audio/a2dp_switch.h"
#include "audio/microphone_fallback.h"
#include "bluetooth/headsets.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/wait_until.h"

#include <algorithm>

namespace calmport {

MicCodecRule::MicCodecRule(AudioSystem &audio, Headsets &headsets, Clock &clock)
    : m_audio(audio), m_headsets(headsets), m_clock(clock)
{
}

bool MicCodecRule::detect() const
{
    const auto source = m_audio.defaultSource();
    if (!source)
        return false;
    const auto sink = m_audio.defaultSink();
    if (!sink)
        return false;
    if (!source->isBluetooth() || !sink->isBluetooth() || !MicrophoneFallback(m_audio).candidate())
        return false;
    // A hands-free-only headset has no high quality to lose. An LE Audio headset's profile
    // follows the streams BlueZ configured, not what records: moving a recording raises nothing.
    const auto card = m_headsets.card(*source);
    QString nothingToGain;
    if (card && card->activeKind() == ProfileKind::LeAudio)
        nothingToGain = QStringLiteral("plays LE Audio, whose profile stays as it is whatever records: moving the recording would raise nothing");
    else if (card && !m_headsets.hasA2dp(*source, *card))
        nothingToGain = QStringLiteral("offers no high quality (hands-free only): its microphone lowers nothing");
    if (nothingToGain.isEmpty())
        m_nothingToGain.hush();
    else if (m_nothingToGain.isNews({}, source->name))
        qCInfo(lcRules).noquote() << source->description << nothingToGain;
    if (!nothingToGain.isEmpty() || m_headsets.inChosenCallMode(*source, id()))
        return false;
    // A headset's microphone lowers the sound only in the call profile, which something
    // recording from it brings. WirePlumber keeps a loopback source as the default input
    // while the headset plays in high quality: idle, it costs nothing.
    return (card && card->activeKind() == ProfileKind::HeadsetHandsFree) || m_audio.isRecordedFrom(*source);
}

QString MicCodecRule::detail() const
{
    const auto source = m_audio.defaultSource();
    const auto replacement = MicrophoneFallback(m_audio).candidate();
    if (!source || !replacement)
        return {};
    const auto card = m_headsets.card(*source);
    const QString why = card && card->activeKind() == ProfileKind::HeadsetHandsFree
                            ? QStringLiteral("holds its card %1 in the call profile %2").arg(card->name, card->activeProfile)
                            : QStringLiteral("is being recorded from");
    return QStringLiteral("%1 (%2) is the default input and %3, while %4 could take over")
        .arg(source->description, source->name, why, replacement->description);
}

QString MicCodecRule::choice() const
{
    const auto source = m_audio.defaultSource();
    if (!source)
        return {};
    if (m_headsets.microphoneChosen(*source))
        return QStringLiteral("Microphone chosen");
    // The fix would take the headset out of the call profile the user picked.
    return m_headsets.handsFreeChosen(*source) ? QStringLiteral("Call mode chosen") : QString();
}

QString MicCodecRule::whyNotFixable() const
{
    return MicrophoneFallback(m_audio).whyNone();
}

QCoro::Task<FixOutcome> MicCodecRule::fix() const
{
    const MicrophoneFallback fallback(m_audio);
    if (!fallback.candidate())
        co_return FixOutcome::failed(MicrophoneFallback::noCandidate());
    // Never a microphone that cannot hear, and never unmuted for the user.
    const auto replacement = fallback.choice();
    if (!replacement) {
        const QString why = whyNotFixable();
        qCInfo(lcRules).noquote() << "microphone fix changes nothing:" << why;
        co_return FixOutcome::failed(why);
    }
    const auto previous = m_audio.defaultSource();
    const Lifetime::Watch alive = watch();
    QCoro::Task<bool> switching = m_audio.setDefaultSource(
        *replacement, QStringLiteral("microphone fix: %1 in place of %2").arg(replacement->description, previous ? previous->description : QStringLiteral("none")));
    const bool switched = co_await switching;
    if (!alive)
        co_return gone();
    if (!switched)
        co_return FixOutcome::failed(QStringLiteral("could not switch input"));
    // Muted while the server took the switch: nothing moves onto it, the input goes back.
    if (const auto hearing = MicrophoneFallback(m_audio).choice(); !hearing || hearing->name != replacement->name) {
        QString why = whyNotFixable();
        if (why.isEmpty()) // another microphone hears now: the next pass takes it
            why = MicrophoneFallback::stoppedHearing();
        qCInfo(lcRules).noquote() << "microphone fix stopped:" << why;
        if (previous) {
            QCoro::Task<bool> back = m_audio.setDefaultSource(*previous, QStringLiteral("microphone fix stopped: back to ") + previous->description);
            co_await back;
        }
        co_return FixOutcome::failed(why);
    }
    if (previous && previous->isBluetooth()) {
        m_headsets.microphoneSwitchedAway(*previous);
        QCoro::Task<> freeing = freeHeadset(*previous, m_headsets.card(*previous), *replacement);
        co_await freeing;
        if (!alive)
            co_return gone();
    }
    co_return FixOutcome::fixed(QStringLiteral("input switched to ") + replacement->description);
}

QCoro::Task<> MicCodecRule::freeHeadset(AudioDevice microphone, std::optional<Card> card, AudioDevice replacement) const
{
    // PipeWire tells which recordings follow the default: they go along. What chose the
    // headset's microphone keeps it, and with it the call profile; a level meter stays where it
    // measures.
    const Lifetime::Watch alive = watch();
    bool unknown = false;
    QList<quint32> moved;
    const auto streams = m_audio.server().recordingStreams();
    for (const RecordingStream &stream : streams) {
        if (stream.source != microphone.name || stream.measures)
            continue;
        if (!stream.followsDefault.has_value()) {
            unknown = true;
            continue;
        }
        if (!*stream.followsDefault) {
            qCInfo(lcRules).noquote() << "recording" << stream.index << "chose" << microphone.description << "and stays there";
            continue;
        }
        QCoro::Task<bool> moving = m_audio.server().moveRecordingStream(stream.index, replacement.name, QStringLiteral("it follows the default input, now ") + replacement.description);
        const bool ok = co_await moving;
        if (!alive)
            co_return;
        if (ok)
            moved.append(stream.index);
    }
    // Decided on what the server reports: until then a moved recording still counts on the
    // headset. PulseAudio does not tell what follows the default; it moves the followers itself
    // with the default, and what it leaves on the microphone chose it.
    const auto onHeadset = [this, microphone](const RecordingStream &stream) {
        const auto source = m_audio.device(DeviceKind::Source, stream.source);
        return source && Headsets::same(*source, microphone);
    };
    const auto reported = [this, alive, microphone, moved, unknown, onHeadset] {
        if (!alive)
            return true;
        if (unknown)
            return !m_headsets.hasCall(microphone);
        const auto now = m_audio.server().recordingStreams();
        return std::none_of(now.cbegin(), now.cend(), [&](const RecordingStream &stream) { return moved.contains(stream.index) && onHeadset(stream); });
    };
    if (unknown || !moved.isEmpty()) {
        SoundServer *server = &m_audio.server();
        QCoro::Task<bool> waiting = waitUntil(server, &SoundServer::changed, m_clock, serverMoves, reported);
        co_await waiting;
        if (!alive)
            co_return;
    }
    if (!card || card->activeKind() != ProfileKind::HeadsetHandsFree)
        co_return;
    if (m_headsets.hasCall(microphone)) {
        qCInfo(lcRules).noquote() << microphone.description << "keeps its call profile: a recording stays on its microphone";
        co_return;
    }
    // WirePlumber takes the headset back to the profile it switched from once nothing records
    // from it: a switch of ours on top would race its own. Only a call profile it leaves is ours.
    QCoro::Task<bool> asking = m_audio.server().switchesHeadsetsForCalls();
    const bool leftToPolicy = co_await asking;
    if (!alive)
        co_return;
    if (leftToPolicy) {
        qCInfo(lcRules).noquote() << "leaving" << card->name << "to the session manager, which switches it back once nothing records from it";
        SoundServer *server = &m_audio.server();
        const QString name = card->name;
        QCoro::Task<bool> restoring = waitUntil(server, &SoundServer::changed, m_clock, policyRestores, [server, name] {
            const auto now = server->card(name);
            return !now || now->activeKind() != ProfileKind::HeadsetHandsFree;
        });
        const bool restored = co_await restoring;
        if (!alive)
            co_return;
        if (restored) {
            qCInfo(lcRules).noquote() << name << "left its call profile by itself";
            co_return;
        }
        if (m_headsets.hasCall(microphone)) {
            qCInfo(lcRules).noquote() << microphone.description << "keeps its call profile: a recording came to its microphone";
            co_return;
        }
    }
    const auto defaultSink = m_audio.defaultSink();
    const bool playsOnHeadset = defaultSink && Headsets::same(*defaultSink, microphone);
    qCInfo(lcRules).noquote() << "switching" << card->name << "to high quality: nothing records from its microphone any more";
    const A2dpSwitch toA2dp(m_audio, m_clock);
    QCoro::Task<std::optional<AudioDevice>> leaving = toA2dp.apply(card->name, playsOnHeadset);
    const auto sink = co_await leaving;
    if (!alive)
        co_return;
    if (sink) {
        qCInfo(lcRules).noquote() << card->name << "plays in high quality on" << sink->name;
        m_headsets.fixLeftHandsFree(microphone);
    } else
        qCWarning(lcRules).noquote() << card->name << "did not come to high quality";
}

} // namespace calmport
