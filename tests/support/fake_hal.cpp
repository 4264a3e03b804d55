/*
 * Answers the Hal property calls from a device list and two default ids held in memory. Test
 * setters and accepted default writes change that state under m_mutex, let go of the lock and then
 * call announce(), which queues the matching listeners' blocks on their contexts. The order
 * matters because announce() takes the same non-recursive mutex. Reads look the device up by id
 * and give badObject for an unknown one, unknownProperty for a value the device lacks.
 */
#include "fake_hal.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <cstring>

namespace calmport::test {

AudioObjectID FakeHal::add(Device device)
{
    {
        QMutexLocker lock(&m_mutex);
        // An id of 0 asks for the next number from m_nextId: the first such device gets 40, the
        // next 41. An id given by the caller is kept as it is.
        if (device.id == 0)
            device.id = m_nextId++;
        m_devices.append(device);
    }
    announce(HalSelector::devices);
    return device.id;
}

void FakeHal::remove(AudioObjectID id)
{
    {
        QMutexLocker lock(&m_mutex);
        // The default ids are not touched, so a default can go on naming the removed device until
        // it is set again.
        m_devices.removeIf([id](const Device &d) { return d.id == id; });
    }
    announce(HalSelector::devices);
}

void FakeHal::setDefaultInputId(AudioObjectID id)
{
    {
        // The id is stored without looking it up, unlike a write through setPropertyData(), so a
        // test can name a device that is not listed, or 0 for none.
        QMutexLocker lock(&m_mutex);
        m_defaultInput = id;
    }
    announce(HalSelector::defaultInput);
}

void FakeHal::setDefaultOutputId(AudioObjectID id)
{
    {
        QMutexLocker lock(&m_mutex);
        m_defaultOutput = id;
    }
    announce(HalSelector::defaultOutput);
}

AudioObjectID FakeHal::defaultInputId() const
{
    QMutexLocker lock(&m_mutex);
    return m_defaultInput;
}

AudioObjectID FakeHal::defaultOutputId() const
{
    QMutexLocker lock(&m_mutex);
    return m_defaultOutput;
}

// Takes no lock: setPropertyData() calls it with m_mutex already held. The pointer leads into
// m_devices, so it must not be kept across an add() or remove().
FakeHal::Device *FakeHal::find(AudioObjectID id)
{
    for (auto &device : m_devices) {
        if (device.id == id)
            return &device;
    }
    return nullptr;
}

// Expects the caller to hold m_mutex; locking here would deadlock the property calls. Of two
// devices with the same id, the one added first is found.
const FakeHal::Device *FakeHal::lookup(AudioObjectID id) const
{
    for (const auto &device : m_devices) {
        if (device.id == id)
            return &device;
    }
    return nullptr;
}

// Counts size, data and write requests, failed ones too, as they raise m_calls before their first
// check. Registering a listener is not counted.
int FakeHal::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

void FakeHal::announce(std::uint32_t selector)
{
    // Working on a copy lets the lock go before anything is posted, and a listener added meanwhile
    // waits for the next announcement.
    QList<Listener> listeners;
    {
        QMutexLocker lock(&m_mutex);
        listeners = m_listeners;
    }
    for (const auto &listener : listeners) {
        // The context is a QPointer, which turns null once the object is destroyed, so its block
        // is skipped. The others run when the context's thread next handles its events.
        if (listener.selector == selector && listener.context)
            QMetaObject::invokeMethod(listener.context.data(), listener.block, Qt::QueuedConnection);
    }
}

OSStatus FakeHal::getPropertyDataSize(AudioObjectID object, const PropertyAddress &address, std::uint32_t *size)
{
    QMutexLocker lock(&m_mutex);
    ++m_calls;
    if (object == systemObject) {
        if (address.selector != HalSelector::devices || failDeviceList)
            return unknownProperty;
        *size = std::uint32_t(m_devices.size() * sizeof(AudioObjectID));
        return halNoError;
    }
    const Device *device = lookup(object);
    if (!device)
        return badObject;
    // Only the size is given, enough to count streams: two input streams make 8 bytes.
    // getPropertyData() has no case for this selector and answers unknownProperty.
    if (address.selector == HalSelector::streams) {
        const std::uint32_t count = address.scope == HalScope::input ? device->inputStreams : device->outputStreams;
        *size = count * 4;
        return halNoError;
    }
    if (address.selector == HalSelector::availableSampleRates && device->ranges) {
        *size = std::uint32_t(device->ranges->size() * sizeof(AudioValueRange));
        return halNoError;
    }
    return unknownProperty;
}

OSStatus FakeHal::getPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t *ioSize, void *data)
{
    QMutexLocker lock(&m_mutex);
    ++m_calls;
    // Fails without touching the buffer when it is too small. A larger one is accepted and *ioSize
    // drops to what was written: 8 bytes offered for a 4-byte transport come back as 4.
    const auto writeValue = [&](const void *value, std::uint32_t size) {
        if (*ioSize < size)
            return unknownProperty;
        std::memcpy(data, value, size);
        *ioSize = size;
        return halNoError;
    };
    if (object == systemObject) {
        switch (address.selector) {
        case HalSelector::devices: {
            if (failDeviceList)
                return unknownProperty;
            QList<AudioObjectID> ids;
            for (const auto &device : m_devices)
                ids.append(device.id);
            // The list may have grown since the caller asked for its size. It is cut to the
            // buffer, so room for two ids with three devices listed yields the first two.
            const auto bytes = std::min<std::uint32_t>(*ioSize, std::uint32_t(ids.size() * sizeof(AudioObjectID)));
            std::memcpy(data, ids.constData(), bytes);
            *ioSize = bytes;
            return halNoError;
        }
        case HalSelector::defaultInput:
            return failDefaults ? unknownProperty : writeValue(&m_defaultInput, sizeof(AudioObjectID));
        case HalSelector::defaultOutput:
            return failDefaults ? unknownProperty : writeValue(&m_defaultOutput, sizeof(AudioObjectID));
        default:
            return unknownProperty;
        }
    }
    const Device *device = lookup(object);
    if (!device)
        return badObject;
    switch (address.selector) {
    case HalSelector::name:
    case HalSelector::uid: {
        const auto &text = address.selector == HalSelector::name ? device->name : device->uid;
        // The buffer must be a constructed QString, as the text is assigned to it and not copied
        // as bytes; a byte copy would bypass the string's reference count. Hence the exact size
        // check.
        if (!text || *ioSize != sizeof(QString))
            return unknownProperty;
        *static_cast<QString *>(data) = *text;
        return halNoError;
    }
    case HalSelector::transport:
        return device->transport ? writeValue(&*device->transport, 4) : unknownProperty;
    case HalSelector::nominalSampleRate:
        return device->rate ? writeValue(&*device->rate, 8) : unknownProperty;
    case HalSelector::isRunningSomewhere:
        return device->running ? writeValue(&*device->running, 4) : unknownProperty;
    case HalSelector::availableSampleRates: {
        if (!device->ranges)
            return unknownProperty;
        const auto bytes = std::min<std::uint32_t>(*ioSize, std::uint32_t(device->ranges->size() * sizeof(AudioValueRange)));
        std::memcpy(data, device->ranges->constData(), bytes);
        *ioSize = bytes;
        return halNoError;
    }
    default:
        return unknownProperty;
    }
}

