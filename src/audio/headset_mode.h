#pragma once

#include "sound_server.h"

#include <QString>

namespace calmport {

// What a Bluetooth headset's audio is doing, in one line for people: the mode of its card's
// active profile, the codec and the rate of its sink ("High quality · AAC · 48 kHz",
// "Call mode · mSBC · 16 kHz"). Empty when the server has no card for the address.
QString headsetMode(const SoundServer &server, const QString &address);

// A codec as the servers name it ("sbc_xq", "msbc"), as people know it ("SBC-XQ", "mSBC").
QString codecName(const QString &serverName);

} // namespace calmport
