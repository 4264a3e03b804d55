#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>

#include <chrono>

namespace calmport {

class AudioSystem;
class Clock;
struct AudioDevice;

// The user's own choice of a headset's microphone as the default source: put back within
// `window` after the microphone fix took the default source away from it. Kept while the
// headset stays connected (some device or card of it is on the server), current with every
// change the sound server announces.
class SourceChoice final : public QObject
{
public:
    static constexpr std::chrono::minutes window{2};

    SourceChoice(AudioSystem &audio, Clock &clock);

    // The microphone fix made another source the default, away from this headset's microphone.
    void switchedAway(const AudioDevice &microphone);
    bool isChosen(const AudioDevice &headset) const;

private:
    void update();
    bool isConnected(const QString &key) const;

    AudioSystem &m_audio;
    Clock &m_clock;
    QHash<QString, QDateTime> m_switchedAway; // by headset
    QSet<QString> m_chosen;
};

} // namespace calmport
