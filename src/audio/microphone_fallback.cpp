/*
 * Picks the built-in microphone that takes over by filtering the audio system's devices and
 * testing each for hearing. Nothing is stored here: every question asks m_audio again, so two
 * answers can differ when a device changes in between.
 */
#include "microphone_fallback.h"

#include "audio_system.h"

#include <QList>

#include <algorithm>

namespace calmport {
namespace {

// In the order they are preferred.
QList<AudioDevice> candidates(const AudioSystem &audio)
{
    // Keeps the order of allDevices(), which alone decides which microphone wins.
    QList<AudioDevice> found;
    for (const AudioDevice &device : audio.allDevices()) {
        if (device.isSource() && device.isBuiltIn())
            found.append(device);
    }
    return found;
}

} // namespace

std::optional<AudioDevice> MicrophoneFallback::candidate() const
{
    const auto found = candidates(m_audio);
    return found.isEmpty() ? std::nullopt : std::optional(found.first());
}

bool MicrophoneFallback::canTakeOver(const AudioDevice &microphone) const
{
    return m_audio.isMuted(microphone) == false && m_audio.isAvailable(microphone);
}

std::optional<AudioDevice> MicrophoneFallback::choice() const
{
    const auto found = candidates(m_audio);
    // With a muted first candidate and a second that can hear, this gives the second, while
    // candidate() still gives the first.
    const auto hearing = std::ranges::find_if(found, [this](const AudioDevice &microphone) { return canTakeOver(microphone); });
    return hearing == found.end() ? std::nullopt : std::optional(*hearing);
}

QString MicrophoneFallback::whyNone() const
{
    const auto first = candidate();
    if (!first || choice())
        return {};
    // Unmuting an empty jack would not help: unavailable says more.
    if (!m_audio.isAvailable(*first))
        return QStringLiteral("the built-in microphone is unavailable");
    // Reached when the first candidate is available yet canTakeOver() refused it, which leaves its
    // mute state as the reason.
    return QStringLiteral("the built-in microphone is muted");
}

QString MicrophoneFallback::noCandidate()
{
    return QStringLiteral("no built-in microphone");
}

QString MicrophoneFallback::stoppedHearing()
{
    return QStringLiteral("the built-in microphone stopped hearing");
}

} // namespace calmport
