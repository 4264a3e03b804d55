#pragma once

#include <memory>

namespace calmport {

class AudioSystem;
class BluetoothPower;
class BluetoothSystem;
class BluezBackend;
class BluetoothInterlock;
class BusyDevice;
class DeviceManager;
class Engine;
class EngineServices;
class Favorites;
class Headsets;
class HistoryLog;
class LoginItem;
class LogindSessionWatcher;
class LogindSleepWatcher;
class PulseSoundServer;
class Rule;
class Settings;
class SharedNotifier;
class Telemetry;
class Updater;

// The composition root: the real services of the running program, and the engine, the
// services around it and the device manager made from them (the tests build their own). The
// shell makes it once the tray icon is up and owns it; the members go in the reverse of their
// making: the device manager first, then the engine's services, then the engine.
class AppServices
{
public:
    AppServices();
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    std::unique_ptr<Settings> settings;
    std::unique_ptr<Favorites> favorites;
    // Written by the engine's fixes, the device manager's connections and the updates.
    std::unique_ptr<HistoryLog> history;
    std::unique_ptr<PulseSoundServer> soundServer;
    std::unique_ptr<AudioSystem> audio;
    std::unique_ptr<BluezBackend> bluez;
    std::unique_ptr<BluetoothSystem> bluetooth;
    std::unique_ptr<BluetoothPower> bluetoothPower;
    // Which headset is which, and what is kept of each: for the rules and the device manager.
    std::unique_ptr<Headsets> headsets;
    // The device the device manager is connecting for the user, which the connected-without-sound rule leaves alone.
    std::unique_ptr<BusyDevice> busyDevice;
    // Shared by the engine and, through it, the device manager.
    std::unique_ptr<BluetoothInterlock> interlock;
    std::unique_ptr<LogindSleepWatcher> sleep;
    std::unique_ptr<LogindSessionWatcher> session;
    std::unique_ptr<LoginItem> loginItem;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<Telemetry> telemetry;
    // The problems' notifications with their Fix, and the low-battery notices.
    std::unique_ptr<SharedNotifier> notifier;
    std::unique_ptr<Engine> engine;
    // The hot key, the login item's switch, the update checks and the usage events, around the engine.
    std::unique_ptr<EngineServices> engineServices;
    std::unique_ptr<DeviceManager> devices;

private:
    // `microphone`: the microphone rule, the engine's and the fix the device manager's block runs.
    std::unique_ptr<Engine> makeEngine(std::shared_ptr<const Rule> microphone);
    std::unique_ptr<DeviceManager> makeDevices(std::shared_ptr<const Rule> microphone);
};

} // namespace calmport
