#pragma once

#include "hal.h"

#include <QString>

namespace calmport {

// A snapshot of one audio device.
struct AudioDevice
{
    AudioObjectID id = 0;
    QString name;
    QString uid;
    std::uint32_t transport = 0;
    bool hasInput = false;
    bool hasOutput = false;

    bool isBluetooth() const { return transport == HalTransport::bluetooth || transport == HalTransport::bluetoothLE; }
    bool isBuiltIn() const { return transport == HalTransport::builtIn; }

    friend bool operator==(const AudioDevice &, const AudioDevice &) = default;
};

} // namespace calmport
