/*
 * Keeps an in-memory table of the server's devices and default names and answers property reads
 * from it. Updates run through changing(), which holds the mutex and compares the default ids
 * before and after, so a caller learns what listeners must be told. Two maps work together: m_ids
 * turns the server's kind and index into an object number, and m_devices holds the data under that
 * number, so both must gain and lose entries together. The defaults are stored as names and
 * resolved to a number on each read, so they may arrive before their device does.
 */
#include "device_mirror.h"

#include "hal_status.h"

#include <QMutexLocker>

#include <cstring>
#include <vector>

namespace calmport {
namespace {

// Copies a fixed-size value into the caller's buffer.
template<typename T>
OSStatus answer(const T &value, std::uint32_t *ioSize, void *data)
{
    // A larger buffer is accepted and ioSize shrinks to the bytes written; one that is too small
    // leaves both data and ioSize untouched.
    if (*ioSize < sizeof(T))
        return HalStatus::badPropertySize;
    std::memcpy(data, &value, sizeof(T));
    *ioSize = sizeof(T);
    return halNoError;
}

// Copies as many whole entries as fit into the caller's buffer.
template<typename T>
OSStatus answerArray(const std::vector<T> &values, std::uint32_t *ioSize, void *data)
{
    // A short buffer gives a shortened list, not an error: with three ids and 10 bytes, 10 / 4 = 2
    // ids are copied and ioSize becomes 8.
    const std::size_t count = std::min<std::size_t>(*ioSize / sizeof(T), values.size());
    // An empty list skips the copy, since values.data() may then be null.
    if (count > 0)
        std::memcpy(data, values.data(), count * sizeof(T));
    *ioSize = std::uint32_t(count * sizeof(T));
    return halNoError;
}

bool isSink(const ServerDevice &device)
{
    return device.kind == ServerDevice::Kind::Sink;
}

} // namespace

DeviceMirror::Changes &DeviceMirror::Changes::operator|=(const Changes &other)
{
    // Flags only accumulate: merging never clears a change that was already noted.
    devices = devices || other.devices;
    defaultInput = defaultInput || other.defaultInput;
    defaultOutput = defaultOutput || other.defaultOutput;
    return *this;
}

template<typename Update>
DeviceMirror::Changes DeviceMirror::changing(Update update)
{
    // The mutex is not recursive, so `update` must not call a public method that locks it again.
    // defaultId() and nextId() rely on this lock being held.
    QMutexLocker lock(&m_mutex);
    const AudioObjectID input = defaultId(ServerDevice::Kind::Source);
    const AudioObjectID output = defaultId(ServerDevice::Kind::Sink);
    Changes changes;
    // The update's result says only whether the set of devices changed. The defaults are compared
    // by resolved id, so adding the device that a stored default name was waiting for reports a
    // default change too.
    changes.devices = update();
    changes.defaultInput = defaultId(ServerDevice::Kind::Source) != input;
    changes.defaultOutput = defaultId(ServerDevice::Kind::Sink) != output;
    return changes;
}

AudioObjectID DeviceMirror::defaultId(ServerDevice::Kind kind) const
{
    // Sinks and sources are matched by kind as well as name, so a source with the default sink's
    // name is not taken for it.
    const QString &name = kind == ServerDevice::Kind::Sink ? m_defaultSink : m_defaultSource;
    if (name.isEmpty())
        return 0;
    for (const auto &[id, entry] : m_devices) {
        if (entry.device.kind == kind && entry.device.name == name)
            return id;
    }
    // A default whose device is not in the mirror reads as 0, the same as having no default.
    return 0;
}

AudioObjectID DeviceMirror::nextId()
{
    // Numbers only grow, so a number never comes back for another device; 0 and the system
    // object are skipped should the count ever wrap.
    do {
        // m_lastId starts at the system object, 1, so the first device gets 2.
        ++m_lastId;
    } while (m_lastId <= Hal::systemObject || m_devices.count(m_lastId) > 0);
    return m_lastId;
}

DeviceMirror::Changes DeviceMirror::upsert(const ServerDevice &device)
{
    return changing([&] {
        // The index alone is not enough for a key, because the server numbers sinks and sources
        // separately.
        const Key key{device.kind, device.index};
        auto known = m_ids.find(key);
        const bool added = known == m_ids.end();
        const AudioObjectID id = added ? nextId() : known->second;
        if (added)
            m_ids.emplace(key, id);
        // The entry is replaced whole, so uid and transport are worked out again from the new
        // properties while the object number stays the same.
        m_devices.insert_or_assign(id, Entry{device, device.uid(), device.transport()});
        // A refresh of a known device does not count as a change of the device list.
        return added;
    });
}

DeviceMirror::Changes DeviceMirror::remove(ServerDevice::Kind kind, std::uint32_t index)
{
    return changing([&] {
        const auto known = m_ids.find(Key{kind, index});
        // An index that was never added is a normal case and reports no change.
        if (known == m_ids.end())
            return false;
        m_devices.erase(known->second);
        m_ids.erase(known);
        return true;
    });
}

DeviceMirror::Changes DeviceMirror::setDefault(ServerDevice::Kind kind, const QString &name)
{
    return changing([&] {
        (kind == ServerDevice::Kind::Sink ? m_defaultSink : m_defaultSource) = name;
        // The device list is untouched. Whether the default changed is left to changing(), so
        // writing the same name again reports nothing.
        return false;
    });
}

DeviceMirror::Changes DeviceMirror::clear()
{
    return changing([&] {
        const bool hadDevices = !m_devices.empty();
        // m_lastId is deliberately left alone here: devices listed after a reconnect get new
        // numbers, and an old number finds nothing.
        m_devices.clear();
        m_ids.clear();
        m_defaultSink.clear();
        m_defaultSource.clear();
        return hadDevices;
    });
}

std::optional<ServerDevice> DeviceMirror::find(AudioObjectID id) const
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_devices.find(id);
    if (found == m_devices.end())
        return std::nullopt;
    // This is a copy, so the caller can use it after the lock is released, even if the device is
    // removed meanwhile.
    return found->second.device;
}

