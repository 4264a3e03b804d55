#pragma once

#include "audio_device.h"
#include "sound_types.h"

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace calmport {

class AudioSystem;
class Clock;

// Brings a Bluetooth headset's card from its headset/hands-free profile to its A2DP (playback)
// profile. Both servers replace the headset's sink on a switch (PulseAudio also renames it),
// so the sink is found again by its card once the server reports the new one.
class A2dpSwitch
{
public:
    // Rates at or below this are the headset/hands-free profile's, in hertz.
    static constexpr double lowRateCeiling = 24000.0;
    // How long the server may take to bring up the new profile's sink.
    static constexpr std::chrono::milliseconds timeout = std::chrono::seconds{10};

    A2dpSwitch(AudioSystem &audio, Clock &clock) : m_audio(audio), m_clock(clock) {}

    // The available A2DP profile the card ranks highest.
    static std::optional<CardProfile> bestProfile(const Card &card);
    // Where a switch goes: the A2DP profile the card last had when it is available
    // (the user's own choice), else bestProfile().
    std::optional<CardProfile> target(const Card &card) const;

    // The card's sink, once the card plays A2DP at a rate above the ceiling.
    std::optional<AudioDevice> highRateSink(const QString &card) const;

    // Switches the card to target() (unless it is there already), waits for its high-rate
    // sink and, when `makeDefault`, makes that sink the default sink. The sink, or nothing.
    QCoro::Task<std::optional<AudioDevice>> apply(QString card, bool makeDefault) const;
    // Waits until the card offers an A2DP profile. False when it does not in time.
    QCoro::Task<bool> offered(QString card) const;
    // Waits until the card is back with a sink of its own, whatever the profile.
    QCoro::Task<bool> back(QString card) const;

private:
    QCoro::Task<bool> waitFor(std::function<bool()> reached) const;

    AudioSystem &m_audio;
    Clock &m_clock;
};

} // namespace calmport
