#pragma once

#include "bluetooth/bluez_error.h"
#include "bluetooth/peer.h"
#include "core/lifetime.h"
#include "notifications/issue_notifier.h"
#include "session/session_watcher.h"
#include "session/sleep_watcher.h"
#include "telemetry/usage_events.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace calmport {

class AudioSystem;
class BluetoothSystem;
class BusyDevice;
class Clock;
class Engine;
class Favorites;
class Headsets;
class HistoryLog;
class Settings;
struct Card;
struct AudioDevice;
class WakeReconnector;

// What the device manager is built from. Every service pointer may be null: that service then
// does nothing (tests leave out what they do not exercise).
struct DeviceManagerDeps
{
    Settings &settings;
    Clock &clock;
    // Runs the microphone block's fix and detects again after a wake.
    Engine &engine;
    HistoryLog &history;
    AudioSystem *audio = nullptr;
    BluetoothSystem *bluetooth = nullptr;
    // Which headset a card or a sound device is, and what its owner chose; with `audio`.
    Headsets *headsets = nullptr;
    SleepWatcher *sleep = nullptr;
    SessionWatcher *session = nullptr; // none: this session counts as the active one
    BusyDevice *busyDevice = nullptr; // shared with the rules that leave it alone; none: the manager keeps its own
    IssueNotifier *notifier = nullptr; // the low-battery notices
    // Told of each event worth counting (kind, name, yes/no): a connection asked for.
    UsageReport activity = {};
};

// The paired devices: their list following BlueZ and the sound server, connections the user
// asks for, favourites brought back at launch and after wake, the Bluetooth microphone block,
// battery notices and the headset controls. Lives on the main thread; every published property
// notifies on each assignment, changed or not.
class DeviceManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<calmport::Peer> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QSet<QString> favorites READ favorites NOTIFY favoritesChanged)
    Q_PROPERTY(std::optional<QString> busyDevice READ busyDevice NOTIFY busyDeviceChanged)
    Q_PROPERTY(bool blockBluetoothMic READ blockBluetoothMic NOTIFY blockBluetoothMicChanged)

public:
    static constexpr std::chrono::seconds wakeDelay{10};
    // A connected device's battery at or below the user's level is announced once.
    static constexpr std::array<int, 5> lowBatteryLevels{5, 10, 15, 20, 30};
    static constexpr int defaultLowBattery = 15;

    explicit DeviceManager(DeviceManagerDeps deps, QObject *parent = nullptr);
    ~DeviceManager() override;

    // Published state.
    QList<Peer> devices() const { return m_devices; }
    QSet<QString> favorites() const { return m_favorites; }
    std::optional<QString> busyDevice() const;
    bool blockBluetoothMic() const { return m_blockBluetoothMic; }

    void refreshDevices();
    QCoro::Task<> toggleConnection(Peer peer);
    void toggleFavorite(const QString &address);
    void setBlockBluetoothMic(bool block);
    // The percentage of the low-battery notice: one of lowBatteryLevels.
    int lowBatteryLevel() const;
    void setLowBatteryLevel(int percent);

    // Headset controls, each the user's own request.
    // The profile is stored as the headset's mode (`Headsets`), and the server keeps it as well.
    QCoro::Task<> chooseHeadsetProfile(QString card, QString profile);
    // Keeps the headset out of its call mode: calls use the built-in microphone. Off, the headset
    // is left to the server and the fixes again.
    QCoro::Task<> keepInHighQuality(Peer peer, bool keep);
    // Makes the device's sink the default output; the streams that follow the default go with it.
    QCoro::Task<> playOn(Peer peer);
    // Disconnects and connects again, then waits for the device's sound device.
    QCoro::Task<> reconnectDevice(Peer peer);
    static constexpr std::chrono::milliseconds soundDeviceWait = std::chrono::seconds{10};

Q_SIGNALS:
    void devicesChanged();
    void favoritesChanged();
    void busyDeviceChanged();
    void blockBluetoothMicChanged();

private:
    // Connections, favourites and the microphone block.
    void enforceMicBlock();
    // Whether the block holds for this input: all Bluetooth ones, or its headset's alone.
    bool blocks(const AudioDevice &source) const;
    QCoro::Task<> restoreFavoritesAtLaunch();
    void observeSleep();
    // Whether Bluetooth devices may be connected automatically now: only from the active
    // session, whose devices they are. Logs why not.
    bool mayConnect(const QString &what) const;
    QCoro::Task<> didWake();
    static QCoro::Task<BluezError> changeConnection(BluetoothSystem &bluetooth, QString address, bool wanted);
    void sendEvent(const QString &kind, const std::optional<QString> &name, std::optional<bool> ok);
    // The devices' names, sorted and joined, for the log; "nothing" for none.
    QString namesOf(const QSet<QString> &addresses) const;

    // The list follows BlueZ and the sound server.
    void observeDevices();
    QList<Peer> currentPeers() const;
    void updateDevices();
    void warnLowBattery();
    // A headset whose owner chose its call mode connects in it, whatever the server kept.
    void bringBackCallModes();
    static QCoro::Task<> setProfile(AudioSystem *audio, Card card, QString profile);
    // The one place a profile chosen by the user is passed on to the headsets.
    void noteProfileChoice(const QString &card, const QString &profile);

    // Published setters: each assignment notifies.
    void setDevices(QList<Peer> value);
    void setFavorites(QSet<QString> value);
    void setBlockBluetoothMicState(bool value);

    DeviceManagerDeps m_deps;

    QList<Peer> m_devices;
    QSet<QString> m_favorites;
    bool m_blockBluetoothMic = false;

    std::unique_ptr<BusyDevice> m_ownBusyDevice;
    BusyDevice &m_busyDevice;
    std::unique_ptr<Favorites> m_favoritesStore;
    QSet<QString> m_cardsSeen; // the headsets' cards, so a new one is brought to its chosen mode
    std::unique_ptr<WakeReconnector> m_wake;
    Lifetime m_lifetime; // BlueZ, the server or a timer may answer after this is gone
    QString m_micBlockHeld; // the input the block left alone, and why, as last logged
    QSet<QString> m_batteryWarned; // warned during this discharge
};

} // namespace calmport
