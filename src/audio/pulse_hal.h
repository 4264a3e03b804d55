#pragma once

#include "hal.h"

#include <QString>

#include <chrono>
#include <memory>

namespace calmport {

// The audio layer on the sound server (PulseAudio, or PipeWire's pulse server), through
// libpulse on a thread of its own.
//
// Devices are the sinks and the sources that are not monitors. "lnam" is the description (a
// blank one is no name), "uid " the server's device name followed, for a Bluetooth device, by
// "/" and its address in BlueZ's form; "tran" comes from the bus, form factor and profile
// properties; "stm#" gives a sink one output stream and a source one input stream; "nsrt" is
// the device's rate and "nsr#" that one rate; "gone" is the RUNNING state; "dIn "/"dOut" are
// the default source and sink. Writable: the two defaults, and "nsrt" with the device's own
// rate, which closes and reopens the device (suspend, then resume).
//
// Reads are answered from a copy of the server's devices and defaults that the server's change
// events keep current, so they cost no round trip and never wait for the server. Writes wait
// for the server's answer (at most writeTimeout) and update the copy at once, so a read right
// after a successful write sees it. Writes are not allowed from the listeners' delivery
// thread of libpulse (they never run there: listeners are delivered queued to their context).
//
// When the server goes away the layer shows no devices and no defaults, and connects again by
// itself, waiting longer after each failed attempt (up to longestRetry); the listeners of all
// three system properties fire when the server goes and when it is back.
class PulseHal final : public Hal
{
public:
    static constexpr std::chrono::milliseconds writeTimeout{2000};
    static constexpr std::chrono::milliseconds firstRetry{100};
    static constexpr std::chrono::milliseconds longestRetry{5000};

    // `server` is a libpulse server string; empty means the default server.
    explicit PulseHal(const QString &server = {});
    ~PulseHal() override;

    // Blocks until the server's devices have been read (true), a connection attempt has
    // failed or `timeout` has passed. For start-up, before the first detection pass.
    bool waitUntilReady(std::chrono::milliseconds timeout);
    bool isReady() const;
    // Requests sent to the server so far, each one a round trip.
    quint64 requestsSent() const;

    OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress &address, std::uint32_t *size) override;
    OSStatus getPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t *ioSize, void *data) override;
    OSStatus setPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t size, const void *data) override;
    void addPropertyListener(AudioObjectID object, const PropertyAddress &address, QObject *context, std::function<void()> block) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace calmport