OSStatus DeviceMirror::getPropertyDataSize(AudioObjectID object, const PropertyAddress &address, std::uint32_t *size) const
{
    QMutexLocker lock(&m_mutex);
    if (object == Hal::systemObject) {
        if (address.selector != HalSelector::devices)
            return HalStatus::unknownProperty;
        *size = std::uint32_t(m_devices.size() * sizeof(AudioObjectID));
        return halNoError;
    }
    const auto found = m_devices.find(object);
    if (found == m_devices.end())
        return HalStatus::badObject;
    const ServerDevice &device = found->second.device;
    switch (address.selector) {
    // A sink asked for its input scope answers size 0 with success, which means no streams rather
    // than an error.
    case HalSelector::streams: {
        // A sink has one output stream, a source one input stream.
        const bool matches = address.scope == (isSink(device) ? HalScope::output : HalScope::input);
        *size = matches ? std::uint32_t(sizeof(AudioObjectID)) : 0;
        return halNoError;
    }
    case HalSelector::availableSampleRates:
        *size = 2 * sizeof(AudioValueRange);
        return halNoError;
    default:
        return HalStatus::unknownProperty;
    }
}

OSStatus DeviceMirror::getPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t *ioSize, void *data) const
{
    QMutexLocker lock(&m_mutex);
    if (object == Hal::systemObject) {
        switch (address.selector) {
        case HalSelector::devices: {
            // The map is ordered by number, so the ids come out in ascending order.
            std::vector<AudioObjectID> ids;
            ids.reserve(m_devices.size());
            for (const auto &[id, entry] : m_devices)
                ids.push_back(id);
            return answerArray(ids, ioSize, data);
        }
        case HalSelector::defaultInput:
            return answer(defaultId(ServerDevice::Kind::Source), ioSize, data);
        case HalSelector::defaultOutput:
            return answer(defaultId(ServerDevice::Kind::Sink), ioSize, data);
        default:
            return HalStatus::unknownProperty;
        }
    }
    const auto found = m_devices.find(object);
    if (found == m_devices.end())
        return HalStatus::badObject;
    const Entry &entry = found->second;
    switch (address.selector) {
    case HalSelector::name:
    case HalSelector::uid: {
        const QString &text = address.selector == HalSelector::name ? entry.device.description : entry.uid;
        // The size must match exactly because the buffer is treated as a live QString and assigned
        // to; it must already be constructed.
        if (*ioSize != sizeof(QString))
            return HalStatus::badPropertySize;
        if (text.isEmpty()) // a blank description is no name
            return HalStatus::unknownProperty;
        *static_cast<QString *>(data) = text;
        return halNoError;
    }
    case HalSelector::transport:
        return answer(entry.transport, ioSize, data);
    case HalSelector::nominalSampleRate:
        return answer(double(entry.device.rate), ioSize, data);
    case HalSelector::availableSampleRates: {
        const double rate = entry.device.rate;
        // For a device at 44100 this offers 44100 and 48000; for one at 48000, 48000 and 44100.
        // Each range has equal ends, as single rates are meant.
        const double other = alternateRate(rate);
        return answerArray(std::vector<AudioValueRange>{{rate, rate}, {other, other}}, ioSize, data);
    }
    case HalSelector::isRunningSomewhere:
        return answer(std::uint32_t(entry.device.running ? 1 : 0), ioSize, data);
    default:
        return HalStatus::unknownProperty;
    }
}

} // namespace calmport
