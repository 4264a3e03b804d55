#pragma once

#include "audio/headset_mode.h"
#include "bluetooth/headset_modes.h"

#include <QList>
#include <QString>

#include <optional>

namespace calmport {

// One paired device as the views show it: what Bluetooth lists, and for a connected headset
// what the sound server has for it and what its owner chose. Made by the device list.
struct DeviceRow
{
    QString address;
    QString name; // the name a person sees: the device's own, else its address
    bool connected = false;
    std::optional<int> battery = std::nullopt; // percent, where the device reports it
    // It lists LE Audio services while its adapter's BlueZ has LE Audio switched off.
    bool leAudioOff = false;
    // What a connected headset's audio is doing ("High quality · AAC · 48 kHz"); empty when
    // the sound server has nothing for it.
    QString mode = {};
    // Its card and sink on the sound server, whether that sink is the default output, and the
    // card's profiles a person can choose; empty while the server has none for it.
    QString card = {};
    QString sink = {};
    bool isDefaultSink = false;
    QList<HeadsetProfile> profiles = {};
    // What its owner picked for it in Calmport.
    HeadsetMode chosenMode = HeadsetMode::Default;

    friend bool operator==(const DeviceRow &, const DeviceRow &) = default;
};

} // namespace calmport
