#pragma once

#include "core/say_once.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace calmport {

class AudioSystem;
class Clock;
class HeadsetModes;
struct AudioDevice;
struct Card;

// What the headset rules keep of each connected headset between passes, current with every
// change the sound server announces: when its last call ended, whether a fix failed on the
// card as it still is, and whether someone chose its call profile. A headset is known by its
// card's address; all of it goes with the card. What the owner picked for it outlives the
// card: that is read from the stored modes.
class HeadsetMemory final : public QObject
{
public:
    // `modes` kept in memory only when none are given.
    HeadsetMemory(AudioSystem &audio, Clock &clock, std::shared_ptr<const HeadsetModes> modes = nullptr);
    ~HeadsetMemory() override;

    const HeadsetModes &modes() const { return *m_modes; }
    // Whether the owner picked the call mode the headset is in now: then it is no problem, and
    // `rule` says so in the log once while it lasts.
    bool inChosenCallMode(const AudioDevice &headset, const QString &rule);

    // Whether a call on the headset ended less than `within` ago.
    bool callEndedWithin(const AudioDevice &headset, std::chrono::milliseconds within) const;
    // A fix of the headset failed: remembered until its card goes away or its profiles change.
    void fixFailed(const AudioDevice &headset);
    void fixSucceeded(const AudioDevice &headset);
    bool hasFailed(const AudioDevice &headset) const;

    // How soon after a fix took the headset out of its call profile a return to it, with
    // nothing recording, is someone's choice.
    static constexpr std::chrono::minutes choiceWindow{2};
    // A fix (of either rule) took the headset out of its call profile: a return within
    // `choiceWindow` is a new choice.
    void fixLeftHandsFree(const AudioDevice &headset);
    // The user picked the call profile of this card (by name) themselves, in Calmport or
    // elsewhere: it stands until the card goes away or the user asks for a fix.
    void noteUserChoice(const QString &card);
    // The user picked an A2DP profile of this card: a headset/hands-free profile picked before no
    // longer stands.
    void noteA2dpChoice(const QString &card);
    bool handsFreeChosen(const AudioDevice &headset) const;

private:
    struct Headset
    {
        bool inCall = false;
        QDateTime callEnded;
        std::optional<QStringList> failedOn; // the card's profiles when a fix failed
        bool inHandsFree = false;
        QDateTime leftHandsFree; // when a fix took it out of its call profile
        bool chosen = false;
    };

    // A card back in its call profile soon after a fix, with no call: someone chose it.
    void followProfile(const Card &card, Headset &headset);

    void update();
    // The card's profiles and whether each is available: what a fix could use.
    std::optional<QStringList> profilesOf(const QString &address) const;
    std::optional<Card> cardAt(const QString &address) const;

    AudioSystem &m_audio;
    Clock &m_clock;
    std::shared_ptr<const HeadsetModes> m_modes;
    QHash<QString, Headset> m_headsets; // by address
    SayOnce m_toldChosen; // by rule and address, while the chosen call mode lasts
};

} // namespace calmport
