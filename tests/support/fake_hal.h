#pragma once

#include "audio/hal.h"

#include <QList>
#include <QMutex>
#include <QPointer>

#include <optional>

namespace calmport::test {

// An in-memory audio hardware layer. Each device property can be missing (the read fails);
// listeners fire queued on their context's thread, like the real layer's.
class FakeHal final : public Hal
{
public:
    struct Device
    {
        AudioObjectID id = 0;
        std::optional<QString> name = {};
        std::optional<QString> uid = {};
        std::optional<std::uint32_t> transport = {};
        std::uint32_t inputStreams = 0;
        std::uint32_t outputStreams = 0;
        std::optional<double> rate = 48000.0;
        std::optional<QList<AudioValueRange>> ranges = {};
        std::optional<std::uint32_t> running = 0u;
        bool refuseRate = false;
    };

    // Adds a device (id chosen when 0) and announces the new list; returns its id.
    AudioObjectID add(Device device);
    void remove(AudioObjectID id);
    // Sets a default as the system would (announced), bypassing refuseDefaults.
    void setDefaultInputId(AudioObjectID id);
    void setDefaultOutputId(AudioObjectID id);
    AudioObjectID defaultInputId() const;
    AudioObjectID defaultOutputId() const;
    Device *find(AudioObjectID id); // not thread-safe; for test set-up
    void announce(std::uint32_t selector);

    bool failDeviceList = false;
    bool failDefaults = false;
    bool refuseDefaults = false;
    int calls() const;

    OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress &address, std::uint32_t *size) override;
    OSStatus getPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t *ioSize, void *data) override;
    OSStatus setPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t size, const void *data) override;
    void addPropertyListener(AudioObjectID object, const PropertyAddress &address, QObject *context, std::function<void()> block) override;

    static constexpr OSStatus unknownProperty = 0x77686f3f; // 'who?'
    static constexpr OSStatus badObject = 0x216f626a;      // '!obj'

private:
    struct Listener
    {
        std::uint32_t selector;
        QPointer<QObject> context;
        std::function<void()> block;
    };
    const Device *lookup(AudioObjectID id) const;

    mutable QMutex m_mutex;
    QList<Device> m_devices;
    AudioObjectID m_nextId = 40;
    AudioObjectID m_defaultInput = 0;
    AudioObjectID m_defaultOutput = 0;
    QList<Listener> m_listeners;
    mutable int m_calls = 0;
};

} // namespace calmport::test
