/*
 * Turns the sound server's raw devices into AudioDevice snapshots and passes writes back to it.
 * Reads go through describe(), which adds the transport and the Bluetooth address from
 * Classification. Questions about a snapshot go the other way through find(), which looks the live
 * device up by kind and name, so an old snapshot still gets a current answer. Writes check at most
 * the snapshot's kind and leave the rest to the server.
 */
#include "audio_system.h"

#include "classification.h"

#include <algorithm>

namespace calmport {
namespace {

// Immediate answers for writes that cannot be sent.
QCoro::Task<bool> refused()
{
    // QCoro starts a task at once, so the caller receives one that has already finished and awaits
    // it like a write that was sent.
    co_return false;
}

} // namespace

std::optional<AudioDevice> AudioSystem::describe(const SoundDevice &device) const
{
    // A device with a blank description has nothing to show people and is never reported.
    if (device.description.trimmed().isEmpty())
        return std::nullopt;
    AudioDevice result;
    result.description = device.description;
    result.name = device.name;
    result.card = device.card;
    result.kind = device.kind;
    if (Classification::isBluetooth(device.properties)) {
        // The card is needed for its active profile, which can mark the device as LE audio when
        // its own properties do not. Without a card, Other stands in and the properties alone
        // decide.
        const auto owner = m_server.card(device.card);
        result.transport = Classification::transport(device.properties, owner ? owner->activeKind() : ProfileKind::Other);
        // In BlueZ's form, from the properties, the card or else the name (a loopback source has
        // no card).
        auto address = Classification::bluetoothAddress(device.properties);
        if (!address && owner)
            address = owner->bluetoothAddress;
        if (!address)
            address = Classification::addressInName(device.name);
        // A Bluetooth device may end up with an empty address, so callers cannot take
        // isBluetooth() as a promise that there is one.
        result.bluetoothAddress = address.value_or(QString());
    } else {
        result.transport = Classification::transport(device.properties, ProfileKind::Other);
    }
    return result;
}

std::optional<SoundDevice> AudioSystem::find(const AudioDevice &device) const
{
    // A device made up to stand for a headset has no kind and so no counterpart on the server.
    // Questions about it get the same answers as for a device that is gone.
    if (!device.kind)
        return std::nullopt;
    return m_server.device(*device.kind, device.name);
}

QList<AudioDevice> AudioSystem::allDevices() const
{
    QList<AudioDevice> result;
    for (const SoundDevice &device : m_server.devices()) {
        if (auto described = describe(device))
            result.append(std::move(*described));
    }
    return result;
}

std::optional<AudioDevice> AudioSystem::device(DeviceKind kind, const QString &name) const
{
    // defaultSource() and defaultSink() hand the server's name straight in, so an empty default
    // ends here as no device.
    if (name.isEmpty())
        return std::nullopt;
    const auto found = m_server.device(kind, name);
    return found ? describe(*found) : std::nullopt;
}

std::optional<AudioDevice> AudioSystem::defaultSource() const
{
    return device(DeviceKind::Source, m_server.defaultSource());
}

std::optional<AudioDevice> AudioSystem::defaultSink() const
{
    return device(DeviceKind::Sink, m_server.defaultSink());
}

std::optional<AudioDevice> AudioSystem::builtInSink() const
{
    for (const SoundDevice &candidate : m_server.devices()) {
        if (candidate.kind != DeviceKind::Sink)
            continue;
        auto described = describe(candidate);
        // An HDMI output on the PCI bus is classed as Hdmi, not BuiltIn, so it is passed over even
        // when the server lists it before the speakers.
        if (described && described->isBuiltIn())
            return described;
    }
    return std::nullopt;
}

std::optional<double> AudioSystem::sampleRate(const AudioDevice &device) const
{
    const auto found = find(device);
    // A rate of 0 is reported as unknown, so callers that compare or divide never receive 0 Hz.
    if (!found || found->rate == 0)
        return std::nullopt;
    return double(found->rate);
}

bool AudioSystem::isRunning(const AudioDevice &device) const
{
    const auto found = find(device);
    return found && found->running;
}

// Absent means the device was not found, which is not the same as unmuted. isRunning() and
// isAvailable() make no such difference and answer false for a missing device.
std::optional<bool> AudioSystem::isMuted(const AudioDevice &device) const
{
    const auto found = find(device);
    return found ? std::optional<bool>(found->muted) : std::nullopt;
}

bool AudioSystem::isAvailable(const AudioDevice &device) const
{
    const auto found = find(device);
    return found && found->available;
}

bool AudioSystem::isRecordedFrom(const AudioDevice &source) const
{
    const auto streams = m_server.recordingStreams();
    // Streams are matched by source name alone and the snapshot's kind is not looked at, so the
    // caller has to pass a source.
    return std::any_of(streams.cbegin(), streams.cend(), [&](const RecordingStream &stream) { return !stream.measures && stream.source == source.name; });
}

QCoro::Task<bool> AudioSystem::setDefaultSource(const AudioDevice &device, QString why) const
{
    // Only the snapshot's kind is checked. Whether the device still exists is for the server to
    // find out.
    if (!device.isSource())
        return refused();
    return m_server.setDefaultSource(device.name, why);
}

QCoro::Task<bool> AudioSystem::setDefaultSink(const AudioDevice &device, QString why) const
{
    if (!device.isSink())
        return refused();
    return m_server.setDefaultSink(device.name, why);
}

QCoro::Task<bool> AudioSystem::setMomentaryDefaultSink(const AudioDevice &device, QString why) const
{
    if (!device.isSink())
        return refused();
    return m_server.setMomentaryDefaultSink(device.name, why);
}

// The profile name is not compared with the card's list here; A2dpSwitch::apply(), for one, takes
// it from that list beforehand.
QCoro::Task<bool> AudioSystem::setCardProfile(const Card &card, const QString &profile, QString why) const
{
    return m_server.setCardProfile(card.name, profile, why);
}

QCoro::Task<bool> AudioSystem::suspend(const AudioDevice &device, QString why) const
{
    if (!device.kind)
        return refused();
    return m_server.setSuspended(*device.kind, device.name, true, why);
}

QCoro::Task<bool> AudioSystem::resume(const AudioDevice &device, QString why) const
{
    if (!device.kind)
        return refused();
    // The same server call as suspend() with the flag turned round, so the pair must be given the
    // same kind and name to undo each other.
    return m_server.setSuspended(*device.kind, device.name, false, why);
}

QCoro::Task<bool> AudioSystem::setMuted(const AudioDevice &device, bool muted, QString why) const
{
    if (!device.kind)
        return refused();
    return m_server.setMuted(*device.kind, device.name, muted, why);
}

} // namespace calmport
