/*
 * Notices when the user goes back to a headset's microphone after the microphone fix switched away
 * from it. switchedAway notes the time under the headset's key; each server change runs update,
 * which drops outdated entries and turns a recent one into a choice if that headset is the default
 * input again. isChosen reports the choice until the headset disconnects.
 */
#include "source_choice.h"

#include "audio/audio_system.h"

#include "core/clock.h"
#include "core/log.h"

namespace calmport {
namespace {

// A headset is known by its address, or by its device's name where the server gives none.
QString keyOf(const AudioDevice &device)
{
    return device.bluetoothAddress.isEmpty() ? device.name : device.bluetoothAddress;
}

} // namespace

SourceChoice::SourceChoice(AudioSystem &audio, Clock &clock) : m_audio(audio), m_clock(clock)
{
    connect(&audio.server(), &SoundServer::changed, this, &SourceChoice::update);
}

void SourceChoice::switchedAway(const AudioDevice &microphone)
{
    m_switchedAway.insert(keyOf(microphone), m_clock.now());
    // A new switch ends an earlier choice, so the headset has to be picked again within the window
    // to count.
    m_chosen.remove(keyOf(microphone));
}

bool SourceChoice::isChosen(const AudioDevice &headset) const
{
    return headset.isBluetooth() && m_chosen.contains(keyOf(headset));
}

bool SourceChoice::isConnected(const QString &key) const
{
    const auto devices = m_audio.allDevices();
    const bool device = std::any_of(devices.cbegin(), devices.cend(), [&](const AudioDevice &candidate) { return candidate.isBluetooth() && keyOf(candidate) == key; });
    const auto cards = m_audio.server().cards();
    // A card is enough, so a headset that shows no input or output at the moment still counts as
    // connected. Cards match by address only; a key that is a device name needs the device itself.
    return device || std::any_of(cards.cbegin(), cards.cend(), [&](const Card &card) { return card.bluetoothAddress == key; });
}

void SourceChoice::update()
{
    // A headset that went away has connected anew when it comes back: the fix may act again.
    for (auto it = m_chosen.begin(); it != m_chosen.end();) {
        if (isConnected(*it)) {
            ++it;
            continue;
        }
        qCInfo(lcRules).noquote() << "microphone of" << *it << "no longer the user's choice: the headset went away";
        it = m_chosen.erase(it);
    }
    for (auto it = m_switchedAway.begin(); it != m_switchedAway.end();) {
        // Strictly less: an entry exactly as old as `window` is dropped. This runs before the
        // default input is looked at, so an expired entry cannot become a choice.
        const bool recent = it.value().msecsTo(m_clock.now()) < std::chrono::milliseconds(window).count();
        it = recent && isConnected(it.key()) ? std::next(it) : m_switchedAway.erase(it);
    }
    const auto source = m_audio.defaultSource();
    if (!source || !source->isBluetooth() || !m_switchedAway.contains(keyOf(*source)))
        return;
    m_switchedAway.remove(keyOf(*source));
    m_chosen.insert(keyOf(*source));
    qCInfo(lcRules).noquote() << source->description << "is the default input again less than 2 minutes after the microphone fix:"
                              << "the user's choice, not switched automatically while it stays connected";
}

} // namespace calmport
