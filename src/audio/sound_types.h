#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace calmport {

enum class DeviceKind { Sink, Source };

// What a card profile does for a Bluetooth headset.
enum class ProfileKind {
    Off,
    HeadsetHandsFree, // two-way, low rate: headset-head-unit*, handsfree_head_unit, headset_head_unit
    A2dp,             // playback only: a2dp-sink*, a2dp_sink
    LeAudio,          // bap-*
    Other,
};

ProfileKind profileKind(const QString &profileName);
// The kinds a headset's owner counts as high quality, as against its call mode.
bool isHighQuality(ProfileKind kind);

// A sink, or a source that is not a monitor. The name is the server's stable key: indexes
// change whenever a card switches profile.
struct SoundDevice
{
    DeviceKind kind = DeviceKind::Sink;
    QString name;
    QString description;
    QHash<QString, QString> properties; // the keys of Classification::keys() it has
    quint32 rate = 0;                   // Hz; 0 when unknown
    bool running = false;
    bool suspended = false;
    bool muted = false;
    QString card; // the owning card's name, empty for none
    QString codec = {}; // a Bluetooth device's codec as the server names it ("aac", "msbc"), empty otherwise
    bool available = true; // false when its active port cannot be used (an empty jack)

    friend bool operator==(const SoundDevice &, const SoundDevice &) = default;
};

struct CardProfile
{
    QString name;
    QString description;
    quint32 priority = 0;
    bool available = true;
    ProfileKind kind = ProfileKind::Other;

    friend bool operator==(const CardProfile &, const CardProfile &) = default;
};

struct Card
{
    QString name;
    QString bluetoothAddress; // "AA:BB:CC:DD:EE:FF", empty for none
    QString activeProfile;
    QList<CardProfile> profiles;

    std::optional<CardProfile> profile(const QString &profileName) const;
    ProfileKind activeKind() const { return profileKind(activeProfile); }

    friend bool operator==(const Card &, const Card &) = default;
};

// A stream recording from a source (a source output).
struct RecordingStream
{
    quint32 index = 0;
    QString source;                     // the source's name, empty while unknown
    std::optional<bool> followsDefault; // absent when the server does not tell
    bool measures = false;              // only measures the level (a meter's peak-detect stream)

    friend bool operator==(const RecordingStream &, const RecordingStream &) = default;
};

} // namespace calmport
