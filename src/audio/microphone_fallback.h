#pragma once

#include "audio_device.h"

#include <QString>

#include <optional>

namespace calmport {

class AudioSystem;

// Which microphone takes over from a Bluetooth one, and why none can: the one place that
// decides, for the microphone rule's detection and fix and for the device manager's block. A
// candidate is a built-in microphone; the one that takes over is the first candidate that can
// hear (unmuted, on a port the server does not report empty). Nothing here unmutes one.
class MicrophoneFallback
{
public:
    explicit MicrophoneFallback(const AudioSystem &audio) : m_audio(audio) {}

    // The first microphone that could take over, hearing or not; none when there is nothing to
    // switch to at all.
    std::optional<AudioDevice> candidate() const;
    // The microphone that takes over now.
    std::optional<AudioDevice> choice() const;
    // Why no candidate can take over, in a few words ("the built-in microphone is muted");
    // empty when one can, or when there is none.
    QString whyNone() const;
    // What a fix says when there is no candidate at all, and when the one it chose stopped
    // hearing while the server took it.
    static QString noCandidate();
    static QString stoppedHearing();

private:
    bool canTakeOver(const AudioDevice &microphone) const;

    const AudioSystem &m_audio;
};

} // namespace calmport
