#pragma once

#include "headset_id.h"
#include "headset_modes.h"
#include "paired_device.h"

#include "audio/audio_device.h"
#include "audio/headset_mode.h"
#include "audio/sound_types.h"
#include "core/say_once.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <optional>

namespace calmport {

class AudioSystem;
class BluetoothSystem;
class Clock;
class Settings;

// The headsets: the one place that tells which paired device a sound device, a card or a
// recording belongs to, and what is kept of each headset. Current with every change the sound
// server announces: when its last call ended, whether a fix failed on its card as it still is,
// whether a fix took it out of its call profile, and what its owner chose (the mode, stored in
// the settings across connections; its call profile and its microphone, for as long as it stays
// connected). The rules, the device manager and the views ask it. Main thread.
class Headsets final : public QObject
{
public:
    // How soon after a fix a return to the call profile, with nothing recording, or of the
    // default input to the headset's microphone, is someone's choice.
    static constexpr std::chrono::minutes choiceWindow{2};

    Headsets(AudioSystem &audio, BluetoothSystem &bluetooth, Clock &clock, Settings &settings);
    ~Headsets() override;

    // Which headset.
    // Both Bluetooth and of one headset.
    static bool same(const AudioDevice &device, const AudioDevice &headset);
    // The paired device behind a sound device: by address, else by its name on the server,
    // else by a description equal to the device's own name.
    std::optional<PairedDevice> pairedDevice(const AudioDevice &audio) const;
    // The device's card; for a Bluetooth device without one (WirePlumber's loopback source),
    // the card of the same headset.
    std::optional<Card> card(const AudioDevice &device) const;
    std::optional<Card> card(const HeadsetId &headset) const;
    std::optional<AudioDevice> sink(const HeadsetId &headset) const;
    // What the server has for the headset: its card, sink, mode and codec, the profiles.
    HeadsetAudio audio(const HeadsetId &headset) const;
    // A call: some stream records from one of the headset's own microphones, whether it follows
    // the default source or chose the source, running or corked. A level meter does not record.
    bool hasCall(const AudioDevice &headset) const;
    // Whether BlueZ lists high-quality playback (an A2DP sink) for the headset.
    bool offersA2dp(const AudioDevice &headset) const;
    // Whether A2DP exists for the headset: a profile on its card, or the stream listed by BlueZ
    // (a phone may hold the stream). A hands-free-only headset has none.
    bool hasA2dp(const AudioDevice &headset, const Card &card) const;

    // What its owner chose. Modes are kept by address: a headset known otherwise has none.
    HeadsetMode mode(const HeadsetId &headset) const { return m_modes.mode(headset.address()); }
    // The card profile picked with the mode; empty when none was.
    QString chosenProfile(const HeadsetId &headset) const { return m_modes.profile(headset.address()); }
    // `Default` forgets the headset's mode.
    void chooseMode(const HeadsetId &headset, HeadsetMode mode, const QString &profile = {});
    // The owner picked this profile of the card in Calmport: stored as the headset's mode, and
    // noted as a pick.
    void noteProfileChoice(const QString &card, const QString &profile);
    // The card is in a profile picked in Calmport (or kept after a refused pick): a call profile
    // stands against the fixes until high quality is picked again.
    void notePick(const QString &card, const QString &profile);
    // The user picked the call profile of this card themselves, in Calmport or elsewhere: it
    // stands until the card goes away or the user asks for a fix.
    void noteUserChoice(const QString &card);
    // The user picked a high-quality profile of this card: a call profile picked before no
    // longer stands.
    void noteA2dpChoice(const QString &card);
    // Whether someone chose the call profile the headset's card is in.
    bool handsFreeChosen(const AudioDevice &headset) const;
    // Whether the owner picked the call mode the headset is in now: then it is no problem, and
    // `rule` says so in the log once while it lasts.
    bool inChosenCallMode(const AudioDevice &headset, const QString &rule);
    // Whether the user put the default input back on the headset's microphone soon after the
    // microphone fix took it away; kept while the headset stays connected.
    bool microphoneChosen(const AudioDevice &headset) const;

    // What the fixes did and what happened since.
    // Whether a call on the headset ended less than `within` ago.
    bool callEndedWithin(const AudioDevice &headset, std::chrono::milliseconds within) const;
    // A fix of the headset failed: remembered until its card goes away or its profiles change.
    void fixFailed(const AudioDevice &headset);
    void fixSucceeded(const AudioDevice &headset);
    bool hasFailed(const AudioDevice &headset) const;
    // A fix (of either headset rule) took the headset out of its call profile: a return within
    // `choiceWindow` is a new choice.
    void fixLeftHandsFree(const AudioDevice &headset);
    // The microphone fix made another source the default, away from this headset's microphone.
    void microphoneSwitchedAway(const AudioDevice &microphone);

private:
    struct Headset
    {
        // Kept while its card is there.
        bool inCall = false;
        QDateTime callEnded;
        std::optional<QStringList> failedOn; // the card's profiles when a fix failed
        bool inHandsFree = false;
        QDateTime leftHandsFree; // when a fix took it out of its call profile
        bool callModeChosen = false;
        // Kept while any device or card of it is there.
        QDateTime microphoneLeft; // when the microphone fix took the default input away
        bool microphoneChosen = false;
    };

    void update();
    // A card back in its call profile soon after a fix, with no call: someone chose it.
    void followProfile(const Card &card, Headset &headset);
    // The default input back on a headset's microphone soon after the fix: someone chose it.
    void followDefaultSource();
    bool isConnected(const HeadsetId &headset) const;
    // The card's profiles and whether each is available: what a fix could use.
    std::optional<QStringList> profilesOf(const HeadsetId &headset) const;

    AudioSystem &m_audio;
    BluetoothSystem &m_bluetooth;
    Clock &m_clock;
    HeadsetModes m_modes;
    QHash<HeadsetId, Headset> m_headsets;
    SayOnce m_toldChosen; // by rule and headset, while the chosen call mode lasts
};

} // namespace calmport