OSStatus FakeHal::setPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t size, const void *data)
{
    std::uint32_t announced = 0;
    {
        QMutexLocker lock(&m_mutex);
        ++m_calls;
        if (object == systemObject && (address.selector == HalSelector::defaultInput || address.selector == HalSelector::defaultOutput)) {
            if (size != sizeof(AudioObjectID) || refuseDefaults)
                return unknownProperty;
            AudioObjectID id = 0;
            std::memcpy(&id, data, sizeof(id));
            // A default must name a listed device, so a failed write leaves the old default in
            // place and announces nothing.
            if (!lookup(id))
                return badObject;
            (address.selector == HalSelector::defaultInput ? m_defaultInput : m_defaultOutput) = id;
            announced = address.selector;
        } else if (address.selector == HalSelector::nominalSampleRate) {
            Device *device = find(object);
            if (!device)
                return badObject;
            if (size != sizeof(double) || device->refuseRate)
                return unknownProperty;
            double rate = 0;
            std::memcpy(&rate, data, sizeof(rate));
            device->rate = rate;
            // Returns before announce(): a new rate is stored silently, and a test that wants
            // listeners to hear of it announces the selector itself.
            return halNoError;
        } else {
            return unknownProperty;
        }
    }
    announce(announced);
    return halNoError;
}

// The object and the scope are dropped and only the selector is kept, so a listener registered for
// one device also fires when that selector is announced on behalf of another.
void FakeHal::addPropertyListener(AudioObjectID, const PropertyAddress &address, QObject *context, std::function<void()> block)
{
    QMutexLocker lock(&m_mutex);
    m_listeners.append(Listener{address.selector, context, std::move(block)});
}

} // namespace calmport::test
