#include "stuck_low_quality_rule.h"

#include "audio/audio_system.h"
#include "audio/a2dp_switch.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/headsets.h"
#include "core/log.h"

namespace calmport {

StuckLowQualityRule::StuckLowQualityRule(AudioSystem &audio, BluetoothSystem &bluetooth, Headsets &headsets, const SessionWatcher &session, Clock &clock)
    : m_audio(audio), m_bluetooth(bluetooth), m_headsets(headsets), m_clock(clock), m_session(session)
{
}

bool StuckLowQualityRule::detect() const
{
    const auto sink = m_audio.defaultSink();
    if (!sink || !sink->isBluetooth())
        return false;
    const auto card = m_headsets.card(*sink);
    if (!card || card->activeKind() != ProfileKind::HeadsetHandsFree || !m_headsets.hasA2dp(*sink, *card))
        return false;
    if (m_headsets.inChosenCallMode(*sink, id()))
        return false;
    // Without a profile to switch to, only BlueZ could help: the active session's to ask.
    if (!A2dpSwitch(m_audio, m_clock).target(*card) && !m_session.allows(sink->description))
        return false;
    // A call explains the call profile; after one the server may still be switching back.
    return !m_headsets.hasCall(*sink) && !m_headsets.callEndedWithin(*sink, afterCall);
}

bool StuckLowQualityRule::fixesAutomatically() const
{
    const auto sink = m_audio.defaultSink();
    return !sink || !m_headsets.hasFailed(*sink);
}

QString StuckLowQualityRule::choice() const
{
    const auto sink = m_audio.defaultSink();
    return sink && m_headsets.handsFreeChosen(*sink) ? QStringLiteral("Call mode chosen") : QString();
}

QString StuckLowQualityRule::detail() const
{
    const auto sink = m_audio.defaultSink();
    const auto card = sink ? m_headsets.card(*sink) : std::nullopt;
    if (!card)
        return {};
    return QStringLiteral("%1 (%2) is in its call profile %3 with nothing recording from it, and high quality exists for it")
        .arg(sink->description, card->name, card->activeProfile);
}

bool StuckLowQualityRule::playsInHighQuality(const AudioDevice &headphones) const
{
    const auto sink = m_audio.defaultSink();
    if (!sink)
        return false;
    // The same headphones, whatever the sink is called in their current profile.
    const bool same = Headsets::same(*sink, headphones);
    const auto rate = m_audio.sampleRate(*sink);
    return same && rate && *rate > A2dpSwitch::lowRateCeiling;
}

QCoro::Task<FixOutcome> StuckLowQualityRule::fix() const
{
    const auto sink = m_audio.defaultSink();
    if (!sink)
        co_return FixOutcome::failed(QStringLiteral("no output device"));
    // Nothing takes a call's profile, stream or link away.
    if (m_headsets.hasCall(*sink))
        co_return FixOutcome::failed(sink->description + QStringLiteral(" is in a call"));
    const Lifetime::Watch alive = watch();
    QCoro::Task<FixOutcome> leaving = leaveHandsFree(*sink);
    const FixOutcome outcome = co_await leaving;
    if (!alive)
        co_return gone();
    if (outcome.isFixed())
        m_headsets.fixSucceeded(*sink);
    else
        m_headsets.fixFailed(*sink);
    co_return outcome;
}

QCoro::Task<FixOutcome> StuckLowQualityRule::leaveHandsFree(AudioDevice sink) const
{
    const QString shown = sink.description;
    const QString card = sink.card;
    const A2dpSwitch toA2dp(m_audio, m_clock);
    const bool a2dpListed = m_headsets.offersA2dp(sink);
    bool pending = false; // BlueZ has the stream up or coming: a reconnect would cut it
    const Lifetime::Watch alive = watch();

    // The call profile is a card profile: leaving it is a switch, when the card offers the way out.
    if (!card.isEmpty()) {
        const auto owner = m_audio.server().card(card);
        if (owner && toA2dp.target(*owner)) {
            QCoro::Task<bool> switching = switchCard(sink);
            const bool switched = co_await switching;
            if (!alive)
                co_return gone();
            if (switched)
                co_return FixOutcome::fixed(shown + QStringLiteral(" switched to high quality"));
        }
        // Not offered, or offered but refused (the server still lists a stream that is gone):
        // ask BlueZ for the A2DP stream and switch once the server offers it.
        if (a2dpListed && m_session.allows(shown)) {
            QCoro::Task<BluetoothSystem::ProfileAnswer> asking = connectA2dp(sink);
            const auto answer = co_await asking;
            if (!alive)
                co_return gone();
            pending = answer == BluetoothSystem::ProfileAnswer::Pending;
            if (answer != BluetoothSystem::ProfileAnswer::Failed) {
                QCoro::Task<bool> offered = toA2dp.offered(card);
                co_await offered;
                if (!alive)
                    co_return gone();
                QCoro::Task<bool> switching = switchCard(sink);
                const bool switched = co_await switching;
                if (!alive)
                    co_return gone();
                if (switched)
                    co_return FixOutcome::fixed(shown + QStringLiteral(" switched to high quality"));
            }
        }
    }
    // A reconnect cannot bring what BlueZ does not list, never cuts a call begun meanwhile or
    // a stream BlueZ is still bringing up, and is only the active session's to make.
    if (m_headsets.pairedDevice(sink) && (!a2dpListed || m_headsets.hasCall(sink) || pending || !m_session.allows(shown)))
        co_return FixOutcome::failed(QStringLiteral("could not switch ") + shown + QStringLiteral(" to high quality"));
    qCInfo(lcRules).noquote() << shown << "- no switch to high quality: reconnecting it";

    QCoro::Task<FixOutcome> reconnecting = reconnect(m_bluetooth, m_headsets.pairedDevice(sink), sink.description);
    const FixOutcome reconnected = co_await reconnecting;
    if (!alive)
        co_return gone();
    if (!reconnected.isFixed())
        co_return reconnected;
    // The server may bring the headset back in the profile it had: the call profile.
    bool high = playsInHighQuality(sink);
    if (!card.isEmpty() && !high) {
        QCoro::Task<bool> coming = toA2dp.back(card);
        co_await coming;
        if (!alive)
            co_return gone();
        QCoro::Task<bool> switching = switchCard(sink);
        high = co_await switching;
        if (!alive)
            co_return gone();
    }
    if (high)
        co_return reconnected;
    co_return FixOutcome::failed(QStringLiteral("could not switch ") + shown + QStringLiteral(" to high quality"));
}

QCoro::Task<bool> StuckLowQualityRule::switchCard(AudioDevice sink) const
{
    // A call begun since the check keeps its profile.
    if (m_headsets.hasCall(sink))
        co_return false;
    const A2dpSwitch toA2dp(m_audio, m_clock);
    const Lifetime::Watch alive = watch();
    QCoro::Task<std::optional<AudioDevice>> switching = toA2dp.apply(sink.card, true);
    const bool switched = (co_await switching).has_value();
    co_return switched && alive && playsInHighQuality(sink);
}

QCoro::Task<BluetoothSystem::ProfileAnswer> StuckLowQualityRule::connectA2dp(AudioDevice sink) const
{
    const auto device = m_headsets.pairedDevice(sink);
    if (!device)
        co_return BluetoothSystem::ProfileAnswer::Failed;
    QCoro::Task<BluetoothSystem::ProfileAnswer> asking = m_bluetooth.connectProfile(device->address, BluetoothSystem::a2dpSinkUuid.toString());
    co_return co_await asking;
}

QCoro::Task<FixOutcome> StuckLowQualityRule::reconnect(const BluetoothSystem &bluetooth, std::optional<PairedDevice> device, QString shown)
{
    if (!device)
        co_return FixOutcome::failed(QStringLiteral("Bluetooth device for ") + shown + QStringLiteral(" not found"));
    QCoro::Task<BluezError> reconnecting = bluetooth.reconnect(*device);
    if (const BluezError error = co_await reconnecting; error != BluezError::None)
        co_return FixOutcome::failed(withBluezReason(QStringLiteral("could not reconnect ") + shown, error));
    co_return FixOutcome::fixed(shown + QStringLiteral(" reconnected"));
}

} // namespace calmport
