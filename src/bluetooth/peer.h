#pragma once

#include "headset_modes.h"

#include "audio/headset_mode.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace calmport {

// A paired Bluetooth device as last read; its identity is the address. The Bluetooth backend
// reads the first part, the engine adds what the sound server has for it.
struct Peer
{
    QString address;
    QString name; // empty when the device has no name
    bool connected = false;
    std::optional<int> battery = std::nullopt; // percent, where the device reports it
    // The service UUIDs the stack lists for it, in lower case; not in the list as shown.
    QStringList uuids = {};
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

    // The name a person sees: the device's own, else its address.
    QString shownName() const { return name.isEmpty() ? address : name; }

    friend bool operator==(const Peer &, const Peer &) = default;
};

} // namespace calmport
