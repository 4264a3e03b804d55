#pragma once

#include "device_row.h"

#include "bluetooth/bluez_error.h"
#include "core/lifetime.h"
#include "core/say_once.h"
#include "notifications/issue_notifier.h"
#include "session/session_gate.h"
#include "session/session_watcher.h"
#include "session/sleep_watcher.h"
#include "telemetry/usage_events.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace calmport {

class AudioSystem;
class BluetoothSystem;
class BusyDevice;
class Clock;
class DeviceList;
class Engine;
class Favorites;
class Headsets;
class HeadsetControls;
class HistoryLog;
class Rule;
class Settings;
struct AudioDevice;
class WakeReconnector;

// What the device manager is built from.
struct DeviceManagerDeps
{
    Settings &settings;
    Clock &clock;
    // Runs the microphone block's fix and detects again after a wake.
    Engine &engine;
    HistoryLog &history;
    AudioSystem &audio;
    BluetoothSystem &bluetooth;
    // Which headset a card or a sound device is, and what its owner chose.
    Headsets &headsets;
    SleepWatcher &sleep;
    SessionWatcher &session;
    BusyDevice &busyDevice; // shared with the rule that leaves it alone
    IssueNotifier &notifier; // the low-battery notices
    UsageEvents &usage; // told of each connection asked for
    // The fix the microphone block runs through the engine: the microphone rule, one of its rules.
    std::shared_ptr<const Rule> microphoneFix;
};

// The paired devices: their list following BlueZ and the sound server (DeviceList, with the
// battery notices), connections the user asks for, favourites brought back at launch and after
// wake, the Bluetooth microphone block, and the headset controls (HeadsetControls). Lives on the main thread; every published property
// notifies on each assignment, changed or not.
class DeviceManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<calmport::DeviceRow> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QSet<QString> favorites READ favorites NOTIFY favoritesChanged)
    Q_PROPERTY(std::optional<QString> busyDevice READ busyDevice NOTIFY busyDeviceChanged)
    Q_PROPERTY(bool blockBluetoothMic READ blockBluetoothMic NOTIFY blockBluetoothMicChanged)

public:
    static constexpr std::chrono::seconds wakeDelay{10};

    explicit DeviceManager(DeviceManagerDeps deps, QObject *parent = nullptr);
    ~DeviceManager() override;

    // Published state.
    QList<DeviceRow> devices() const;
    QSet<QString> favorites() const { return m_favorites; }
    std::optional<QString> busyDevice() const;
    bool blockBluetoothMic() const { return m_blockBluetoothMic; }

    void refreshDevices();
    QCoro::Task<> toggleConnection(DeviceRow row);
    void toggleFavorite(const QString &address);
    void setBlockBluetoothMic(bool block);
    // The percentage of the low-battery notice: one of DeviceList::lowBatteryLevels.
    int lowBatteryLevel() const;
    void setLowBatteryLevel(int percent);

    // Headset controls, each the user's own request (HeadsetControls).
    QCoro::Task<> chooseHeadsetProfile(QString card, QString profile);
    QCoro::Task<> keepInHighQuality(DeviceRow row, bool keep);
    QCoro::Task<> playOn(DeviceRow row);
    QCoro::Task<> reconnectDevice(DeviceRow row);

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
    QCoro::Task<> didWake();
    static QCoro::Task<BluezError> changeConnection(BluetoothSystem &bluetooth, QString address, bool wanted);
    void sendEvent(const QString &kind, const std::optional<QString> &name, std::optional<bool> ok);
    // The devices' names, sorted and joined, for the log; "nothing" for none.
    QString namesOf(const QSet<QString> &addresses) const;

    // The list follows BlueZ and the sound server.
    void observeDevices();
    void updateDevices();

    // Published setters: each assignment notifies.
    void setFavorites(QSet<QString> value);
    void setBlockBluetoothMicState(bool value);

    DeviceManagerDeps m_deps;

    QSet<QString> m_favorites;
    bool m_blockBluetoothMic = false;

    std::unique_ptr<Favorites> m_favoritesStore;
    std::unique_ptr<DeviceList> m_list;
    std::unique_ptr<HeadsetControls> m_controls;
    std::unique_ptr<WakeReconnector> m_wake;
    Lifetime m_lifetime; // BlueZ, the server or a timer may answer after this is gone
    SayOnce m_micBlockHeld; // the input the block left alone, and why
    // Devices are connected automatically only from the active session, whose devices they are.
    SessionGate m_session;
};

} // namespace calmport
