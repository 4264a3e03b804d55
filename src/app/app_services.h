#pragma once

#include <memory>

namespace calmport {

class AudioSystem;
class BluetoothPower;
class BluetoothSystem;
class BluezBackend;
class BusyDevice;
class Engine;
class EngineServices;
class Favorites;
class LoginItem;
class LogindSessionWatcher;
class LogindSleepWatcher;
class PulseSoundServer;
class Settings;
class Telemetry;
class Updater;

// The composition root: the real services of the running program and the engine made from
// them (the tests build their own). The shell makes it once the tray icon is up and owns it;
// the members go in the reverse of their making, the engine's services first, then the engine.
class AppServices
{
public:
    AppServices();
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    std::unique_ptr<Settings> settings;
    std::unique_ptr<Favorites> favorites;
    std::unique_ptr<PulseSoundServer> soundServer;
    std::unique_ptr<AudioSystem> audio;
    std::unique_ptr<BluezBackend> bluez;
    std::unique_ptr<BluetoothSystem> bluetooth;
    std::unique_ptr<BluetoothPower> bluetoothPower;
    // The device the engine is connecting for the user, which the connected-without-sound rule leaves alone.
    std::unique_ptr<BusyDevice> busyDevice;
    std::unique_ptr<LogindSleepWatcher> sleep;
    std::unique_ptr<LogindSessionWatcher> session;
    std::unique_ptr<LoginItem> loginItem;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<Telemetry> telemetry;
    std::unique_ptr<Engine> engine;
    // The hot key, the login item's switch, the update checks and the usage events, around the engine.
    std::unique_ptr<EngineServices> engineServices;

private:
    std::unique_ptr<Engine> makeEngine();
};

} // namespace calmport
