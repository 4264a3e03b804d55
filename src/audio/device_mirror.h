#pragma once

#include "hal.h"
#include "server_device.h"

#include <QMutex>

#include <map>
#include <optional>

namespace calmport {

// A copy of the sound server's devices and defaults, kept current from the server's change
// events and answering the audio layer's property reads without asking the server.
// Sinks and non-monitor sources are devices; each gets an object number of its own, never 0
// or the system object, kept while the device lives and never reused for another one.
// Thread-safe.
class DeviceMirror
{
public:
    // The server runs a device at the one rate it was opened with; the other rate offered is
    // the one whose write closes the device until its own rate is written back.
    static double alternateRate(double rate) { return rate == 48000.0 ? 44100.0 : 48000.0; }

    // Which system properties an update changed.
    struct Changes
    {
        bool devices = false;
        bool defaultInput = false;
        bool defaultOutput = false;

        Changes &operator|=(const Changes &other);
        bool any() const { return devices || defaultInput || defaultOutput; }
    };

    // Adds a device or refreshes what is known about it.
    Changes upsert(const ServerDevice &device);
    Changes remove(ServerDevice::Kind kind, std::uint32_t index);
    // The default sink and source by server name (empty: none).
    Changes setDefault(ServerDevice::Kind kind, const QString &name);
    // Forgets everything (the server went away).
    Changes clear();

    std::optional<ServerDevice> find(AudioObjectID id) const;

    OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress &address, std::uint32_t *size) const;
    OSStatus getPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t *ioSize, void *data) const;

private:
    struct Entry
    {
        ServerDevice device;
        QString uid;
        std::uint32_t transport = 0;
    };
    using Key = std::pair<ServerDevice::Kind, std::uint32_t>;

    template<typename Update>
    Changes changing(Update update);
    AudioObjectID defaultId(ServerDevice::Kind kind) const;
    AudioObjectID nextId();

    mutable QMutex m_mutex;
    std::map<AudioObjectID, Entry> m_devices; // in order of appearance
    std::map<Key, AudioObjectID> m_ids;
    QString m_defaultSink;
    QString m_defaultSource;
    AudioObjectID m_lastId = Hal::systemObject;
};

} // namespace calmport
