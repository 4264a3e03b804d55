#pragma once

#include "sound_server.h"

#include <QList>
#include <QString>

namespace calmport {

// One profile of a headset's card as people read it ("High quality · SBC-XQ", "Call mode ·
// mSBC", "Off"), keyed by the server's profile name.
struct HeadsetProfile
{
    QString name;
    QString label;
    bool active = false;

    friend bool operator==(const HeadsetProfile &, const HeadsetProfile &) = default;
};

// What the sound server has for a Bluetooth headset on its card.
struct HeadsetAudio
{
    QString card;
    // The active profile's mode, the sink's codec and rate ("High quality · AAC · 48 kHz").
    QString mode;
    QString sink; // empty while the profile plays nothing (off)
    bool isDefaultSink = false;
    // The profiles a person can choose: the available ones and the active one, high quality
    // first, then the call modes, then off.
    QList<HeadsetProfile> profiles;
};

HeadsetAudio headsetAudio(const SoundServer &server, const Card &card);

// A codec as the servers name it ("sbc_xq", "msbc"), as people know it ("SBC-XQ", "mSBC").
QString codecName(const QString &serverName);

} // namespace calmport
