#pragma once

#include <QString>

namespace calmport {

class Settings;

// What a headset's owner picked for it in Calmport. `Default` leaves it to the sound server
// and the automatic fixes, as for a headset nobody picked anything for.
enum class HeadsetMode {
    Default,
    CallMode,        // stays in its call profile, whatever the rules think of it
    HighQuality,     // a high-quality profile picked; the fixes treat it as usual
    KeepHighQuality, // never its microphone: calls use the built-in one
};

// The mode picked for each headset, kept in the settings under "headsetModes" (address →
// {"mode", "profile"}) until its owner picks another, across reconnects and restarts. A
// headset is known by its Bluetooth address, in upper case, however a caller spells it
// or an older file stored it.
class HeadsetModes
{
public:
    explicit HeadsetModes(Settings &settings);

    static QString key(const QString &address);

    HeadsetMode mode(const QString &address) const;
    // The card profile picked with the mode; empty when none was.
    QString profile(const QString &address) const;
    // `Default` forgets the headset.
    void choose(const QString &address, HeadsetMode mode, const QString &profile = {});

private:
    Settings &m_settings;
};

} // namespace calmport
