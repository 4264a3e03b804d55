#pragma once

#include "device_row.h"

#include "core/lifetime.h"

#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace calmport {

class AudioSystem;
struct Card;
struct DeviceManagerDeps;

// What the user asks of a connected headset in its menu: a card profile (mode and codec),
// "Keep in high quality", the default output and a reconnect; and a chosen call mode brought
// back when the headset connects. Part of the device manager, on the main thread.
class HeadsetControls
{
public:
    // What the device manager does for the controls.
    struct Hooks
    {
        std::function<void()> updateList;      // a pick shows in the rows at once
        std::function<void()> refreshList;     // after a reconnect
        std::function<void()> enforceMicBlock; // "Keep in high quality" takes the microphone first
    };

    static constexpr std::chrono::milliseconds soundDeviceWait = std::chrono::seconds{10};

    HeadsetControls(const DeviceManagerDeps &deps, Hooks hooks);

    // The profile is stored as the headset's mode (`Headsets`), and the server keeps it as well.
    QCoro::Task<> chooseHeadsetProfile(QString card, QString profile);
    // Keeps the headset out of its call mode: calls use the built-in microphone. Off, the headset
    // is left to the server and the fixes again.
    QCoro::Task<> keepInHighQuality(DeviceRow row, bool keep);
    // Makes the device's sink the default output; the streams that follow the default go with it.
    QCoro::Task<> playOn(DeviceRow row);
    // Disconnects and connects again, then waits for the device's sound device.
    QCoro::Task<> reconnectDevice(DeviceRow row);
    // A headset whose owner chose its call mode connects in it, whatever the server kept.
    void bringBackCallModes();

private:
    static QCoro::Task<> setProfile(AudioSystem &audio, Card card, QString profile);
    // The one place a profile chosen by the user is passed on to the headsets.
    void noteProfileChoice(const QString &card, const QString &profile);

    const DeviceManagerDeps &m_deps;
    Hooks m_hooks;
    QSet<QString> m_cardsSeen; // the headsets' cards, so a new one is brought to its chosen mode
    Lifetime m_lifetime;       // the server, BlueZ or a timer may answer after this is gone
};

} // namespace calmport
