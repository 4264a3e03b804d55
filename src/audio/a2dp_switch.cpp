/*
 * Moves a headset's card to an A2DP profile and finds the sink that comes out of it. apply()
 * chooses with target(), has the profile set, then waits through waitFor() until highRateSink()
 * finds something, and only then touches the default sink. offered() and back() run other
 * conditions through the same wait. No state is kept between calls: cards are passed by name and
 * looked up again at each check, because what was read before a wait may be out of date after it.
 */
#include "a2dp_switch.h"

#include "audio_system.h"

#include "core/wait_until.h"

namespace calmport {
namespace {

bool hasSink(const SoundServer &server, const QString &card)
{
    const auto devices = server.devices();
    return std::any_of(devices.cbegin(), devices.cend(), [&](const SoundDevice &device) { return device.kind == DeviceKind::Sink && device.card == card; });
}

} // namespace

std::optional<CardProfile> A2dpSwitch::bestProfile(const Card &card)
{
    std::optional<CardProfile> best;
    for (const CardProfile &profile : card.profiles) {
        // The strict comparison keeps the first of two equal priorities: 40, 60, 60 gives the
        // second profile.
        if (profile.kind == ProfileKind::A2dp && profile.available && (!best || profile.priority > best->priority))
            best = profile;
    }
    return best;
}

std::optional<CardProfile> A2dpSwitch::target(const Card &card) const
{
    const auto last = card.profile(m_audio.server().lastA2dpProfile(card.name));
    // The remembered profile may have vanished from the card, be unavailable now or not be A2DP;
    // the ranking decides in each of these cases.
    if (last && last->available && last->kind == ProfileKind::A2dp)
        return last;
    return bestProfile(card);
}

std::optional<AudioDevice> A2dpSwitch::highRateSink(const QString &card) const
{
    const auto owner = m_audio.server().card(card);
    if (!owner || owner->activeKind() != ProfileKind::A2dp)
        return std::nullopt;
    const auto devices = m_audio.server().devices();
    for (const SoundDevice &device : devices) {
        // A sink at 16000 Hz is skipped and one at 48000 Hz passes; a rate of 0 is skipped too.
        if (device.kind != DeviceKind::Sink || device.card != card || device.rate <= lowRateCeiling)
            continue;
        // AudioSystem reports no device with a blank description, so such a sink is passed over
        // and the search goes on.
        if (auto described = m_audio.device(DeviceKind::Sink, device.name))
            return described;
    }
    return std::nullopt;
}

QCoro::Task<bool> A2dpSwitch::waitFor(std::function<bool()> reached) const
{
    SoundServer *server = &m_audio.server();
    QCoro::Task<bool> waiting = waitUntil(server, &SoundServer::changed, m_clock, timeout, std::move(reached));
    co_return co_await waiting;
}

// The name is taken by value because the coroutine still needs it after its awaits, when a
// caller's reference could be dangling.
QCoro::Task<std::optional<AudioDevice>> A2dpSwitch::apply(QString card, bool makeDefault) const
{
    const auto owner = m_audio.server().card(card);
    const auto profile = owner ? target(*owner) : std::nullopt;
    if (!profile)
        co_return std::nullopt;
    if (owner->activeProfile != profile->name) {
        QCoro::Task<bool> switching = m_audio.setCardProfile(*owner, profile->name, QStringLiteral("back to high quality"));
        if (!co_await switching)
            co_return std::nullopt;
    }
    QCoro::Task<bool> waiting = waitFor([this, card] { return highRateSink(card).has_value(); });
    // The wait's own answer is not used: the lookup below decides, and when it finds no sink the
    // default stays as it was.
    co_await waiting;
    const auto sink = highRateSink(card);
    if (sink && makeDefault && m_audio.server().defaultSink() != sink->name) {
        QCoro::Task<bool> defaulting = m_audio.setDefaultSink(*sink, QStringLiteral("the headset plays in high quality there"));
        co_await defaulting;
    }
    co_return sink;
}

QCoro::Task<bool> A2dpSwitch::offered(QString card) const
{
    // A card that is absent counts as not offering yet, so the wait goes on while it is away.
    QCoro::Task<bool> waiting = waitFor([this, card] {
        const auto owner = m_audio.server().card(card);
        return owner && bestProfile(*owner).has_value();
    });
    co_return co_await waiting;
}

QCoro::Task<bool> A2dpSwitch::back(QString card) const
{
    QCoro::Task<bool> waiting = waitFor([this, card] { return m_audio.server().card(card).has_value() && hasSink(m_audio.server(), card); });
    co_return co_await waiting;
}

} // namespace calmport
