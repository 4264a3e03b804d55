#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <optional>

namespace calmport {

class AudioSystem;
class Clock;
struct AudioDevice;

// What the stuck rule keeps of each connected headset between passes, current with every
// change the sound server announces: when its last call ended, and whether a fix failed on
// the card as it still is. A headset is known by its card's address.
class HeadsetMemory final : public QObject
{
public:
    HeadsetMemory(AudioSystem &audio, Clock &clock);

    // Whether a call on the headset ended less than `within` ago.
    bool callEndedWithin(const AudioDevice &headset, std::chrono::milliseconds within) const;
    // A fix of the headset failed: remembered until its card goes away or its profiles change.
    void fixFailed(const AudioDevice &headset);
    void fixSucceeded(const AudioDevice &headset);
    bool hasFailed(const AudioDevice &headset) const;

private:
    struct Headset
    {
        bool inCall = false;
        QDateTime callEnded;
        std::optional<QStringList> failedOn; // the card's profiles when a fix failed
    };

    void update();
    // The card's profiles and whether each is available: what a fix could use.
    std::optional<QStringList> profilesOf(const QString &address) const;

    AudioSystem &m_audio;
    Clock &m_clock;
    QHash<QString, Headset> m_headsets; // by address
};

} // namespace calmport
